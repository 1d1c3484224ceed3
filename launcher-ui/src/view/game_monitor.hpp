// The watcher of one running game client: it waits for the client to end, turns the exit code
// into a reason the view understands and reports it with one event. After a crash it first lets
// the client finish writing its crash bundle, uploads what is pending and reports whether the
// crash reached the server.
#pragma once

#include "crash_report/sweep.hpp"
#include "view/view_seams.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

namespace launcher_ui {

// The reason the view shows for a known exit code; none for a crash exit.
//   0 → 2 (normal end), 20 → 3 (an update is out), 21 → 4 (ticket expired or no answer),
//   22 → 5 (character selection timed out), 23 → 6 (shown as a normal end), 24 → 7 (lost the server).
std::optional<std::uint32_t> game_exit_reason(std::uint32_t exit_code);

// How long the monitor leaves a crashed client's crash handler to finish its bundle.
inline constexpr std::chrono::seconds kCrashSettleTime{3};
// The monitor thread's stack.
inline constexpr std::size_t kGameMonitorStackSize = 2 * 1024 * 1024;

// What the monitor does outside itself; tests replace each one.
struct GameMonitorDeps {
    std::function<std::expected<launcher_core::platform::ExitStatus, std::error_code>(
        launcher_core::platform::ChildProcess&)>
        wait;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Runs one crash sweep rooted at `root` to completion on the session's runtime.
    std::function<launcher_core::CrashSweepSummary(launcher_core::runtime::Runtime* runtime,
                                                   const std::filesystem::path& root)>
        sweep;
    std::function<bool(const std::filesystem::path& root, std::chrono::system_clock::time_point since)> sent_since;
};

// The real ones: the child's own wait, a sleep of this thread, `sweep_crash_reports` driven with
// `block_on` (the caller is never a runtime worker), `crash_report_sent_since`.
GameMonitorDeps real_game_monitor_deps(launcher_core::CrashUploadSettings settings = {});

// The body of the monitor thread. It sends at most one event and ignores whether anyone is
// still listening; the child handle is released when it returns. A failed wait sends nothing.
void game_session_thread(GameSession session, const GameMonitorDeps& deps);

// The view's starter: each session gets its own detached thread with a 2 MiB stack.
GameMonitorStarter game_monitor_starter(launcher_core::CrashUploadSettings settings = {});

}  // namespace launcher_ui
