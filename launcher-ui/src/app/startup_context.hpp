// What the program's entry prepares for the window: the settings file's path and contents, the
// arguments a self-installed launcher is given again, the ready-marker request and the
// asynchronous runtime, gathered in `StartupContext`.
#pragma once

#include "app/launch_options.hpp"
#include "lock.hpp"
#include "records/signed_metadata.hpp"
#include "runtime/runtime.hpp"
#include "settings.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_ui {

// The ready marker a freshly installed launcher writes once its window is open.
struct ReadyMarkerRequest {
    std::filesystem::path path;
    std::uint64_t version = 0;
};

// Everything the window-open step needs, handed over in one piece.
struct StartupContext {
    launcher_core::LauncherSettings settings;  // with the built-in mirrors, defaults after a failed load
    std::optional<std::uint64_t> self_update_version;
    std::optional<std::uint64_t> smoke_exit_ms;
    std::vector<std::string> relaunch_args;
    std::filesystem::path settings_path;
    std::optional<std::string> settings_error_text;  // English text of a failed settings load
    std::optional<launcher_core::SignedEnvelope> embedded_root;
    std::optional<ReadyMarkerRequest> ready_marker;
    std::optional<std::uint32_t> finish_self_update;  // never set after a failed settings load
    std::shared_ptr<launcher_core::runtime::Runtime> runtime;
    std::shared_ptr<launcher_core::InstanceLock> instance_lock;  // null: this process holds none
    bool staff_signin = false;
};

// A relative "--config" made absolute against `start_folder`: the self-test of a new launcher
// and the relaunched launcher run in the executable's folder and must read the same file.
void anchor_config_path(LaunchOptions& options, const std::filesystem::path& start_folder);

// "--config" when given; else "launcher.toml" beside the executable; else the relative
// "launcher.toml" (no executable path, or one without a folder).
std::filesystem::path resolve_settings_path(const LaunchOptions& options,
                                            const std::optional<std::filesystem::path>& executable);

// "--config" and its path when given, then "--staff-signin" when set.
std::vector<std::string> relaunch_args(const LaunchOptions& options);

// Present only when both the marker path and the self-update version are.
std::optional<ReadyMarkerRequest> ready_marker_request(const LaunchOptions& options);

struct LoadedSettings {
    launcher_core::LauncherSettings settings;
    std::optional<std::string> error_text;  // set when loading failed and the defaults stand in
};

// The settings file with the built-in mirrors attached; on failure the defaults with them, and
// the error's English text.
LoadedSettings load_launcher_settings(const std::filesystem::path& settings_path);

// Where the window is drawn. Off screen only when asked for: a platform named in the
// environment (`platform_named`, Qt's own choice then) or a smoke run; without either and
// without a display the launcher must not start, since nobody could see it or close it.
enum class GuiPlatform { Native, Offscreen, NoDisplay };
GuiPlatform choose_gui_platform(bool display_available, bool platform_named, bool smoke);

// How the first frame is best made on the system the launcher is built for.
#ifdef _WIN32
inline constexpr bool kBuiltForWindows = true;
#else
inline constexpr bool kBuiltForWindows = false;
#endif

// Whether the first text this process draws waits long for the system's font set-up, so that
// drawing one on another thread while the native window is being made shortens the first
// paint: on Windows, whose font set-up is long; not with fontconfig, whose set-up is short and
// where a second thread only contends with the first paint.
constexpr bool font_setup_is_slow() { return kBuiltForWindows; }

// Whether the first paint is faster with Qt's thread pool held to one thread: on Windows, where
// a new thread is costly (each one is announced to every library loaded) and the first paint's
// fills would start one per core; not with X11, where those fills gain more from running in
// parallel than the threads cost.
constexpr bool first_paint_wants_one_pool_thread() { return kBuiltForWindows; }

// What a launcher started without a display says on standard error before it ends with 1.
inline constexpr std::string_view kNoDisplayText =
    "no display to show the launcher window on (DISPLAY and WAYLAND_DISPLAY are empty); start it on a desktop, "
    "or name a platform in QT_QPA_PLATFORM";

// The asynchronous runtime: two scheduler threads with I/O and timers, and the blocking pool, of
// which only `blocking_threads_at_start` threads start at once when it is given (the others at
// `Runtime::start_all_blocking_threads`). Failure: the system's text of why a thread could not
// be made.
std::expected<std::shared_ptr<launcher_core::runtime::Runtime>, std::string> build_runtime(
    std::optional<std::size_t> blocking_threads_at_start = std::nullopt);

}  // namespace launcher_ui
