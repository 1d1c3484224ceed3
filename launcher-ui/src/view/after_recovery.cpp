#include "view/after_recovery.hpp"

#include "view/operations.hpp"
#include "view/start_up.hpp"

#include <utility>

namespace launcher_ui {

using namespace launcher_core;

namespace {

std::optional<ActiveState> take_installed(ui_event::Recovered& event) {
    if (!event.installed) return std::nullopt;
    return std::move(*event.installed);
}

// The freshly installed launcher's first look at the install root.
void go_on_after_self_update(LauncherView& view) {
    view.stage = launcher_stage::ReadyToCheck{};
    if (checks_possible(view)) {
        check_for_updates(view);
    } else if (has_client_component(view)) {
        view.stage = launcher_stage::ReadyToPlay{};
        view.status = "Đã cập nhật trình khởi chạy. Sẵn sàng vào game.";
    } else {
        view.status = "Đã cập nhật trình khởi chạy. Sẵn sàng kiểm tra bản cập nhật.";
    }
}

}  // namespace

void start_recovery(LauncherView& view, ui_event::AfterRecovery then) {
    using enum ui_event::AfterRecovery;
    // The installed state is read only with a trust root; an update check reads it only to
    // replace what a failed recovery left unread.
    const bool read = view.embedded_root.has_value() && (then != UpdateCheck || view.recovery_failed);
    view.recovering = true;
    view.spawn(view_task::Recovery{RecoveryInput{
        .lock = view.instance_lock,
        .install_root = view.settings.install_root,
        .read_installed = read,
        .then = then,
        .sender = view.sender(),
    }});
}

void apply_recovered(LauncherView& view, ui_event::Recovered& event) {
    using enum ui_event::AfterRecovery;
    view.recovering = false;
    if (event.error) {
        view.recovery_failed = true;
        view.status = event.error->message;
        view.stage =
            launcher_stage::Failed{event.error->message, std::move(event.error->details), event.error->category};
        // The start case goes on to the crash sweep; nothing else follows a failure.
        if (event.then == StartUp) finish_start_up(view);
        return;
    }
    const bool failed_before = std::exchange(view.recovery_failed, false);
    switch (event.then) {
        case StartUp:
            view.installed = take_installed(event);
            finish_start_up(view);
            break;
        case UpdateCheck:
            if (failed_before) view.installed = take_installed(event);
            check_for_updates(view);
            break;
        case SelfUpdateReady:
            view.installed = take_installed(event);
            go_on_after_self_update(view);
            break;
        case SettingsReset:
            view.installed = take_installed(event);
            view.stage = launcher_stage::ReadyToCheck{};
            view.status = "Đã đặt lại cài đặt mặc định (tệp cũ được giữ lại bên cạnh).";
            break;
    }
}

}  // namespace launcher_ui
