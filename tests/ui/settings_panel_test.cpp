// The settings panel and the broken-settings card on a view over a temporary install root and
// settings file: what the edits, the save and the reset leave in the view and on disk, and what
// the explorer is asked to open.
#include "platform/test_hooks.hpp"
#include "view/main_window_actions.hpp"
#include "view/settings_panel.hpp"

#include "log.hpp"
#include "platform/fs.hpp"
#include "records/journal.hpp"
#include "view_fixture.hpp"

#include "support/system.hpp"

#include <cerrno>
#include <optional>

namespace launcher_view_test {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::string_view kResetText = "Đã đặt lại cài đặt mặc định (tệp cũ được giữ lại bên cạnh).";
constexpr std::string_view kResetRefusedText =
    "Chưa đặt lại được cài đặt: một trình khởi chạy khác đang dùng thư mục trò chơi mặc định. Tệp cài đặt vẫn "
    "giữ nguyên.";

// What the explorer was started with: one entry per start, its arguments as the explorer gets
// them ("/select," and the path are one argument).
struct ExplorerStarts {
    std::vector<std::vector<std::string>> starts;
};

platform::Shell recording_shell(const std::shared_ptr<ExplorerStarts>& seen) {
    platform::Shell shell;
    shell.open_folder = [seen](const std::optional<fs::path>& folder) {
        if (folder) {
            seen->starts.push_back({platform::path_argument(*folder)});
        } else {
            seen->starts.push_back({});
        }
    };
    shell.show_file = [seen](const fs::path& file) {
        seen->starts.push_back({"/select," + platform::path_argument(file)});
    };
    return shell;
}

class SettingsPanel : public ViewFixture {
public:
    fs::path settings_path() const { return temp / "launcher.toml"; }
    fs::path broken_path() const { return temp / "launcher.toml.broken"; }
    // The default install root, in the temporary folder through LOCALAPPDATA.
    fs::path default_root() const { return temp / "appdata" / "ZOKA"; }

    // A view whose settings were read from the settings file, written with the test's install
    // root and then `toml`.
    std::shared_ptr<LauncherView> view_from_file(std::string_view toml, LauncherStage stage = st::ReadyToPlay{}) {
        fs::remove_all(settings_path());
        launcher_test::write_file(settings_path(), "install_root = '" + root().string() + "'\n" + std::string(toml));
        auto in = init();
        auto loaded = LauncherSettings::load(settings_path());
        EXPECT_TRUE(loaded) << (loaded ? "" : core_error_to_string(loaded.error()));
        in.settings = *loaded;
        in.seams.shell = recording_shell(explorer);
        std::shared_ptr<LauncherView> v = make_view(std::move(in));
        v->stage = std::move(stage);
        return v;
    }

    // A view as a start with unreadable settings leaves it: the broken-settings card, no lock.
    std::shared_ptr<LauncherView> broken_view() {
        auto in = init();
        in.instance_lock.reset();
        in.settings_error_text = "TOML parse error at line 1, column 1";
        in.installed = installed_with({"stale"});
        in.seams.shell = recording_shell(explorer);
        return make_view(std::move(in));
    }

    static std::string defaults_text() {
        return LauncherSettings::defaults().with_builtin_mirrors(builtin_mirror_list()).to_toml().value();
    }

    static void click(const std::shared_ptr<LauncherView>& v, const ClickOp& op) { run_click(v, op, 0, 0); }

    // The error the save meets, as saving the same settings again gives it.
    static CoreError save_error(const LauncherView& v) { return v.settings.save(v.settings_path).error(); }

    launcher_test::ScopedEnv app_data{"LOCALAPPDATA", (temp / "appdata").string()};
    std::shared_ptr<ExplorerStarts> explorer = std::make_shared<ExplorerStarts>();
};

// A view's limit and offline flag change at once, but the settings file is only written by a save;
// closing the panel puts the backup back and writes nothing.
TEST_F(SettingsPanel, EditsReachTheFileOnlyThroughSave) {
    {
        SCOPED_TRACE("cycle twice, then close: the limit is as before and nothing is written");
        // The file's limit is 5242880 bytes, 5 * kMiB; by the speed-cycle table below, the two
        // clicks then take it to 25 MiB and then to 50 MiB.
        auto v = view_from_file("max_download_bytes_per_sec = 5242880\n");
        // With the file gone, any write made by the close would show up as a new file.
        fs::remove(settings_path());
        click(v, click_op::SideButton{ButtonKind::Settings});
        click(v, click_op::CycleSpeedLimit{});
        click(v, click_op::CycleSpeedLimit{});
        EXPECT_EQ(v->settings.max_download_bytes_per_sec, 50 * kMiB);
        // Closing restores the backup taken when the panel opened: the limit goes back to 5 MiB
        // and the backup is dropped.
        click(v, click_op::CloseSettings{});
        EXPECT_FALSE(v->settings_open);
        EXPECT_FALSE(v->settings_backup);
        EXPECT_EQ(v->settings.max_download_bytes_per_sec, 5 * kMiB);
        EXPECT_FALSE(fs::exists(settings_path()));
    }
    {
        SCOPED_TRACE("toggle offline play, then save");
        auto v = view_from_file("default_client = \"unity\"\nallow_offline_play = true\n");
        // A known status before the save shows that the save replaces it with its own text.
        v->status = "Sẵn sàng vào game.";
        click(v, click_op::SideButton{ButtonKind::Settings});
        click(v, click_op::ToggleOfflinePlay{});
        click(v, click_op::SaveSettings{});
        // The saved file is read back through the real loader; value() throws if it cannot be
        // read.
        auto saved = LauncherSettings::load(settings_path()).value();
        EXPECT_FALSE(saved.allow_offline_play);
        EXPECT_EQ(saved.default_client, ClientKind::client);
        // The install root written by view_from_file comes through the round trip unchanged.
        EXPECT_EQ(saved.install_root, root());
        EXPECT_EQ(v->status, "Đã lưu cài đặt.");
        EXPECT_FALSE(v->settings_open);
        EXPECT_FALSE(v->settings_backup);
        EXPECT_FALSE(v->settings.allow_offline_play);
        // A save leaves the stage as it was.
        EXPECT_TRUE(std::holds_alternative<st::ReadyToPlay>(v->stage));
        EXPECT_TRUE(seen->tasks.empty()) << "a save starts no update check";
    }
}

// A cycle click picks the next limit from the band the file's value lies in: no limit gives 10
// MiB, up to 10 MiB gives 25 MiB, above 10 and up to 25 MiB gives 50 MiB, and above 25 MiB gives
// no limit. The one-byte-over cases (10485761 and 26214401) pin down where each band ends.
TEST_F(SettingsPanel, SpeedCycleFromFileValues) {
    struct Case {
        // With an empty line the file holds only the install_root line, so the settings have no
        // limit.
        const char* file_line;  // empty: no limit in the file
        std::optional<std::uint64_t> next;
    };
    const Case cases[] = {
        {"", 10 * kMiB},
        {"max_download_bytes_per_sec = 5242880\n", 25 * kMiB},
        {"max_download_bytes_per_sec = 10485760\n", 25 * kMiB},
        {"max_download_bytes_per_sec = 10485761\n", 50 * kMiB},
        {"max_download_bytes_per_sec = 26214400\n", 50 * kMiB},
        {"max_download_bytes_per_sec = 26214401\n", std::nullopt},
        {"max_download_bytes_per_sec = 52428800\n", std::nullopt},
        {"max_download_bytes_per_sec = 104857600\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_line);
        // Each case reads a fresh file, so one case's click never carries into the next.
        auto v = view_from_file(c.file_line);
        click(v, click_op::SideButton{ButtonKind::Settings});
        click(v, click_op::CycleSpeedLimit{});
        EXPECT_EQ(v->settings.max_download_bytes_per_sec, c.next);
    }
}

// When a save fails, the panel stays open with the edited values and the backup kept. Where the
// error goes depends on the stage: a ReadyToPlay stage becomes Failed, while an Updating stage
// stays and the error goes to the status and the log.
TEST_F(SettingsPanel, FailedSaveKeepsThePanelAndTheEdits) {
    {
        SCOPED_TRACE("ReadyToPlay: the stage fails with the error's three texts");
        auto v = view_from_file("allow_offline_play = true\n");
        // A folder in the file's place cannot be replaced by the new file.
        fs::remove(settings_path());
        // The child makes this a non-empty folder, so the save cannot put its file there, and
        // save_error meets the same failure when it saves again.
        fs::create_directories(settings_path() / "inside");
        click(v, click_op::SideButton{ButtonKind::Settings});
        click(v, click_op::ToggleOfflinePlay{});
        // The status is set after the toggle so that the check below shows a failure in
        // ReadyToPlay leaves it unchanged and reports through the stage.
        v->status = "Sẵn sàng vào game.";
        click(v, click_op::SaveSettings{});

        // The expected error comes from repeating the same save against the same folder, because
        // the save's own error is not returned to the test.
        const CoreError error = save_error(*v);
        const auto* failed = std::get_if<st::Failed>(&v->stage);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->message, error.user_message());
        EXPECT_EQ(failed->details, core_error_to_string(error));
        EXPECT_EQ(failed->category, error_category(error));
        EXPECT_EQ(v->status, "Sẵn sàng vào game.");
        EXPECT_TRUE(v->settings_open);
        EXPECT_FALSE(v->settings.allow_offline_play);
        ASSERT_TRUE(v->settings_backup);
        // The backup still holds the value from before the edit, so a later close can still
        // restore it.
        EXPECT_TRUE(v->settings_backup->allow_offline_play);
        // The folder is still in place, so nothing overwrote it.
        EXPECT_TRUE(fs::is_directory(settings_path()));
    }
    {
        SCOPED_TRACE("Updating: the stage stays, the message goes to the status and the log");
        auto v = view_from_file("allow_offline_play = true\n", st::Updating{});
        fs::remove(settings_path());
        fs::create_directories(settings_path() / "inside");
        // The panel is opened directly here rather than through the side button.
        open_settings_panel(*v);
        click(v, click_op::ToggleOfflinePlay{});
        // Log capture starts just before the save, so the single record counted below is the
        // save's warning.
        ScopedLogCapture log;
        click(v, click_op::SaveSettings{});

        const CoreError error = save_error(*v);
        EXPECT_TRUE(std::holds_alternative<st::Updating>(v->stage));
        EXPECT_EQ(v->status, error.user_message());
        const auto warnings = log.records_of("launcher_ui::view::settings");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].level, LogLevel::Warn);
        EXPECT_EQ(warnings[0].field("error"), core_error_to_string(error));
        // The failed save does not lift Updating's blocks on starting and on repair.
        EXPECT_FALSE(can_start(*v));
        EXPECT_FALSE(side_button_enabled(*v, ButtonKind::Repair));
        EXPECT_TRUE(v->settings_open);
        EXPECT_FALSE(v->settings.allow_offline_play);
        EXPECT_TRUE(v->settings_backup);
    }
}

// The broken copy keeps the stem and folder and always ends in ".toml.broken": an extension is
// replaced, a missing one is added, and a path without a folder stays relative.
TEST_F(SettingsPanel, BrokenSettingsPath) {
    EXPECT_EQ(broken_settings_path("/a/launcher.toml"), fs::path("/a/launcher.toml.broken"));
    EXPECT_EQ(broken_settings_path("/a/launcher"), fs::path("/a/launcher.toml.broken"));
    EXPECT_EQ(broken_settings_path("/a b/zoka.ini"), fs::path("/a b/zoka.toml.broken"));
    EXPECT_EQ(broken_settings_path("launcher.toml"), fs::path("launcher.toml.broken"));
}

// A reset from the broken-settings card writes the defaults, moves any old file to the ".broken"
// path, takes the default root's lock and reads that root's installed state on a worker.
TEST_F(SettingsPanel, ResetWritesTheDefaultsAndKeepsTheOldFileBeside) {
    struct Case {
        const char* name;
        std::optional<std::string> old_file;  // none: no settings file
    };
    const Case cases[] = {
        {"no file: nothing is renamed", std::nullopt},
        {"a broken file is kept beside", std::string("channel = [unclosed\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are cleared before each case so the first case really starts with no file.
        fs::remove(settings_path());
        fs::remove(broken_path());
        if (c.old_file) launcher_test::write_file(settings_path(), *c.old_file);
        // The broken view starts with a "stale" installed state, so the check below shows the
        // reset replaces it.
        auto v = broken_view();
        click(v, click_op::ResetSettings{});
        EXPECT_TRUE(v->recovering) << "the recovery runs on a worker";
        // finish_recoveries returns 1 here: exactly one recovery was queued by the one click.
        EXPECT_EQ(finish_recoveries(*v), 1u);

        EXPECT_EQ(launcher_test::read_file(settings_path()), defaults_text());
        if (c.old_file) {
            EXPECT_EQ(launcher_test::read_file(broken_path()), *c.old_file);
        } else {
            EXPECT_FALSE(fs::exists(broken_path()));
        }
        EXPECT_FALSE(v->settings_error_text);
        EXPECT_EQ(v->settings, LauncherSettings::defaults().with_builtin_mirrors(builtin_mirror_list()));
        EXPECT_EQ(v->settings.install_root, default_root());
        ASSERT_TRUE(v->instance_lock);
        // try_acquire fails while the view holds the default root's lock, so a failed acquire
        // proves the view took it.
        EXPECT_FALSE(InstanceLock::try_acquire(default_root())) << "the view holds the default root's lock";
        EXPECT_FALSE(v->recovery_failed);
        EXPECT_FALSE(v->installed) << "nothing is installed in the default root";
        EXPECT_TRUE(std::holds_alternative<st::ReadyToCheck>(v->stage));
        EXPECT_EQ(v->status, kResetText);
        EXPECT_TRUE(seen->tasks.empty()) << "a reset starts no update check";
        // At least one redraw was requested across the click and the worker's finish.
        EXPECT_GE(seen->notified, 1);
    }
}

// The default install root is another launcher's: the reset changes nothing, on disk or in the
// view, and the status says so and why.
TEST_F(SettingsPanel, ResetRefusedByAnotherLauncherChangesNothingAndSaysWhy) {
    // The empty value after "channel =" makes this file unreadable. The install_root is a literal
    // string, so its backslashes are kept as written.
    const std::string original = "install_root = 'D:\\Games\\ZOKA'\nchannel = \n";
    launcher_test::write_file(settings_path(), original);
    // The other launcher's lock on the default root is taken before the view exists; value()
    // throws if it cannot be taken. It is held in an optional so it can be released part-way
    // through the test.
    std::optional<InstanceLock> other(InstanceLock::try_acquire(default_root()).value());
    auto v = broken_view();
    const LauncherSettings before = v->settings;

    // Two attempts show that a refused reset leaves nothing behind that would change a second
    // attempt.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        click(v, click_op::ResetSettings{});
        ASSERT_TRUE(v->settings_error_text) << "the broken-settings card stays";
        EXPECT_EQ(*v->settings_error_text,
                  core_error_to_string(CoreError::AlreadyRunning{launcher_lock_path(default_root())}));
        EXPECT_EQ(v->status, kResetRefusedText);
        EXPECT_EQ(v->settings, before);
        EXPECT_FALSE(v->instance_lock);
        // The player's file is byte for byte as written, and nothing was moved aside.
        EXPECT_EQ(launcher_test::read_file(settings_path()), original);
        EXPECT_FALSE(fs::exists(broken_path()));
    }

    SCOPED_TRACE("once the other launcher is gone, a reset goes through and the player's file stays beside");
    // Releasing the other lock lets the next reset go through.
    other.reset();
    click(v, click_op::ResetSettings{});
    // The file swap and the lock are already in place after the click alone; this test never
    // finishes the worker's recovery.
    EXPECT_FALSE(v->settings_error_text);
    EXPECT_TRUE(v->instance_lock);
    EXPECT_EQ(launcher_test::read_file(broken_path()), original);
    EXPECT_EQ(launcher_test::read_file(settings_path()), defaults_text());
}

TEST_F(SettingsPanel, ResetThatCannotWriteTheDefaultsPutsTheFileBack) {
    const std::string original = "channel = [unclosed\n";
    launcher_test::write_file(settings_path(), original);
    const fs::path target = settings_path();
    const fs::path aside = broken_path();
    // Every move onto the settings path fails except the one that brings the old file back.
    platform::ScopedMoveHook hook([target, aside](const fs::path& source, const fs::path& to) {
        if (to == target && source != aside) return std::error_code(EIO, std::generic_category());
        return std::error_code();
    });
    auto v = broken_view();
    const LauncherSettings before = v->settings;
    click(v, click_op::ResetSettings{});

    // The old file is back at its own path and no ".broken" copy is left.
    EXPECT_EQ(launcher_test::read_file(settings_path()), original);
    EXPECT_FALSE(fs::exists(broken_path()));
    ASSERT_TRUE(v->settings_error_text);
    EXPECT_TRUE(v->settings_error_text->starts_with("Không thể lưu cấu hình mặc định: "));
    EXPECT_EQ(v->status, "Chưa đặt lại được cài đặt: không ghi được tệp cài đặt mặc định. Tệp cài đặt vẫn giữ nguyên.");
    // The error text names the settings file.
    EXPECT_NE(v->settings_error_text->find(target.filename().string()), std::string::npos) << *v->settings_error_text;
    EXPECT_EQ(v->settings, before);
    EXPECT_FALSE(v->instance_lock);
    // The acquire succeeds, so the failed reset took no lock. The returned lock is a temporary and
    // is dropped at the end of the statement.
    EXPECT_TRUE(InstanceLock::try_acquire(default_root())) << "no lock was taken";
}

// After a reset, the default root's transaction journal is dealt with before its installed state
// is read. A committed journal is finished, so 2.0 replaces the 1.0 on disk. An unreadable journal
// fails the stage, while the new settings and the lock stay.
TEST_F(SettingsPanel, ResetRecoversTheDefaultRootBeforeReadingWhatIsInstalled) {
    {
        SCOPED_TRACE("a committed transaction is finished, then the installed state read");
        TransactionJournal journal;
        journal.txn_id = "txn-1";
        journal.committed = true;
        journal.pending_active = installed_with({"client"}, "2.0");
        // value() throws if the embedded root metadata cannot be read.
        journal.pending_trust = TrustState{embedded_root_metadata().value(), {}};
        launcher_test::write_file(transaction_journal_path(default_root()), journal.to_pretty_json().value());
        // The active state on disk says 1.0; the journal's committed pending state says 2.0.
        launcher_test::write_file(active_state_path(default_root()),
                                  json::to_pretty_json(installed_with({"client"}, "1.0")));

        auto v = broken_view();
        click(v, click_op::ResetSettings{});
        finish_recoveries(*v);
        // On failure the status is printed, since it carries the recovery's message.
        EXPECT_FALSE(fs::exists(transaction_journal_path(default_root()))) << v->status;
        ASSERT_TRUE(v->installed);
        EXPECT_EQ(v->installed->display_version, "2.0");
        EXPECT_FALSE(v->recovery_failed);
        EXPECT_TRUE(std::holds_alternative<st::ReadyToCheck>(v->stage));
        EXPECT_EQ(v->status, kResetText);
        // Dropping the view releases the default root's lock, so the next block's view can take
        // it.
        v.reset();  // lets go of the default root's lock
    }
    {
        SCOPED_TRACE("a journal that cannot be read fails the stage and keeps the new settings");
        // This journal is not JSON, so the recovery cannot read it.
        launcher_test::write_file(transaction_journal_path(default_root()), "{ not json");
        auto v = broken_view();
        click(v, click_op::ResetSettings{});
        finish_recoveries(*v);
        const auto* failed = std::get_if<st::Failed>(&v->stage);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(v->status, failed->message);
        EXPECT_FALSE(failed->details.empty());
        EXPECT_TRUE(v->recovery_failed);
        EXPECT_FALSE(v->settings_error_text);
        // The reset itself still holds: the lock is kept and the install root is the default.
        EXPECT_TRUE(v->instance_lock);
        EXPECT_EQ(v->settings.install_root, default_root());
        EXPECT_TRUE(fs::exists(transaction_journal_path(default_root()))) << "the journal stays for the next attempt";
    }
}

// With readable settings there is no broken-settings card, so a reset click touches neither the
// file nor the lock.
TEST_F(SettingsPanel, ResetDoesNothingOnceTheSettingsAreReadable) {
    auto v = view_from_file("allow_offline_play = false\n");
    const std::string before = launcher_test::read_file(settings_path());
    click(v, click_op::ResetSettings{});
    EXPECT_EQ(launcher_test::read_file(settings_path()), before);
    EXPECT_FALSE(fs::exists(broken_path()));
    // The view keeps the fixture's own lock.
    EXPECT_EQ(v->instance_lock, lock);
}

// Each state-changing click asks for exactly one redraw. The two that only start the explorer ask
// for none.
TEST_F(SettingsPanel, WhichClicksRedraw) {
    struct Case {
        const char* id;
        ClickOp op;
        bool notifies;
    };
    const Case cases[] = {
        {"btn-open-install", click_op::OpenInstallFolder{}, false},
        {"btn-cycle-speed", click_op::CycleSpeedLimit{}, true},
        {"btn-toggle-offline", click_op::ToggleOfflinePlay{}, true},
        {"btn-close-settings", click_op::CloseSettings{}, true},
        {"btn-save-settings", click_op::SaveSettings{}, true},
        {"btn-open-config-folder", click_op::ShowSettingsFile{}, false},
        {"btn-reset-config", click_op::ResetSettings{}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A fresh view with the panel open for each case, so close and save act on an open panel.
        auto v = view_from_file("");
        open_settings_panel(*v);
        // The count is taken just before the click, so only this click's redraws count.
        const int before = seen->notified;
        click(v, c.op);
        EXPECT_EQ(seen->notified - before, c.notifies ? 1 : 0);
    }
}

TEST_F(SettingsPanel, ExplorerArguments) {
    // The folder name has spaces and non-ASCII letters, so it shows whether the path stays one
    // argument.
    const fs::path spaced = temp / "Cài đặt của tôi" / "launcher.toml";
    struct Case {
        const char* name;
        fs::path settings_path;
        bool file_exists;
        ClickOp op;
        std::vector<std::string> arguments;
    };
    // The install folder is opened as is. An existing settings file is selected with "/select,"
    // and its path joined into one argument. A missing file falls back to its folder. A missing
    // bare file name starts the explorer with no argument.
    const Case cases[] = {
        {"the game folder", spaced, true, click_op::OpenInstallFolder{}, {root().string()}},
        {"an existing file is selected, its path in the same argument", spaced, true, click_op::ShowSettingsFile{},
         {"/select," + spaced.string()}},
        {"a missing file: its folder", spaced, false, click_op::ShowSettingsFile{}, {spaced.parent_path().string()}},
        {"a missing file without a folder: no argument", "launcher.toml", false, click_op::ShowSettingsFile{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        explorer->starts.clear();
        // Removing the spaced folder makes the missing-file cases really missing; only cases with
        // file_exists write it again.
        fs::remove_all(spaced.parent_path());
        if (c.file_exists) launcher_test::write_file(c.settings_path, "channel = \"live\"\n");
        auto in = init();
        in.settings_path = c.settings_path;
        in.seams.shell = recording_shell(explorer);
        std::shared_ptr<LauncherView> v = make_view(std::move(in));
        // The stage is copied before the click to show that starting the explorer leaves the stage
        // alone.
        const LauncherStage stage = v->stage;
        click(v, c.op);
        ASSERT_EQ(explorer->starts.size(), 1u);
        EXPECT_EQ(explorer->starts[0], c.arguments);
        EXPECT_EQ(v->stage, stage);
        EXPECT_EQ(v->settings_path, c.settings_path);
    }
}

}  // namespace
}  // namespace launcher_view_test
