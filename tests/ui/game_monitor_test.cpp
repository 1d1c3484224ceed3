// The game monitor: which exit codes are normal ends, what a crash exit waits for and sends, and
// that a gone view or a failed wait never stops the thread.
#include "support/temp_dir.hpp"
#include "tasks/channel.hpp"
#include "view/game_monitor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace launcher_core;
using namespace launcher_ui;
namespace ev = launcher_ui::ui_event;
using platform::ExitStatus;
using Clock = std::chrono::system_clock;

// A real child to own; the fake wait decides how it "ended".
platform::ChildProcess placeholder_child() {
    // The spawn needs a real process only so that GameSession has a child to own; the fake wait
    // decides how it ended. Failure throws because this helper runs outside the test assertion
    // macros.
    platform::SpawnRequest request;
    request.program = "/bin/true";
    request.stdin_mode = platform::StdStream::Null;
    auto child = platform::ChildProcess::spawn(request);
    if (!child) throw std::runtime_error("cannot start /bin/true: " + child.error().message());
    return std::move(*child);
}

// Records what the monitor asked of its dependencies.
struct FakeWorld {
    // Returned as-is by the fake wait; it defaults to a default-constructed ExitStatus, and tests
    // set a code, a signal or an error.
    std::expected<ExitStatus, std::error_code> exit = ExitStatus{};
    CrashSweepSummary summary;
    bool sent_marker = false;

    // Every call the monitor makes to sleep, sweep and sent_since is appended here, so tests can
    // check counts, arguments and order.
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<fs::path> sweep_roots;
    std::vector<Clock::time_point> sent_since_asked;
    // Set by the sweep to whether any sleep had already been recorded, which proves the wait came
    // before the sweep.
    bool slept_before_sweep = false;

    // The lambdas capture `this`, so the FakeWorld must outlive every use of the returned deps.
    GameMonitorDeps deps() {
        GameMonitorDeps d;
        d.wait = [this](platform::ChildProcess&) { return exit; };
        d.sleep = [this](std::chrono::milliseconds duration) { sleeps.push_back(duration); };
        d.sweep = [this](runtime::Runtime*, const fs::path& root) {
            slept_before_sweep = !sleeps.empty();
            sweep_roots.push_back(root);
            return summary;
        };
        d.sent_since = [this](const fs::path&, Clock::time_point since) {
            sent_since_asked.push_back(since);
            return sent_marker;
        };
        return d;
    }
};

struct MonitorRun {
    std::optional<UiEvent> event;
    bool more_events = false;
};

// Runs game_session_thread on the calling thread with the fake deps. It then keeps the first event
// sent and records only whether a second one followed.
MonitorRun run_monitor(FakeWorld& world, const fs::path& cwd, Clock::time_point launched_at) {
    auto [sender, receiver] = make_channel<UiEvent>();
    GameSession session{placeholder_child(), sender, cwd, nullptr, launched_at};
    game_session_thread(std::move(session), world.deps());
    MonitorRun run;
    run.event = receiver.try_receive();
    run.more_events = receiver.try_receive().has_value();
    return run;
}

// Exit codes 0 and 20 to 24 end the game normally. The reason is the code's index plus 2, for
// example code 23 at index 4 gives reason 6.
TEST(GameMonitor, KnownExitCodesEndTheGameWithTheirReason) {
    const std::uint32_t codes[] = {0, 20, 21, 22, 23, 24};
    for (std::uint32_t i = 0; i < std::size(codes); ++i) {
        SCOPED_TRACE(codes[i]);
        FakeWorld world;
        world.exit = ExitStatus{ExitStatus::Kind::Code, codes[i]};
        const MonitorRun run = run_monitor(world, "/game/client", Clock::now());
        ASSERT_TRUE(run.event);
        const auto* exited = std::get_if<ev::GameExited>(&*run.event);
        ASSERT_TRUE(exited);
        // i is the index in `codes`, not the code: 0 maps to reason 2 and 24 maps to reason 7.
        EXPECT_EQ(exited->reason, i + 2);
        EXPECT_EQ(exited->exit_code, codes[i]);
        EXPECT_FALSE(run.more_events);
        EXPECT_TRUE(world.sleeps.empty());  // no crash path, 23 included
        EXPECT_TRUE(world.sweep_roots.empty());
    }
}

// Any other exit takes the crash path: one sleep of at least 3 s, a sweep of the working folder,
// then one CrashReportStatus event. Its `sent` is true when the sweep uploaded something, or else
// when a sent marker exists since launch.
TEST(GameMonitor, ACrashWaitsSweepsTheClientFolderAndSaysWhetherTheReportWasSent) {
    struct Case {
        const char* name;
        ExitStatus exit;
        std::uint64_t uploaded;
        bool sent_marker;
        bool sent;
    };
    // Codes 19 and 25 sit just outside the normal range, and the large status and signal 11 cover
    // the other exit kinds.
    const Case cases[] = {
        {"exit 1, uploaded now", {ExitStatus::Kind::Code, 1}, 1, false, true},
        {"exit 19, nothing uploaded, no marker", {ExitStatus::Kind::Code, 19}, 0, false, false},
        {"exit 25, offline but a marker since the launch", {ExitStatus::Kind::Code, 25}, 0, true, true},
        {"an access violation status", {ExitStatus::Kind::Code, 0xC0000005u}, 2, false, true},
        {"killed by signal 11", {ExitStatus::Kind::Signal, 11}, 0, false, false},
    };
    // Launching five minutes in the past makes the check on sent_since's argument meaningful: it
    // must be exactly this launch time.
    const auto launched_at = Clock::now() - std::chrono::minutes(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        world.exit = c.exit;
        world.summary.uploaded = c.uploaded;
        world.sent_marker = c.sent_marker;
        const MonitorRun run = run_monitor(world, "/game/client", launched_at);

        ASSERT_EQ(world.sleeps.size(), 1u);
        EXPECT_GE(world.sleeps[0], std::chrono::seconds(3));
        EXPECT_TRUE(world.slept_before_sweep);
        ASSERT_EQ(world.sweep_roots.size(), 1u);
        EXPECT_EQ(world.sweep_roots[0], fs::path("/game/client"));
        // sent_since is checked only when nothing was uploaded, since an upload alone already
        // decides `sent`.
        if (c.uploaded == 0) {
            ASSERT_EQ(world.sent_since_asked.size(), 1u);
            EXPECT_EQ(world.sent_since_asked[0], launched_at);
        }
        ASSERT_TRUE(run.event);
        const auto* status = std::get_if<ev::CrashReportStatus>(&*run.event);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->sent, c.sent);
        EXPECT_FALSE(run.more_events);
    }
}

// An error from the wait must produce neither an event nor a sweep.
TEST(GameMonitor, AFailedWaitSendsNothingAndStartsNoSweep) {
    FakeWorld world;
    world.exit = std::unexpected(std::make_error_code(std::errc::no_child_process));
    const MonitorRun run = run_monitor(world, "/game/client", Clock::now());
    EXPECT_FALSE(run.event);
    EXPECT_TRUE(world.sweep_roots.empty());
}

// Closing the receiver before the thread runs must not stop the crash path; the sweep still runs
// once.
TEST(GameMonitor, ACrashAfterTheViewIsGoneStillSweeps) {
    FakeWorld world;
    world.exit = ExitStatus{ExitStatus::Kind::Code, 3};
    world.summary.uploaded = 1;
    {
        auto [sender, receiver] = make_channel<UiEvent>();
        GameSession session{placeholder_child(), sender, "/game/client", nullptr, Clock::now()};
        { auto gone = std::move(receiver); }  // the view closed
        // Sending to the closed channel has no receiver, so the only observable effect is the
        // recorded sweep.
        game_session_thread(std::move(session), world.deps());
    }
    EXPECT_EQ(world.sweep_roots.size(), 1u);
}

// The real starter: a detached thread waits for a real client and reports its end.
TEST(GameMonitor, TheRealThreadReportsTheEndOfARealClient) {
    launcher_test::TempDir temp;
    platform::SpawnRequest request;
    request.program = ZOKA_FAKE_GAME_CLIENT;
    request.stdin_mode = platform::StdStream::Null;
    // The fake client exits with 23, which the code table above maps to reason 6, and writes its
    // report into the temp dir.
    request.added_environment = {{"FAKE_CLIENT_EXIT", "23"}, {"FAKE_CLIENT_REPORT", (temp / "report.txt").string()}};
    auto child = platform::ChildProcess::spawn(request);
    ASSERT_TRUE(child) << child.error().message();
    auto [sender, receiver] = make_channel<UiEvent>();
    const auto starter = game_monitor_starter();
    // The starter detaches the thread, and its result is asserted false when the thread started.
    ASSERT_FALSE(starter(GameSession{std::move(*child), sender, temp.path(), nullptr, Clock::now()}));

    std::optional<UiEvent> event;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The detached thread reports asynchronously, so the test polls every 10 ms for up to a
    // minute.
    while (!event && std::chrono::steady_clock::now() < deadline) {
        event = receiver.try_receive();
        if (!event) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(event);
    const auto* exited = std::get_if<ev::GameExited>(&*event);
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->reason, 6u);
    EXPECT_EQ(exited->exit_code, 23u);
}

}  // namespace
