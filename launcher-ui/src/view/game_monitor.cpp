/*
 * Watches one game client on a detached thread and reports how it ended with a single UI event.
 * The starter builds the real dependencies once and shares them across every session. Each session
 * moves into its own thread, which waits for the child and maps the exit code. A known code is
 * reported at once. Any other code is handled as a crash: the thread sleeps, sweeps crash bundles
 * and reports whether a crash report got out.
 */
#include "view/game_monitor.hpp"

#include "crash_report/bundles.hpp"
#include "log.hpp"
#include "platform/thread.hpp"

#include <memory>
#include <thread>
#include <utility>

namespace launcher_ui {

using namespace launcher_core;

namespace {
constexpr LogTarget kLog("launcher_ui::view::game");
}  // namespace

std::optional<std::uint32_t> game_exit_reason(std::uint32_t exit_code) {
    switch (exit_code) {
    case 0: return 2;
    case 20: return 3;
    case 21: return 4;
    case 22: return 5;
    case 23: return 6;
    case 24: return 7;
    // Every other code is a crash here: 1 to 19, codes above 24, and signal deaths read as 128 +
    // N.
    default: return std::nullopt;
    }
}

GameMonitorDeps real_game_monitor_deps(CrashUploadSettings settings) {
    GameMonitorDeps deps;
    deps.wait = [](platform::ChildProcess& child) { return child.wait(); };
    deps.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    deps.sweep = [settings = std::move(settings)](runtime::Runtime* runtime, const std::filesystem::path& root) {
        // Without a runtime nothing can be uploaded now; the bundles stay for the next sweep.
        if (!runtime) return CrashSweepSummary{};
        return runtime->block_on(sweep_crash_reports(root, settings));
    };
    deps.sent_since = [](const std::filesystem::path& root, std::chrono::system_clock::time_point since) {
        return crash_report_sent_since(root, since);
    };
    return deps;
}

void game_session_thread(GameSession session, const GameMonitorDeps& deps) {
    auto status = deps.wait(session.child);
    if (!status) {
        kLog.warn("waiting for the game client failed", {log_field("error", status.error().message())});
        return;
    }
    const std::uint32_t code = status->code();  // a death by signal N reads as 128 + N: a crash
    if (auto reason = game_exit_reason(code)) {
        kLog.info("game client exited", {log_field("exit_code", code)});
        (void)session.sender.send(ui_event::GameExited{*reason, code});
        return;
    }
    kLog.info("game client crashed; looking for crash reports", {log_field("exit_code", code)});
    // The 3 s settle time is converted to 3000 ms for the sleep seam.
    deps.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kCrashSettleTime));
    const CrashSweepSummary summary = deps.sweep(session.runtime.get(), session.cwd);
    // Sent is true when this sweep uploaded at least one bundle. Otherwise it falls back to the
    // sent_since check for this cwd since launch. A sweep with uploaded 0, and nothing recorded
    // since launch, reports false.
    const bool sent = summary.uploaded != 0 || deps.sent_since(session.cwd, session.launched_at);
    (void)session.sender.send(ui_event::CrashReportStatus{sent});
}

GameMonitorStarter game_monitor_starter(CrashUploadSettings settings) {
    auto deps = std::make_shared<const GameMonitorDeps>(real_game_monitor_deps(std::move(settings)));
    return [deps](GameSession session) {
        // The session is boxed so the thread callable copies only pointers. The session itself is
        // moved out once, when the thread body runs.
        auto owned = std::make_shared<GameSession>(std::move(session));
        return platform::start_detached_thread(kGameMonitorStackSize,
                                               [deps, owned] { game_session_thread(std::move(*owned), *deps); });
    };
}

}  // namespace launcher_ui
