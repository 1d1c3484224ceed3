#include "view/settings_panel.hpp"

#include "fs/whole_file.hpp"
#include "log.hpp"
#include "platform/file_contents.hpp"
#include "platform/paths.hpp"
#include "tasks/update_tasks.hpp"
#include "view/after_recovery.hpp"
#include "view/operations.hpp"

#include <fmt/format.h>

#include <memory>
#include <system_error>
#include <utility>

namespace launcher_ui {

using namespace launcher_core;
namespace fs = std::filesystem;

namespace {

constexpr LogTarget kSettingsLog("launcher_ui::view::settings");

constexpr std::uint64_t kMiB = 1024 * 1024;

// Whether the file at `path` holds exactly `bytes`; a longer file is not read.
bool holds_bytes(const fs::path& path, std::string_view bytes) {
    auto contents = platform::FileContents::read(path, bytes.size());
    return contents && contents->bytes() == bytes;
}

}  // namespace

void open_settings_panel(LauncherView& view) {
    view.settings_backup = view.settings;
    view.settings_open = true;
}

void close_settings_panel(LauncherView& view) {
    if (view.settings_backup) {
        view.settings = std::move(*view.settings_backup);
        view.settings_backup.reset();
    }
    view.settings_open = false;
}

std::optional<std::uint64_t> next_speed_limit(std::optional<std::uint64_t> current) {
    if (!current) return 10 * kMiB;
    if (*current <= 10 * kMiB) return 25 * kMiB;
    if (*current <= 25 * kMiB) return 50 * kMiB;
    return std::nullopt;
}

fs::path broken_settings_path(const fs::path& settings_path) {
    fs::path broken = settings_path;
    broken.replace_extension("toml.broken");
    return broken;
}

void save_settings(LauncherView& view) {
    // The panel offers no choice of client.
    view.settings.default_client = ClientKind::client;
    auto saved = view.settings.save(view.settings_path);
    if (saved) {
        view.status = "Đã lưu cài đặt.";
        view.settings_backup.reset();
        view.settings_open = false;
        return;
    }
    const CoreError& error = saved.error();
    if (root_task_running(view)) {
        // A Failed stage would enable Start and Repair while the task still works on the root.
        view.status = error.user_message();
        kSettingsLog.warn("saving the settings failed", {log_field("error", core_error_to_string(error))});
        return;
    }
    view.stage = failed_stage(error);
}

void reset_settings(LauncherView& view) {
    // The button exists only on the broken-settings card; a click that arrives after a reset
    // went through must not move the new settings aside.
    if (!view.settings_error_text) return;

    LauncherSettings fresh = LauncherSettings::defaults().with_builtin_mirrors(builtin_mirror_list());
    const fs::path& path = view.settings_path;

    // The default install root first: when another launcher owns it, the reset cannot go
    // through, and the player's file stays where it is.
    auto lock = InstanceLock::try_acquire(fresh.install_root);
    if (!lock) {
        const CoreError& error = lock.error();
        kSettingsLog.warn("resetting the settings failed", {log_field("error", core_error_to_string(error))});
        view.settings_error_text = core_error_to_string(error);
        const std::string why = error.is<CoreError::AlreadyRunning>()
                                    ? std::string("một trình khởi chạy khác đang dùng thư mục trò chơi mặc định.")
                                    : error.user_message();
        view.status = fmt::format("Chưa đặt lại được cài đặt: {} Tệp cài đặt vẫn giữ nguyên.", why);
        return;
    }

    // The file moved aside, to be put back when the defaults cannot be written. A file that
    // already holds these defaults was written by an earlier reset that stopped at the lock:
    // moving it would overwrite the player's own file kept from that reset.
    std::optional<fs::path> moved_aside;
    std::error_code exists_error;
    if (fs::exists(path, exists_error)) {
        const auto defaults_text = fresh.to_toml();
        if (!defaults_text || !holds_bytes(path, *defaults_text)) {
            fs::path broken = broken_settings_path(path);
            if (!move_file_replace(path, broken)) moved_aside = std::move(broken);
        }
    }

    if (auto saved = fresh.save(path); !saved) {
        const bool restored = !moved_aside || !move_file_replace(*moved_aside, path);
        kSettingsLog.warn("writing the default settings failed", {log_field("error", core_error_to_string(saved.error()))});
        view.settings_error_text = fmt::format("Không thể lưu cấu hình mặc định: {}", core_error_to_string(saved.error()));
        view.status = restored ? std::string("Chưa đặt lại được cài đặt: không ghi được tệp cài đặt mặc định. Tệp cài "
                                             "đặt vẫn giữ nguyên.")
                               : fmt::format("Chưa đặt lại được cài đặt: không ghi được tệp cài đặt mặc định. Tệp "
                                             "cài đặt cũ nằm ở {}.",
                                             platform::path_text(*moved_aside));
        return;
    }
    auto guard = std::make_shared<InstanceLock>(std::move(*lock));
    view.settings = std::move(fresh);
    view.settings_error_text.reset();
    view.instance_lock = guard;

    start_recovery(view, ui_event::AfterRecovery::SettingsReset);
}

void click_open_install_folder(LauncherView& view) {
    if (view.seams.shell.open_folder) view.seams.shell.open_folder(view.settings.install_root);
}

void click_cycle_speed_limit(LauncherView& view) {
    view.settings.max_download_bytes_per_sec = next_speed_limit(view.settings.max_download_bytes_per_sec);
    notify(view);
}

void click_toggle_offline_play(LauncherView& view) {
    view.settings.allow_offline_play = !view.settings.allow_offline_play;
    notify(view);
}

void click_close_settings(LauncherView& view) {
    close_settings_panel(view);
    notify(view);
}

void click_save_settings(LauncherView& view) {
    save_settings(view);
    notify(view);
}

void click_show_settings_file(LauncherView& view) {
    const platform::Shell& shell = view.seams.shell;
    const fs::path& path = view.settings_path;
    std::error_code error;
    if (fs::exists(path, error)) {
        if (shell.show_file) shell.show_file(path);
        return;
    }
    if (!shell.open_folder) return;
    if (path.has_parent_path()) {
        shell.open_folder(path.parent_path());
    } else {
        shell.open_folder(std::nullopt);
    }
}

void click_reset_settings(LauncherView& view) {
    reset_settings(view);
    notify(view);
}

}  // namespace launcher_ui
