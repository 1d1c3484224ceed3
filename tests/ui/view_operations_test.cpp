// The operations behind Start, Repair and Play: when they refuse, what they hand to the tasks
// they start, and how they report what they find themselves.
#include "log.hpp"
#include "view/start_up.hpp"
#include "view_fixture.hpp"

#include <chrono>

namespace launcher_view_test {
namespace {

// Adds nothing to ViewFixture; gtest builds a fresh fixture for each test, so every test gets its
// own temporary install root, instance lock, seal key location and recording seams.
class ViewOperations : public ViewFixture {};

// Runs every blocking state against every operation, 7 × 5 = 35 runs, each on a new signed-in
// view. It checks that stage, status, recovery_failed, pause flag and account notice are untouched
// and that no task was recorded.
TEST_F(ViewOperations, RefusalsDoNothingVisible) {
    // Each lambda puts a freshly built view into one condition under which all five operations are
    // expected to refuse.
    const std::vector<std::pair<const char*, std::function<void(LauncherView&)>>> states = {
        {"broken settings", [](LauncherView& v) { v.settings_error_text = "TOML parse error"; }},
        {"finishing a self-update", [](LauncherView& v) { v.stage = st::FinishingSelfUpdate{}; }},
        {"updating the launcher", [](LauncherView& v) { v.stage = st::UpdatingLauncher{"3.0", 3}; }},
        {"no instance lock", [](LauncherView& v) { v.instance_lock.reset(); }},
        {"a check running", [](LauncherView& v) { v.stage = st::CheckingUpdates{}; }},
        {"an update running", [](LauncherView& v) { v.stage = st::Updating{}; }},
        {"a recovery running", [](LauncherView& v) { v.recovering = true; }},
    };
    // Only prepare_launch returns something here: it must give no plan. For the others, refusal
    // shows only through the view's fields and the recorded tasks.
    const std::vector<std::pair<const char*, std::function<void(LauncherView&)>>> operations = {
        {"start_update_check", [](LauncherView& v) { start_update_check(v); }},
        {"start_update", [](LauncherView& v) { start_update(v, false); }},
        {"start_update repair", [](LauncherView& v) { start_update(v, true); }},
        {"start_play", [](LauncherView& v) { start_play(v); }},
        {"prepare_launch", [](LauncherView& v) { EXPECT_FALSE(prepare_launch(v)); }},
    };
    // A broken journal shows whether recovery ran.
    launcher_test::write_file(transaction_journal_path(root()), "{ not json");
    // `seen` is shared by all 35 runs and never cleared, so the empty-task check in a run also
    // covers every earlier pairing.
    for (const auto& [state_name, change] : states) {
        for (const auto& [operation_name, operation] : operations) {
            SCOPED_TRACE(::testing::Message() << operation_name << " with " << state_name);
            auto in = init();
            // A signed-in Ready card, so the account is never the reason for a refusal; without
            // the blocking state, start_play would go on to ask for a ticket.
            in.account = ready_card(true);
            auto view = make_view(std::move(in));
            change(*view);
            // The stage is copied by value. `pause_flag` is compared as a pointer, so an operation
            // that made a new flag, as start_update does when it runs, would show up even if the
            // value were unchanged.
            const LauncherStage stage = view->stage;
            const auto flag = view->pause_flag;
            operation(*view);
            EXPECT_EQ(view->stage, stage);
            // The status a freshly built view holds; a refusal must not replace it.
            EXPECT_EQ(view->status, "Sẵn sàng kiểm tra bản cập nhật.");
            EXPECT_FALSE(view->recovery_failed);
            EXPECT_EQ(view->pause_flag, flag);
            EXPECT_FALSE(view->account.notice);
            EXPECT_TRUE(seen->tasks.empty());
        }
    }
}

// Update addresses are cleared in every run. With an installed client the view still reaches
// ReadyToPlay. Without one it fails, with a message that depends on whether the trust root was
// kept.
TEST_F(ViewOperations, WithoutTrustRootOrUpdateAddressAnInstalledClientMayStillBePlayed) {
    struct Case {
        const char* name;
        // `root` keeps the compiled-in trust root; `client` gives the view an installed state
        // listing "client" (no files behind it).
        bool root;
        bool client;
        LauncherStage stage;
        const char* status;
    };
    // Failed cases keep the status the view was built with; only the stage carries their message.
    const char* unchanged = "Sẵn sàng kiểm tra bản cập nhật.";
    const std::vector<Case> cases = {
        {"no trust root, client", false, true, st::ReadyToPlay{}, "Sẵn sàng vào game."},
        {"no trust root, no client", false, false,
         st::Failed{"Trình khởi chạy này không kiểm tra được bản cập nhật. Hãy cài lại trình khởi chạy.",
                    "Build with ZOKA_LAUNCHER_ROOT_JSON.", ErrorCategory::Other},
         unchanged},
        {"no address, client", true, true, st::ReadyToPlay{}, "Sẵn sàng vào game (không kiểm tra được bản cập nhật)."},
        {"no address, no client", true, false,
         st::Failed{"Trình khởi chạy thiếu địa chỉ cập nhật. Hãy cài lại trình khởi chạy.",
                    "no update address: built without ZOKA_LAUNCHER_MIRRORS and none in launcher.toml", ErrorCategory::Other},
         unchanged},
    };
    // Four cases, each through start_update_check and, only when the root is removed, also through
    // start_update: six runs in all.
    for (const auto& c : cases) {
        for (int via_update = 0; via_update < 2; ++via_update) {
            // Without a trust root an update is a check, which reports the missing root.
            if (via_update && c.root) continue;
            SCOPED_TRACE(::testing::Message() << c.name << (via_update ? " (start_update)" : ""));
            auto in = init();
            if (!c.root) in.embedded_root.reset();
            // The mirror list is emptied even for the cases that keep the trust root, so none of
            // them has an update address.
            in.settings.mirror_urls.clear();
            if (c.client) in.installed = installed_with({"client"});
            auto view = make_view(std::move(in));
            if (via_update) {
                start_update(*view, false);
            } else {
                start_update_check(*view);
            }
            // Exactly one recovery runs per view. Its outcome alone sets the stage, because no
            // check task follows it.
            EXPECT_EQ(finish_recoveries(*view), 1u);
            EXPECT_EQ(view->stage, c.stage);
            EXPECT_EQ(view->status, c.status);
            // finish_recoveries erases the Recovery tasks it runs, so an empty list here means no
            // check or other task was started in any run so far.
            EXPECT_TRUE(seen->tasks.empty());
        }
    }
}

// A check first queues a recovery; only the recovery's outcome starts the UpdateCheck task. The
// task carries the view's settings, root, lock and relaunch arguments, the installed self-update
// version and the version whose self-update failed.
TEST_F(ViewOperations, CheckHandsOverCopiesTheLockTheGuardsAndAChannelToTheView) {
    auto in = init();
    in.self_update_version = 5;
    in.settings.mirror_urls = {"https://a.invalid"};
    in.settings.builtin_mirrors = {"https://b.invalid"};
    auto view = make_view(std::move(in));
    // Nonzero progress and a detail text, so the check can be seen resetting both (0.7 → 0.0, text
    // cleared); start_update keeps the detail instead.
    view->progress = 0.7f;
    view->progress_detail = "Cần tải: 1 MB";
    // After this event the view records 7 as the failed self-update version. The stage is then
    // overwritten with Failed, so the event's own stage change does not matter.
    deliver(*view, ev::ContinueWithCurrentLauncher{"failed", 7});  // a self-update to 7 failed earlier
    view->stage = st::Failed{};

    // Starting the check blocks further starts while the recovery is outstanding; the stage stays
    // as it was.
    start_update_check(*view);
    EXPECT_TRUE(view->recovering);
    EXPECT_TRUE(start_blocked(*view));
    EXPECT_EQ(view->stage, LauncherStage(st::Failed{})) << "unchanged until the recovery reports back";
    ASSERT_EQ(seen->tasks.size(), 1u);
    const auto* recovery = task_at<view_task::Recovery>(0);
    ASSERT_TRUE(recovery);
    // The same shared lock object, not a newly acquired one.
    EXPECT_EQ(recovery->input.lock, view->instance_lock);
    EXPECT_EQ(recovery->input.install_root, view->settings.install_root);
    EXPECT_FALSE(recovery->input.read_installed) << "no failed recovery before: the state in memory stands";
    // Finishing the recovery starts the check. Because the Recovery task is erased, the
    // UpdateCheck is then the only task, at index 0.
    EXPECT_EQ(finish_recoveries(*view), 1u);
    EXPECT_FALSE(view->recovering);
    EXPECT_EQ(view->stage, LauncherStage(st::CheckingUpdates{}));
    EXPECT_EQ(view->status, "Đang kiểm tra bản cập nhật...");
    EXPECT_FLOAT_EQ(view->progress, 0.0f);
    EXPECT_TRUE(view->progress_detail.empty());
    ASSERT_EQ(seen->tasks.size(), 1u);
    auto* check = task_at<view_task::UpdateCheck>(0);
    ASSERT_TRUE(check);
    const auto& input = check->input;
    EXPECT_EQ(input.context.settings, view->settings);
    EXPECT_EQ(input.context.embedded_root, *view->embedded_root);
    EXPECT_EQ(input.context.lock, view->instance_lock);
    EXPECT_EQ(input.context.kind, ClientKind::client);
    EXPECT_EQ(input.relaunch_args, view->relaunch_args);
    EXPECT_EQ(input.installed_self_update_version, 5u);
    EXPECT_EQ(input.failed_self_update_version, 7u);
    EXPECT_FALSE(input.current_exe);  // the running executable

    // Both sending ends reach this view.
    input.context.progress(UpdateProgress::counted(UpdatePhase::VerifyingFiles, 1, 2));
    input.context.sender.send(ev::Paused{});
    pump_tick(*view);
    EXPECT_EQ(view->stage, LauncherStage(st::Paused{}));
    EXPECT_FLOAT_EQ(view->progress, 0.5f);
}

// An active state exists on disk, but the first recovery fails on the broken journal. The next
// check must then read the state from disk, while later checks trust the copy in memory.
TEST_F(ViewOperations, AfterAFailedRecoveryTheNextCheckReloadsTheInstalledState) {
    write_active_state(installed_with({"client"}));
    launcher_test::write_file(transaction_journal_path(root()), "{ not json");
    auto in = init();
    // The existing comment applies here.
    in.settings.mirror_urls.clear();  // so the decision rests on the installed state alone
    auto view = make_view(std::move(in));

    // The recovery fails: stage Failed with its message copied into the status, recovery_failed
    // set, nothing read into `installed`, and no check started.
    start_update_check(*view);
    finish_recoveries(*view);
    ASSERT_TRUE(std::holds_alternative<st::Failed>(view->stage));
    EXPECT_TRUE(view->recovery_failed);
    EXPECT_EQ(view->status, std::get<st::Failed>(view->stage).message);
    EXPECT_FALSE(view->installed);
    EXPECT_TRUE(seen->tasks.empty());

    // With the journal gone, recovery succeeds. Because the previous one failed, it reads the
    // active state, and with no address the view goes straight to ReadyToPlay.
    fs::remove(transaction_journal_path(root()));
    start_update_check(*view);
    finish_recoveries(*view);
    EXPECT_FALSE(view->recovery_failed);
    ASSERT_TRUE(view->installed);
    EXPECT_EQ(view->stage, LauncherStage(st::ReadyToPlay{}));
    EXPECT_EQ(view->status, "Sẵn sàng vào game (không kiểm tra được bản cập nhật).");

    // Without a failed recovery before, the state in memory stands.
    fs::remove(active_state_path(root()));
    // The state file is gone, yet `installed` survives: this recovery does not re-read it.
    start_update_check(*view);
    finish_recoveries(*view);
    EXPECT_TRUE(view->installed);
}

// The start-up work of a new view: the recovery and the installed state come from a task, so the
// view is built (and the window paints) first; the start case and the crash sweep follow.
TEST_F(ViewOperations, StartUpRecoversOnAWorkerThenDecidesTheStartCase) {
    // `stage` is compared with stage_name, so cases name the expected stage as text. `sweep_in` is
    // the crash sweep folder relative to the install root.
    struct Case {
        const char* name;
        std::function<void(ViewOperations&, LauncherViewInit&)> prepare;
        bool recovers;
        std::string_view stage;  // after the recovery reported back
        const char* status;    // null: the stage's failure message
        bool check;            // the update check started
        const char* sweep_in;  // the crash sweep's folder below the root; null: no sweep
    };
    // Writes an installed state whose "client" component is mounted in "game". When this state is
    // read, the crash sweep targets root/game; when it is not read (recovery fails, or no trust
    // root), the sweep goes to "client".
    const auto client_in_game = [](ViewOperations& t, LauncherViewInit&) {
        ActiveState state = installed_with({"client"});
        state.manifest.components["client"].mount_dir = "game";
        t.write_active_state(state);
    };
    const std::vector<Case> cases = {
        {"checks possible", client_in_game, true, "CheckingUpdates", "Đang kiểm tra bản cập nhật...", true, "game"},
        {"recovery fails",
         [](ViewOperations& t, LauncherViewInit&) {
             // A broken journal makes the recovery fail: stage Failed, recovery_failed set, no
             // check, and the sweep still starts.
             launcher_test::write_file(transaction_journal_path(t.root()), "{ not json");
         },
         true, "Failed", nullptr, false, "client"},
        {"no address, game installed",
         [&](ViewOperations& t, LauncherViewInit& in) {
             client_in_game(t, in);
             in.settings.mirror_urls.clear();
         },
         true, "ReadyToPlay", "Sẵn sàng vào game (không kiểm tra được bản cập nhật).", false, "game"},
        {"no trust root: the installed game is not read",
         [&](ViewOperations& t, LauncherViewInit& in) {
             client_in_game(t, in);
             in.embedded_root.reset();
         },
         true, "ReadyToCheck", "Trình khởi chạy thiếu địa chỉ cập nhật. Hãy cài lại trình khởi chạy.", false, "client"},
        {"finishing a self-update",
         [](ViewOperations&, LauncherViewInit& in) {
             // Finishing a self-update runs without the lock: no recovery, no sweep, no check,
             // only the finishing stage and its status.
             in.finishing_self_update = true;
             in.instance_lock = nullptr;
         },
         false, "FinishingSelfUpdate", "Đang hoàn tất cập nhật trình khởi chạy, vui lòng chờ...", false, nullptr},
        {"broken settings",
         [](ViewOperations&, LauncherViewInit& in) {
             // Broken settings also run without a lock. The view stays ReadyToCheck with a
             // reset-to-defaults status and writes exactly one log record under
             // "launcher_ui::view".
             in.settings_error_text = "TOML parse error";
             in.instance_lock = nullptr;
         },
         false, "ReadyToCheck", "Cài đặt của trình khởi chạy bị hỏng. Hãy đặt lại mặc định.", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves all six cases, so the recorded tasks and the on-disk journal and
        // active state are cleared before each case.
        seen->tasks.clear();
        fs::remove(transaction_journal_path(root()));
        fs::remove(active_state_path(root()));
        auto in = init();
        c.prepare(*this, in);
        auto view = make_view(std::move(in));
        // Capture starts after the view is built, so only begin_start_up and the recovery's
        // follow-up are counted.
        ScopedLogCapture logs;
        begin_start_up(*view);
        EXPECT_EQ(view->recovering, c.recovers);
        if (c.recovers) {
            EXPECT_EQ(view->stage, LauncherStage(st::ReadyToCheck{})) << "the window opens before the state is read";
            EXPECT_FALSE(view->installed);
        }
        EXPECT_EQ(finish_recoveries(*view), c.recovers ? 1u : 0u);

        EXPECT_EQ(stage_name(view->stage), c.stage);
        EXPECT_EQ(view->status, c.status != nullptr ? std::string(c.status) : std::get<st::Failed>(view->stage).message);
        // recovery_failed is set only in the case whose recovery fails.
        EXPECT_EQ(view->recovery_failed, c.stage == "Failed");
        std::vector<std::string> started;
        // Tasks are listed in recorded order, so the expected list also fixes that the check is
        // queued before the sweep.
        for (const auto& task : seen->tasks) {
            if (std::holds_alternative<view_task::UpdateCheck>(task)) started.push_back("check");
            if (const auto* sweep = std::get_if<view_task::CrashSweep>(&task)) {
                started.push_back("sweep " + fs::relative(sweep->root, root()).generic_string());
            }
        }
        std::vector<std::string> expected;
        if (c.check) expected.push_back("check");
        if (c.sweep_in != nullptr) expected.push_back(std::string("sweep ") + c.sweep_in);
        EXPECT_EQ(started, expected);
        EXPECT_EQ(logs.records_of("launcher_ui::view").size(), std::string_view(c.name) == "broken settings" ? 1u : 0u);
    }
}

// Each run of start_update, plain or repair, must install a new pause flag. A flag set on an
// earlier run must not pause the new one, and a resume gets yet another unset flag.
TEST_F(ViewOperations, UpdateGetsAFreshPauseFlagEachTime) {
    for (const bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repair" : "update");
        seen->tasks.clear();
        auto view = make_view();
        // A verified release and the UpdateAvailable stage are what start_update hands on; the
        // task must carry the release's display version "2.0".
        view->release = VerifiedRelease{};
        view->release->manifest.display_version = "2.0";
        view->stage = st::UpdateAvailable{"2.0", 10};
        view->progress = 0.6f;
        view->progress_detail = "Cần tải: 10 B";
        const auto old_flag = view->pause_flag;

        // Progress drops to 0 but the download-size detail is kept, unlike a check, which clears
        // it.
        start_update(*view, repair);
        EXPECT_EQ(view->stage, LauncherStage(st::Updating{}));
        EXPECT_EQ(view->status, repair ? "Đang kiểm tra toàn bộ tệp trò chơi để khôi phục..."
                                       : "Đang chuẩn bị tải bản cập nhật...");
        EXPECT_FLOAT_EQ(view->progress, 0.0f);
        EXPECT_EQ(view->progress_detail, "Cần tải: 10 B");
        ASSERT_EQ(seen->tasks.size(), 1u);
        auto* update = task_at<view_task::UpdateGame>(0);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->input.repair, repair);
        ASSERT_TRUE(update->input.release);
        EXPECT_EQ(update->input.release->manifest.display_version, "2.0");
        EXPECT_EQ(update->input.context.settings, view->settings);
        EXPECT_EQ(update->input.context.lock, view->instance_lock);
        EXPECT_EQ(update->input.pause_flag, view->pause_flag);
        EXPECT_NE(view->pause_flag, old_flag);

        // A pause of the earlier run reaches nothing of this one; the pause link reaches it.
        old_flag->store(true);
        // The task shares the view's current flag object, so setting `old_flag` leaves it false
        // while setting view->pause_flag shows through.
        EXPECT_FALSE(update->input.pause_flag->load());
        view->pause_flag->store(true);
        EXPECT_TRUE(update->input.pause_flag->load());

        // Resume: another run with another flag, started from the paused stage.
        deliver(*view, ev::Paused{});
        start_update(*view, false);
        ASSERT_EQ(seen->tasks.size(), 2u);
        EXPECT_FALSE(task_at<view_task::UpdateGame>(1)->input.pause_flag->load());
    }
}

// Only a signed-in card with a Ready slot yields a Ticket task. Signed out, the sign-in message
// goes to both status and notice (as an error). A failed slot puts its message in the status and
// leaves the notice alone.
TEST_F(ViewOperations, PlayAsksForATicketOnlyWhenSignedInWithAReadySlot) {
    struct Case {
        const char* name;
        std::function<AccountCard(ViewOperations&)> card;
        const char* status;
        bool ticket;
    };
    const std::vector<Case> cases = {
        {"signed out", [](ViewOperations& f) { return f.ready_card(false); }, "Hãy đăng nhập để chơi.", false},
        {"slot failed",
         [](ViewOperations&) { return failed_card("Không đọc được thông tin."); },
         "Không đọc được thông tin.", false},
        {"signed in", [](ViewOperations& f) { return f.ready_card(true); }, "Đang lấy vé vào game...", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen->tasks.clear();
        auto in = init();
        // A startable client, so the launch plan succeeds and only the account decides. The notice
        // is pre-set to see whether start_play clears, replaces or keeps it.
        in.installed = startable_client();
        in.account = c.card(*this);
        in.account.notice = "old notice";
        auto view = make_view(std::move(in));
        view->stage = st::ReadyToPlay{};

        start_play(*view);
        EXPECT_EQ(view->status, c.status);
        EXPECT_EQ(view->stage, LauncherStage(st::ReadyToPlay{}));
        ASSERT_EQ(seen->tasks.size(), c.ticket ? 1u : 0u);
        if (c.ticket) {
            auto* ticket = task_at<view_task::Ticket>(0);
            ASSERT_TRUE(ticket);
            EXPECT_EQ(ticket->client.base_address(), "https://site.invalid");
            // While the ticket request runs, the slot is busy and can_start is false, so a second
            // start_play records nothing.
            EXPECT_TRUE(view->account.slot_busy());
            EXPECT_FALSE(view->account.notice);
            EXPECT_FALSE(can_start(*view));
            // The task's sender is expected to deliver into this view's channel.
            EXPECT_TRUE(ticket->sender.send(ev::Paused{}));  // reaches this view
            start_play(*view);  // a request is running: nothing
            EXPECT_EQ(seen->tasks.size(), 1u);
        } else if (std::string(c.name) == "signed out") {
            EXPECT_EQ(view->account.notice, "Hãy đăng nhập để chơi.");
            EXPECT_TRUE(view->account.notice_is_error);
        } else {
            EXPECT_EQ(view->account.notice, "old notice");
        }
    }
}

// prepare_launch reports failures only by setting a Failed stage; the status keeps whatever it
// held.
TEST_F(ViewOperations, PrepareLaunchReportsThroughTheStageOnly) {
    auto in = init();
    in.account = ready_card(true);
    auto view = make_view(std::move(in));
    view->status = "status";

    // Signed in, yet nothing is installed: start_play fails at the launch plan and records no
    // ticket task.
    start_play(*view);  // nothing installed
    EXPECT_EQ(view->stage, LauncherStage(st::Failed{"Trò chơi chưa được cài đặt.", "active.json missing", ErrorCategory::Other}));
    EXPECT_EQ(view->status, "status");
    EXPECT_TRUE(seen->tasks.empty());

    view->stage = st::ReadyToPlay{};
    // The installed list names "client", but the manifest has no components, so the plan fails
    // with "component 'client' is not installed".
    view->installed = installed_with({"client"});  // listed, but the release knows no such component
    EXPECT_FALSE(prepare_launch(*view));
    const auto& failed = std::get<st::Failed>(view->stage);
    EXPECT_EQ(failed.details, "component 'client' is not installed");
    EXPECT_EQ(failed.category, ErrorCategory::Other);
    EXPECT_EQ(view->status, "status");

    view->stage = st::ReadyToPlay{};
    view->installed = startable_client();
    // The plan's working folder is the component's mount_dir below the root ("game"), and its site
    // URL comes from the init; success leaves the stage as it was.
    const auto plan = prepare_launch(*view);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->cwd, root() / "game");
    EXPECT_EQ(plan->site_url, "https://site.invalid");
    EXPECT_EQ(view->stage, LauncherStage(st::ReadyToPlay{}));
}

// A real runtime is attached, so the monitor session can carry it. The fake client, told via
// FAKE_CLIENT_REPORT where to write, records the ticket it received.
TEST_F(ViewOperations, EnterGameStartsTheClientAndItsMonitor) {
    auto view = make_view();
    view->runtime = std::make_shared<runtime::Runtime>(runtime::Runtime::Options{.workers = 1, .blocking_threads = 1, .blocking_threads_at_start = std::nullopt});
    view->installed = startable_client();
    view->game_notice = "the last exit";
    const auto plan = prepare_launch(*view);
    ASSERT_TRUE(plan);

    // `before` and `after` bracket the call, so launched_at must fall between them.
    const auto before = std::chrono::system_clock::now();
    enter_game(*view, *plan, ticket_for("alice"));
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(view->status, "Đang vào game... Chúc đại hiệp chơi vui!");
    EXPECT_FALSE(view->game_notice);
    // Entering the game clears game_notice and sets the stage to ReadyToCheck.
    EXPECT_EQ(view->stage, LauncherStage(st::ReadyToCheck{}));
    ASSERT_EQ(seen->monitors.size(), 1u);
    auto& session = seen->monitors[0];
    EXPECT_EQ(session.cwd, root() / "game");
    EXPECT_EQ(session.runtime, view->runtime);
    EXPECT_GE(session.launched_at, before);
    EXPECT_LE(session.launched_at, after);
    // The session's sender reaches this view; the child is then waited on.
    EXPECT_TRUE(session.sender.send(ev::GameExited{2, 0}));
    auto exit = session.child.wait();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->success());
    // The fake client's report must show it accepted a ticket for "alice".
    EXPECT_NE(launcher_test::read_file(report_path()).find("ticket ok alice\n"), std::string::npos);
}

// A client that does not start ends the ticket's status with the failure; a client that started
// without its monitor keeps "Đang vào game...": it runs.
TEST_F(ViewOperations, EnterGameFailures) {
    // No runtime is set here; neither path below needs one to be checked.
    auto view = make_view();
    view->installed = startable_client();
    auto plan = prepare_launch(*view);
    ASSERT_TRUE(plan);
    view->status = "Đang lấy vé vào game...";

    // A copy of the plan whose executable does not exist. The failure's details name "gone.exe",
    // the status takes its message, and no monitor is started.
    auto missing = *plan;
    missing.exe = root() / "game" / "gone.exe";
    enter_game(*view, missing, ticket_for("alice"));
    const auto* failed = std::get_if<st::Failed>(&view->stage);
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->details.find("gone.exe"), std::string::npos) << failed->details;
    EXPECT_EQ(failed->category, ErrorCategory::Other);
    EXPECT_EQ(view->status, failed->message);
    EXPECT_TRUE(seen->monitors.empty());

    // No monitor thread: the game runs on, and the player is told its end will go unnoticed.
    seen->monitor_error = std::make_error_code(std::errc::resource_unavailable_try_again);
    // The stage is reset first. When the monitor starter returns an error, the stage becomes
    // Failed while the status keeps the entering-game text.
    view->stage = st::ReadyToPlay{};
    enter_game(*view, *plan, ticket_for("alice"));
    ASSERT_EQ(seen->monitors.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<st::Failed>(view->stage));
    EXPECT_EQ(view->status, "Đang vào game... Chúc đại hiệp chơi vui!");
    // The client was started despite the monitor error: it is waited on and must exit
    // successfully.
    auto exit = seen->monitors[0].child.wait();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->success());
}

}  // namespace
}  // namespace launcher_view_test
