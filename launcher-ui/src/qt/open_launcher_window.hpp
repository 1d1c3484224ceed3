// The window-open step: runs once on the GUI thread when the application starts. Registers the
// fonts and the quit rule, opens the scaled launcher window with its view, and starts the
// start-up work (the event pump, the first update check, the crash sweep, one background
// thread and, for smoke tests, the quit timer).
#pragma once

#include "app/startup_context.hpp"
#include "qt/launcher_window.hpp"

#include <QApplication>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace launcher_ui {

inline constexpr std::uint64_t kSmokeExitCapMs = 5000;
inline constexpr std::chrono::milliseconds kPumpInterval{80};

struct WindowOpenOptions {
    // Registers the embedded fonts; the error text when that fails (logged, never fatal).
    std::function<std::optional<QString>()> register_fonts;
    // When the process started (the first frame's log line counts from here).
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Warms the fonts up on the runtime's blocking pool while the window is made, where the
    // system's font set-up is slow (the program only: the job may outlive a test's application).
    bool warm_up_fonts = false;
};

// How many threads of the blocking pool start with the launcher; the others start once the
// first frame is painted (or `kThreadsHeldBackAtMost` after the window opened, if it never is).
// Making a thread costs the start: about a millisecond each here, more under Wine.
inline constexpr std::size_t kBlockingThreadsBeforeFirstFrame = 2;
inline constexpr std::chrono::milliseconds kThreadsHeldBackAtMost{2000};

// Until the first frame, Qt's own thread pool (which splits fills and image conversions across
// its threads) gets one thread where making a thread per core for the first paint's fills costs
// more than they save (`first_paint_wants_one_pool_thread`). Needs the application.
void hold_back_threads_until_first_frame();

// Starts the threads held back: the runtime's blocking pool and Qt's thread pool at full size.
// Only the first call does anything to the runtime.
void release_held_back_threads(launcher_core::runtime::Runtime& runtime);

// Starts making the window's first background on the blocking pool of `runtime`, for the size
// the window takes on the primary display (nothing while one made earlier is not taken yet).
// Needs the application.
void prepare_first_frame(const std::shared_ptr<launcher_core::runtime::Runtime>& runtime);

// Opens the launcher window for `context`. Returns the window (owned by Qt: it deletes itself
// when closed); null when it could not be opened, after writing why to the standard error and
// asking the application to quit.
LauncherWindow* open_launcher_window(QApplication& app, StartupContext context, WindowOpenOptions hooks = {});

// The quit rule: quits the application when no window is left open.
void quit_when_no_windows(QApplication& app);

// Quits the application after min(ms, 5000) milliseconds, without blocking the GUI thread;
// nothing happens when the application is gone by then.
void quit_after_delay(std::uint64_t ms);

}  // namespace launcher_ui
