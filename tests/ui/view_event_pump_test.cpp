// The event pump: what applying each event changes in the view, batching into one redraw, and
// the two events that end the launcher.
#include "log.hpp"
#include "view/main_window_content.hpp"
#include "view_fixture.hpp"

namespace launcher_view_test {
namespace {

// Tests how the view applies UI events: each case builds a LauncherView, feeds events through
// deliver or pump_tick, and checks the view's fields along with what the fixture's `seen` recorder
// collected (redraw notifications, started tasks, window commands, game monitors). A redraw is
// requested once per batch, and a batch stops at an event that ends the launcher. The download
// speed depends on time, so ManualClock puts a hand-moved clock into the view, and the test
// controls when the shown speed goes stale. Stage-changing events (check results, applied updates,
// game exits, self-update steps, account results) are checked for the stage, status text and
// follow-up tasks they produce.
class EventPump : public ViewFixture {};

TEST_F(EventPump, ProgressOfEachPhase) {
    struct Case {
        const char* name;
        UpdateProgress report;
        const char* status;
        float progress;  // the view starts at 0.25 with the detail "old"
        const char* detail;
    };
    // Counted phases set the bar to done/total: 3/4 gives 0.75, 1/8 gives 0.125. A zero total
    // leaves the bar at the earlier 0.25. Downloading is clamped: 512/1024 gives 0.5, while 0/0
    // and 3000/2048 both give 1.0. VerifyingDownload is not clamped, so 5/4 gives 1.25. Only
    // downloading rewrites the detail; for example, 3000 B shows as 2.9 KB (3000/1024 ≈ 2.93).
    const std::vector<Case> cases = {
        {"checking", UpdateProgress::checking(), "Đang kiểm tra bản cập nhật...", 0.25f, "old"},
        {"verifying files", UpdateProgress::counted(UpdatePhase::VerifyingFiles, 3, 4),
         "Đang kiểm tra tệp trò chơi (3/4)...", 0.75f, "old"},
        {"verifying files, no total", UpdateProgress::counted(UpdatePhase::VerifyingFiles, 3, 0),
         "Đang kiểm tra tệp trò chơi (3/0)...", 0.25f, "old"},
        {"downloading", UpdateProgress::downloading(512, 1024, 1, 2, 2048), "Đang tải bản cập nhật...", 0.5f,
         "512 B / 1.0 KB — 2.0 KB/s"},
        {"downloading, no total", UpdateProgress::downloading(0, 0, 0, 0, 0), "Đang tải bản cập nhật...", 1.0f,
         "0 B / 0 B — 0 B/s"},
        {"downloading past the total", UpdateProgress::downloading(3000, 2048, 3, 2, 0), "Đang tải bản cập nhật...",
         1.0f, "2.9 KB / 2.0 KB — 0 B/s"},
        {"verifying download, not clamped", UpdateProgress::counted(UpdatePhase::VerifyingDownload, 5, 4),
         "Đang kiểm tra dữ liệu vừa tải (5/4)...", 1.25f, "old"},
        {"installing", UpdateProgress::counted(UpdatePhase::Installing, 1, 8), "Đang cài đặt bản cập nhật (1/8)...",
         0.125f, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh view for each case, so no case inherits another's bar or detail.
        auto view = make_view();
        view->progress = 0.25f;
        view->progress_detail = "old";
        deliver(*view, ev::Progress{c.report});
        EXPECT_EQ(view->progress_phase, c.report.phase);
        EXPECT_EQ(view->status, c.status);
        EXPECT_FLOAT_EQ(view->progress, c.progress);
        EXPECT_EQ(view->progress_detail, c.detail);
    }
}

TEST_F(EventPump, AppliesAWholeBatchInOrderWithOneRedraw) {
    auto view = make_view();
    // Three events in one delivery: the status and the bar come from the last one, Installing 2/4
    // = 0.5.
    const auto tick = deliver(*view, ev::Progress{UpdateProgress::counted(UpdatePhase::VerifyingFiles, 1, 10)},
                              ev::Progress{UpdateProgress::downloading(10, 100, 1, 9, 5)},
                              ev::Progress{UpdateProgress::counted(UpdatePhase::Installing, 2, 4)});
    EXPECT_TRUE(tick.changed);
    EXPECT_FALSE(tick.quit);
    // A single redraw for the whole batch, not one per event.
    EXPECT_EQ(seen->notified, 1);
    EXPECT_EQ(view->status, "Đang cài đặt bản cập nhật (2/4)...");
    // Once the phase leaves Downloading, the speed part of the detail is dropped and the byte
    // figures stay.
    EXPECT_EQ(view->progress_detail, "10 B / 100 B");  // the download's bytes stay; no more speed
    EXPECT_FLOAT_EQ(view->progress, 0.5f);

    // With nothing queued, a tick reports no change and requests no redraw.
    const auto idle = pump_tick(*view);
    EXPECT_FALSE(idle.changed);
    EXPECT_EQ(seen->notified, 1);
}

// A clock the test moves by hand.
struct ManualClock {
    // Kept behind a shared pointer so that the function returned by seam() keeps seeing advances
    // made through this object.
    std::shared_ptr<std::chrono::steady_clock::time_point> at =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + std::chrono::hours(1));
    // const because only the shared time point changes, not the pointer.
    void advance(std::chrono::milliseconds by) const { *at += by; }
    std::function<std::chrono::steady_clock::time_point()> seam() const {
        return [at = at] { return *at; };
    }
};

// A view on the clock, updating, after 256 KiB every half second (512 KiB/s as the pipeline
// measures it) for three seconds: 1.5 MiB of 12 MiB.
std::unique_ptr<LauncherView> download_steadily(EventPump& test, const ManualClock& clock) {
    // The clock must be put in the init options before the view is made, so that the view reads
    // time from it.
    auto in = test.init();
    in.seams.clock = clock.seam();
    auto view = test.make_view(std::move(in));
    view->stage = st::Updating{};
    // Six reports 500 ms apart: done goes 256 KiB, 512 KiB … 1536 KiB, which is 1.5 MiB of 12 MiB,
    // i.e. a bar of 0.125.
    for (std::uint64_t i = 1; i <= 6; ++i) {
        clock.advance(std::chrono::milliseconds(500));
        test.deliver(*view, ev::Progress{UpdateProgress::downloading(i * 256 * 1024, 12u << 20, 0, 48, 512 * 1024)});
    }
    return view;
}

// The speed is the rate the pipeline measured over the last seconds of received bytes, which it
// reports while bytes arrive; with no report for three seconds (a mirror that stopped
// answering) a tick shows 0 without any event.
TEST_F(EventPump, TheSpeedIsWhatArrivesNowAndFallsWhenNothingDoes) {
    ManualClock clock;
    auto view = download_steadily(*this, clock);
    EXPECT_EQ(view->progress_detail, "1.5 MB / 12.0 MB — 512.0 KB/s");

    // Redraw count before the clock moves, so later redraws are counted from here.
    const int drawn = seen->notified;
    // 2900 ms after the last report is still under three seconds, so the speed stays.
    clock.advance(std::chrono::milliseconds(2900));
    pump_tick(*view);
    EXPECT_EQ(view->progress_detail, "1.5 MB / 12.0 MB — 512.0 KB/s");  // a pause between two reports
    EXPECT_EQ(seen->notified, drawn);
    // 3000 ms have now passed; the tick's changed stays false because no event arrived, yet the
    // detail drops to 0 B/s and one redraw is requested.
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(pump_tick(*view).changed);  // no event, yet the speed shown fell
    EXPECT_EQ(view->progress_detail, "1.5 MB / 12.0 MB — 0 B/s");
    EXPECT_EQ(seen->notified, drawn + 1);
    // The speed is already 0, so a further second requests no redraw.
    clock.advance(std::chrono::milliseconds(1000));
    pump_tick(*view);
    EXPECT_EQ(seen->notified, drawn + 1);  // nothing new to draw

    // Bytes arrive again.
    clock.advance(std::chrono::milliseconds(500));
    // A new report replaces the stale 0 with its own speed; 2 MiB of 12 MiB sets the bar to 1/6.
    deliver(*view, ev::Progress{UpdateProgress::downloading(2u << 20, 12u << 20, 8, 48, 150 * 1024)});
    EXPECT_EQ(view->progress_detail, "2.0 MB / 12.0 MB — 150.0 KB/s");
    EXPECT_FLOAT_EQ(view->progress, 2.0f / 12.0f);
}

// Pause, then resume: the resumed run checks the files before its download goes on, and
// meanwhile the bars and the bytes stay where the paused run left them; its first download
// report goes on from there. Nothing the player watches moves back.
TEST_F(EventPump, AResumedDownloadGoesOnFromWhereItWasPaused) {
    ManualClock clock;
    auto view = download_steadily(*this, clock);
    deliver(*view, ev::Paused{});
    // The overall bar combines stage, phase and the phase bar; the test checks both this value and
    // the phase bar.
    const auto overall = [&] { return overall_fraction(view->stage, view->progress_phase, view->progress); };
    const float bar = view->progress;
    const double total_bar = overall();
    const std::string paused_detail = view->progress_detail;
    // Pausing drops the speed and keeps the bytes.
    EXPECT_EQ(paused_detail, "1.5 MB / 12.0 MB");

    const auto expect_not_back = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_GE(view->progress, bar);
        EXPECT_GE(overall(), total_bar);
    };
    // Starting the resumed run moves neither bar back, though a fresh run would begin its phases
    // from zero.
    start_update(*view, false);
    expect_not_back("started");
    EXPECT_EQ(view->progress_detail, paused_detail);
    deliver(*view, ev::Progress{UpdateProgress::checking()});
    // VerifyingFiles 1/40 would set the bar to 0.025 on a fresh view; during a resume the bar and
    // the detail stay where the pause left them, and only the status follows the phase.
    deliver(*view, ev::Progress{UpdateProgress::counted(UpdatePhase::VerifyingFiles, 1, 40)});
    expect_not_back("checking the files");
    EXPECT_EQ(view->status, "Đang kiểm tra tệp trò chơi (1/40)...");
    EXPECT_EQ(view->progress_detail, paused_detail);
    // 700 ms with no download report: no speed appears, and the paused detail stays.
    clock.advance(std::chrono::milliseconds(700));
    pump_tick(*view);
    EXPECT_EQ(view->progress_detail, paused_detail) << "no speed before the resumed run reports one";

    // The resumed download's first report: the stored bytes, the same total.
    clock.advance(std::chrono::milliseconds(200));
    // The first report after resuming repeats the stored 1536 KiB of the same 12 MiB, and it
    // carries on from the paused figures with its own speed.
    deliver(*view, ev::Progress{UpdateProgress::downloading(1536 * 1024, 12u << 20, 0, 40, 100 * 1024)});
    expect_not_back("downloading again");
    EXPECT_EQ(view->progress_detail, "1.5 MB / 12.0 MB — 100.0 KB/s");
    // Past the paused point, the overall bar has to move forward: 2/12.
    deliver(*view, ev::Progress{UpdateProgress::downloading(2u << 20, 12u << 20, 1, 40, 100 * 1024)});
    EXPECT_FLOAT_EQ(view->progress, 2.0f / 12.0f);
    EXPECT_GT(overall(), total_bar);

    // A newer release to download instead is another download: its own figures.
    deliver(*view, ev::Progress{UpdateProgress::downloading(1u << 20, 20u << 20, 0, 60, 100 * 1024)});
    EXPECT_EQ(view->progress_detail, "1.0 MB / 20.0 MB — 100.0 KB/s");
}

// Figures that stopped meaning anything leave: no speed once the download stopped (paused,
// failed, or over), and the bar always at the fraction of the bytes beside it.
TEST_F(EventPump, AStoppedDownloadShowsItsBytesWithoutASpeedAndTheBarAgrees) {
    ManualClock clock;
    struct Case {
        const char* name;
        std::function<void(EventPump&, LauncherView&)> stop;
        std::string detail;
        float progress;
    };
    // Each case stops the 1.5/12 MiB download a different way. Paused and Failed keep the bar at
    // 0.125. Installing 1/4 shows 0.25 but keeps the bytes without a speed. The
    // resumed-then-failed case still ends at 0.125, although VerifyingFiles 4/4 came in between.
    const std::vector<Case> cases = {
        {"paused", [](EventPump& t, LauncherView& v) { t.deliver(v, ev::Paused{}); }, "1.5 MB / 12.0 MB", 0.125f},
        {"failed",
         [](EventPump& t, LauncherView& v) {
             t.deliver(v, ev::Failed{"Không thể kết nối tới máy chủ cập nhật.", "network request failed",
                                     ErrorCategory::Network});
         },
         "1.5 MB / 12.0 MB", 0.125f},
        {"installing", [](EventPump& t, LauncherView& v) {
             t.deliver(v, ev::Progress{UpdateProgress::counted(UpdatePhase::Installing, 1, 4)});
         },
         "1.5 MB / 12.0 MB", 0.25f},
        {"resumed, then failed before its download went on",
         [](EventPump& t, LauncherView& v) {
             t.deliver(v, ev::Paused{});
             start_update(v, false);
             t.deliver(v, ev::Progress{UpdateProgress::counted(UpdatePhase::VerifyingFiles, 4, 4)});
             t.deliver(v, ev::Failed{"Không thể kết nối tới máy chủ cập nhật.", "network request failed",
                                     ErrorCategory::Network});
         },
         "1.5 MB / 12.0 MB", 0.125f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new steadily downloading view for each case, on the shared clock, which keeps moving
        // forward across cases.
        auto view = download_steadily(*this, clock);
        c.stop(*this, *view);
        EXPECT_EQ(view->progress_detail, c.detail);
        EXPECT_FLOAT_EQ(view->progress, c.progress);
        // 700 ms later, a tick must not bring the speed back.
        clock.advance(std::chrono::milliseconds(700));
        pump_tick(*view);
        EXPECT_EQ(view->progress_detail, c.detail) << "a later tick brings no speed back";
    }

    // What the check said is to download stays while the update prepares.
    auto view = make_view();
    // A NotInstalled stage with 6 MiB to download, and a detail already showing that size.
    view->stage = st::NotInstalled{6u << 20};
    view->progress_detail = "Cần tải: 6.0 MB";
    start_update(*view, false);
    EXPECT_EQ(view->progress_detail, "Cần tải: 6.0 MB");
}

TEST_F(EventPump, UpdateCheckResultDecidesTheStage) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> installed;
        bool has_work;
        std::uint64_t resumed;  // of the 2048 bytes to download, what partial files hold
        LauncherStage stage;
        float progress;
        const char* status;
        const char* detail;
    };
    // The size shown is the plan's 2048 bytes minus resumed_bytes: 2048 − 512 = 1536 shows as 1.5
    // KB. With nothing installed, or with only "client-unity" installed, the stage is NotInstalled
    // even when there is no work. Only an installed "client" with no work is ReadyToPlay, with a
    // full bar and an empty detail.
    const std::vector<Case> cases = {
        {"nothing installed", std::nullopt, true, 0, st::NotInstalled{2048}, 0.0f,
         "Chưa cài trò chơi. Bấm Bắt đầu để tải và cài đặt.", "Cần tải: 2.0 KB"},
        {"a stopped download left part of it", std::nullopt, true, 512, st::NotInstalled{1536}, 0.0f,
         "Chưa cài trò chơi. Bấm Bắt đầu để tải và cài đặt.", "Cần tải: 1.5 KB"},
        {"only the new-graphics client, nothing to do", std::vector<std::string>{"client-unity"}, false, 0,
         st::NotInstalled{2048}, 0.0f, "Chưa cài trò chơi. Bấm Bắt đầu để tải và cài đặt.", "Cần tải: 2.0 KB"},
        {"update available", std::vector<std::string>{"client"}, true, 0, st::UpdateAvailable{"2.0", 2048}, 0.0f,
         "Có bản cập nhật mới (2.0). Bấm Bắt đầu để cập nhật.", "Cần tải: 2.0 KB"},
        {"update available, part of it downloaded", std::vector<std::string>{"client"}, true, 1024,
         st::UpdateAvailable{"2.0", 1024}, 0.0f, "Có bản cập nhật mới (2.0). Bấm Bắt đầu để cập nhật.",
         "Cần tải: 1.0 KB"},
        {"up to date", std::vector<std::string>{"client"}, false, 0, st::ReadyToPlay{}, 1.0f,
         "Trò chơi đã là bản mới nhất. Bấm Bắt đầu để vào game.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = make_view();
        // The view starts with "client" installed; the result's installed state replaces it,
        // including with none.
        view->installed = installed_with({"client"});
        view->stage = st::CheckingUpdates{};
        view->progress = 0.5f;
        view->progress_detail = "old";
        ev::UpdateCheckResult result;
        result.release = std::make_unique<VerifiedRelease>();
        result.release->manifest.display_version = "2.0";
        result.plan = std::make_unique<UpdatePlan>();
        result.plan->download_bytes = 2048;
        // A file to delete is enough to count as work, even with the same byte count.
        if (c.has_work) result.plan->files_to_delete = {"game/old.bin"};
        if (c.installed) result.installed = std::make_unique<ActiveState>(installed_with(*c.installed));
        result.resumed_bytes = c.resumed;
        deliver(*view, std::move(result));
        EXPECT_EQ(view->stage, c.stage);
        EXPECT_FLOAT_EQ(view->progress, c.progress);
        EXPECT_EQ(view->status, c.status);
        EXPECT_EQ(view->progress_detail, c.detail);
        EXPECT_EQ(view->installed.has_value(), c.installed.has_value());
        // Release and plan are stored whatever stage is chosen, and the check result starts no
        // task.
        ASSERT_TRUE(view->release && view->plan);
        EXPECT_EQ(view->release->manifest.display_version, "2.0");
        EXPECT_EQ(view->plan->download_bytes, 2048u);
        EXPECT_TRUE(seen->tasks.empty());
    }
}

TEST_F(EventPump, UpdateAppliedEntersTheGameOnlyWhenAskedAndNotAfterARepair) {
    struct Case {
        bool repair;
        bool launch_after_update;
        const char* status;
        bool ticket_requested;
    };
    // Only a normal update with launch_after_update set requests a ticket. A repair never does,
    // whatever the flag says, and shows its own status.
    const std::vector<Case> cases = {
        {false, false, "Cập nhật hoàn tất (1.2). Sẵn sàng vào game!", false},
        {false, true, "Đang lấy vé vào game...", true},
        {true, true, "Khôi phục hoàn tất. Trò chơi đã sẵn sàng.", false},
        {true, false, "Khôi phục hoàn tất. Trò chơi đã sẵn sàng.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "repair " << c.repair << ", play " << c.launch_after_update);
        // The recorder is cleared by hand, because one fixture serves every case.
        seen->tasks.clear();
        auto in = init();
        in.account = ready_card(true);
        auto view = make_view(std::move(in));
        view->stage = st::Updating{};
        view->plan = UpdatePlan{};
        view->release = VerifiedRelease{};
        view->game_notice = "old notice";
        view->progress_detail = "1 MB / 2 MB";
        view->launch_after_update = c.launch_after_update;
        // The new state's display version, 1.2, is the one in the non-repair status text.
        deliver(*view, ev::UpdateApplied{std::make_unique<ActiveState>(startable_client()), c.repair});
        EXPECT_EQ(view->stage, LauncherStage(st::ReadyToPlay{}));
        EXPECT_FLOAT_EQ(view->progress, 1.0f);
        EXPECT_EQ(view->status, c.status);
        EXPECT_TRUE(view->progress_detail.empty());
        // Plan and notice are cleared and the launch flag is reset, while the release stays.
        EXPECT_FALSE(view->plan);
        EXPECT_TRUE(view->release);  // kept for the next update
        EXPECT_FALSE(view->game_notice);
        EXPECT_FALSE(view->launch_after_update);
        ASSERT_TRUE(view->installed);
        EXPECT_EQ(view->installed->display_version, "1.2");
        EXPECT_EQ(seen->tasks.size(), c.ticket_requested ? 1u : 0u);
        if (c.ticket_requested) {
            EXPECT_TRUE(task_at<view_task::Ticket>(0));
        }
    }
}

TEST_F(EventPump, FailedPausedAndCrashReport) {
    auto view = make_view();
    view->stage = st::Updating{};
    view->launch_after_update = true;
    view->progress = 0.4f;
    view->progress_detail = "1 MB";
    {
        // The capture covers only this delivery, so exactly one warning must come from it,
        // carrying the user-facing message.
        ScopedLogCapture logs;
        deliver(*view, ev::Failed{"Lỗi mạng.", "network error", ErrorCategory::Network});
        const auto records = logs.records_of("launcher_ui::view");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, LogLevel::Warn);
        EXPECT_EQ(records[0].message, "Lỗi mạng.");
    }
    EXPECT_EQ(view->stage, LauncherStage(st::Failed{"Lỗi mạng.", "network error", ErrorCategory::Network}));
    EXPECT_EQ(view->status, "Lỗi mạng.");
    EXPECT_FALSE(view->launch_after_update);
    // A failure keeps the bar and detail as they were.
    EXPECT_FLOAT_EQ(view->progress, 0.4f);
    EXPECT_EQ(view->progress_detail, "1 MB");

    // Put back into Updating by hand, so that the Paused event has something to change.
    view->stage = st::Updating{};
    deliver(*view, ev::Paused{});
    EXPECT_EQ(view->stage, LauncherStage(st::Paused{}));
    EXPECT_EQ(view->status, "Đã tạm dừng tải. Bấm Bắt đầu để tải tiếp.");
    EXPECT_FLOAT_EQ(view->progress, 0.4f);

    // Whether the report was sent picks the status text; either way the old game notice is
    // cleared.
    for (const auto& [sent, text] : std::vector<std::pair<bool, std::string>>{
             {true, "Trò chơi vừa đóng đột ngột. Đã gửi báo cáo lỗi."},
             {false, "Trò chơi vừa đóng đột ngột. Sẽ gửi báo cáo lỗi khi có mạng."}}) {
        view->game_notice = "old";
        deliver(*view, ev::CrashReportStatus{sent});
        EXPECT_EQ(view->status, text);
        EXPECT_FALSE(view->game_notice);
    }
}

TEST_F(EventPump, GameExitedShowsWhyAndChecksForTheAnnouncedUpdate) {
    struct Case {
        std::uint32_t reason;
        const char* notice;  // null: no notice
        const char* status;
    };
    // Every reason shows the window. Reasons 3, 4, 5 and 7 leave a notice, and the others,
    // including the unknown 99, fall back to a plain ready status. Only reason 3 starts an update
    // check.
    const std::vector<Case> cases = {
        {2, nullptr, "Sẵn sàng vào game."},
        {3, "Trò chơi có bản cập nhật mới. Hãy cập nhật trước khi vào lại.", nullptr},
        {4, "Phiên khởi chạy đã hết hạn hoặc máy chủ chưa phản hồi. Hãy bấm Chơi để thử lại.", nullptr},
        {5, "Phiên chọn nhân vật đã hết thời gian chờ. Hãy bấm Chơi để vào lại.", nullptr},
        {6, nullptr, "Sẵn sàng vào game."},
        {7, "Kết nối tới máy chủ đã kết thúc. Hãy bấm Chơi để vào lại.", nullptr},
        {99, nullptr, "Sẵn sàng vào game."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        seen->window.clear();
        seen->tasks.clear();
        auto view = make_view();
        view->stage = st::Paused{};  // a check would replace it; only reason 3 may start one
        view->game_notice = "old";
        deliver(*view, ev::GameExited{c.reason, 0});
        // Only reason 3 queues a recovery, and the update check begins after it finishes.
        EXPECT_EQ(finish_recoveries(*view), c.reason == 3 ? 1u : 0u);  // the check starts once recovered
        EXPECT_EQ(seen->window, std::vector<std::string>{"show"});
        if (c.notice != nullptr) {
            EXPECT_EQ(view->game_notice, c.notice);
            // For reason 3 the status belongs to the check that started, so only the notice is
            // compared.
            if (c.reason != 3) {
                EXPECT_EQ(view->status, c.notice);
            }
        } else {
            EXPECT_FALSE(view->game_notice);
            EXPECT_EQ(view->status, c.status);
        }
        EXPECT_EQ(seen->tasks.size(), c.reason == 3 ? 1u : 0u);
        // A Paused stage survives every reason except 3, which a check replaces.
        EXPECT_EQ(stage_name(view->stage), c.reason == 3 ? "CheckingUpdates" : "Paused");
    }

    // Reason 3 starts no check while one runs, nor without a trust root or an update address.
    const std::vector<std::pair<const char*, std::function<void(LauncherView&)>>> no_check = {
        {"checking", [](LauncherView& v) { v.stage = st::CheckingUpdates{}; }},
        {"updating", [](LauncherView& v) { v.stage = st::Updating{}; }},
        {"no trust root", [](LauncherView& v) { v.embedded_root.reset(); }},
        {"no update address", [](LauncherView& v) { v.settings.mirror_urls.clear(); }},
    };
    for (const auto& [name, change] : no_check) {
        SCOPED_TRACE(name);
        seen->tasks.clear();
        auto view = make_view();
        change(*view);
        const LauncherStage before = view->stage;
        // The stage is compared against a copy taken before delivery, so every blocked case must
        // leave it unchanged.
        deliver(*view, ev::GameExited{3, 20});
        EXPECT_TRUE(seen->tasks.empty());
        EXPECT_EQ(view->stage, before);
        EXPECT_EQ(view->status, "Trò chơi có bản cập nhật mới. Hãy cập nhật trước khi vào lại.");
    }
}

TEST_F(EventPump, SelfUpdateReadyRecoversReloadsAndGoesOn) {
    struct Case {
        const char* name;
        bool broken_journal;
        bool embedded_root;
        bool mirrors;
        bool client_installed;
        std::string_view stage;
        const char* status;  // null: the check's own
        bool check_started;
    };
    // A journal that doesn't parse fails the recovery. Without an update address, what is
    // installed picks ReadyToPlay or ReadyToCheck. Without a trust root, nothing counts as
    // installed, so ReadyToCheck follows even with a client on disk.
    const std::vector<Case> cases = {
        {"recovery fails", true, true, true, true, "Failed", nullptr, false},
        {"checks possible", false, true, true, true, "CheckingUpdates", "Đang kiểm tra bản cập nhật...", true},
        {"no address, client installed", false, true, false, true, "ReadyToPlay",
         "Đã cập nhật trình khởi chạy. Sẵn sàng vào game.", false},
        {"no address, no client", false, true, false, false, "ReadyToCheck",
         "Đã cập nhật trình khởi chạy. Sẵn sàng kiểm tra bản cập nhật.", false},
        {"no trust root: nothing counts as installed", false, false, true, true, "ReadyToCheck",
         "Đã cập nhật trình khởi chạy. Sẵn sàng kiểm tra bản cập nhật.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen->tasks.clear();
        // Journal and active state are removed before each case, so no case sees files an earlier
        // case left.
        fs::remove(transaction_journal_path(root()));
        fs::remove(active_state_path(root()));
        write_active_state(installed_with({c.client_installed ? "client" : "data-shared"}, "1.5"));
        if (c.broken_journal) launcher_test::write_file(transaction_journal_path(root()), "{ not json");

        auto in = init();
        in.finishing_self_update = true;
        // The view starts without a lock; the lock comes with the SelfUpdateReady event.
        in.instance_lock = nullptr;
        if (!c.embedded_root) in.embedded_root.reset();
        if (!c.mirrors) in.settings.mirror_urls.clear();
        auto view = make_view(std::move(in));
        deliver(*view, ev::SelfUpdateReady{take_lock()});
        // The stage stays FinishingSelfUpdate until the queued recovery has been finished by hand.
        EXPECT_EQ(stage_name(view->stage), "FinishingSelfUpdate") << "finishing until the recovery reports back";
        EXPECT_EQ(finish_recoveries(*view), 1u);

        // The lock carried by the event ends up in the view.
        EXPECT_EQ(view->instance_lock, take_lock());
        EXPECT_EQ(stage_name(view->stage), c.stage);
        EXPECT_EQ(view->recovery_failed, c.broken_journal);
        EXPECT_EQ(seen->tasks.size(), c.check_started ? 1u : 0u);
        if (c.broken_journal) {
            // A failed recovery uses category Other, shows its message as the status, keeps
            // non-empty details and leaves nothing installed.
            const auto& failed = std::get<st::Failed>(view->stage);
            EXPECT_EQ(view->status, failed.message);
            EXPECT_EQ(failed.category, ErrorCategory::Other);
            EXPECT_FALSE(failed.details.empty());
            EXPECT_FALSE(view->installed);
        } else {
            EXPECT_EQ(view->status, c.status);
            EXPECT_EQ(view->installed.has_value(), c.embedded_root);
        }
    }
}

TEST_F(EventPump, LauncherSelfUpdateEvents) {
    auto view = make_view();
    view->stage = st::CheckingUpdates{};
    view->progress = 0.3f;
    view->progress_detail = "x";
    // Entering the launcher update resets the bar to 0 and empties the detail.
    deliver(*view, ev::LauncherUpdating{"3.1", 3});
    EXPECT_EQ(view->stage, LauncherStage(st::UpdatingLauncher{"3.1", 3}));
    EXPECT_EQ(view->status, "Đang cập nhật trình khởi chạy lên bản 3.1...");
    EXPECT_FLOAT_EQ(view->progress, 0.0f);
    EXPECT_TRUE(view->progress_detail.empty());

    // Falling back keeps the notice and the version that failed, and starts no new check.
    deliver(*view, ev::ContinueWithCurrentLauncher{"không cập nhật được", 3});
    EXPECT_EQ(view->stage, LauncherStage(st::CheckingUpdates{}));
    EXPECT_EQ(view->status, "Tiếp tục kiểm tra bản cập nhật trò chơi bằng trình khởi chạy hiện tại...");
    EXPECT_EQ(view->launcher_notice, "không cập nhật được");
    EXPECT_EQ(view->failed_self_update_version, 3u);
    EXPECT_TRUE(seen->tasks.empty());  // the running check goes on by itself
}

TEST_F(EventPump, EventsThatEndTheLauncherStopTheDrain) {
    for (int handoff = 0; handoff < 2; ++handoff) {
        SCOPED_TRACE(handoff ? "handoff lock failed" : "new launcher started");
        seen->window.clear();
        seen->notified = 0;
        auto view = make_view();
        // Paused follows the quitting event in the same batch; it must not be applied.
        const auto tick = handoff ? deliver(*view, ev::HandoffLockFailed{}, ev::Paused{})
                                  : deliver(*view, ev::NewLauncherStarted{}, ev::Paused{});
        EXPECT_TRUE(tick.changed);
        EXPECT_TRUE(tick.quit);
        // No redraw is requested: the launcher is ending.
        EXPECT_EQ(seen->notified, 0);
        EXPECT_EQ(view->stage, LauncherStage(st::ReadyToCheck{}));  // Paused never applied
        const std::vector<std::string> window =
            handoff ? std::vector<std::string>{"focus-other", "quit"} : std::vector<std::string>{"quit"};
        // A failed handoff focuses the other launcher before quitting.
        EXPECT_EQ(seen->window, window);
        // The new launcher needs the install root; a failed handoff leaves the lock alone.
        EXPECT_EQ(view->instance_lock == nullptr, !handoff);
    }
}

TEST_F(EventPump, OpenUrlAndSiteConfigurationEvents) {
    auto view = make_view();
    // OpenUrl turns into a window command. SiteConfigFailed adds no window command, yet the tick
    // still counts as changed.
    const auto tick = deliver(*view, ev::OpenUrl{"https://accounts.example/auth"}, ev::SiteConfigFailed{});
    EXPECT_TRUE(tick.changed);
    EXPECT_EQ(seen->window, std::vector<std::string>{"open https://accounts.example/auth"});
}

TEST_F(EventPump, TicketFailureIsShownOnceOnTheCardAndInTheStatus) {
    auto in = init();
    in.account = ready_card(true);
    auto view = make_view(std::move(in));
    // Takes the account form as a request would, and its second part is handed back inside the
    // result.
    auto taken = take_form_for_request(view->account);
    ASSERT_TRUE(taken);
    ScopedLogCapture logs;
    deliver(*view, ev::AccountResult{{AccountOutcome{AccountOutcome::Ticket{std::unexpected(AccountError(AccountError::AuthFailed{}))}},
                                      std::move(taken->second)}});
    const std::string text = "Tài khoản hoặc mật khẩu không đúng. Hãy đăng nhập lại.";
    // The same text goes on the card, flagged as an error, and into the status.
    EXPECT_EQ(view->account.notice, text);
    EXPECT_TRUE(view->account.notice_is_error);
    EXPECT_EQ(view->status, text);
    EXPECT_FALSE(view->account.signed_in());  // the store came back signed out
    EXPECT_TRUE(std::holds_alternative<client_slot::Ready>(view->account.slot));
    const auto records = logs.records_of("launcher_ui::view::account");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Warn);
    EXPECT_EQ(records[0].message, "ticket: AuthFailed");
    // A failed ticket starts no game.
    EXPECT_TRUE(seen->monitors.empty());
}

TEST_F(EventPump, TicketEntersTheGame) {
    auto in = init();
    in.account = ready_card(true);
    in.installed = startable_client();
    // The view must be ReadyToPlay with a startable client installed before the ticket arrives, so
    // that the ticket can enter the game.
    auto view = make_view(std::move(in));
    view->stage = st::ReadyToPlay{};
    auto taken = take_form_for_request(view->account);
    ASSERT_TRUE(taken);
    deliver(*view, ev::AccountResult{{AccountOutcome{AccountOutcome::Ticket{ticket_for("alice")}},
                                      std::move(taken->second)}});
    EXPECT_EQ(view->status, "Đang vào game... Chúc đại hiệp chơi vui!");
    ASSERT_EQ(seen->monitors.size(), 1u);
    // Waits for the started game process; it has to exit successfully.
    auto exit = seen->monitors[0].child.wait();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->success());
    const auto report = launcher_test::read_file(report_path());
    // The process's report file shows that it got the ticket for alice and the site URL variable.
    EXPECT_NE(report.find("ticket ok alice\n"), std::string::npos) << report;
    EXPECT_NE(report.find("ZOKA_SITE_URL https://site.invalid\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace launcher_view_test
