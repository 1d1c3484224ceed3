// The desktop's top-level windows as the launcher sees them: each window's handle, owning
// process and title, and a way to restore a window and bring it to the front.
//
// One back end per windowing system: X11 (through xcb, with the EWMH properties a window
// manager keeps), Windows (the Win32 window list); elsewhere a desktop with no windows. Matching rules live above this layer
// (app/window_search) so that they are tested with a fake list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace launcher_ui::platform {

using WindowHandle = std::uint64_t;

struct TopLevelWindow {
    WindowHandle handle = 0;
    std::uint32_t process_id = 0;  // 0 when the owner is unknown
    std::u16string title;          // UTF-16, empty when the window has none or it cannot be read
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // Visits the top-level windows, frontmost first where the system says, until `visit`
    // returns false.
    virtual void enumerate_windows(const std::function<bool(const TopLevelWindow&)>& visit) = 0;
    // Restores the window when it is minimised or hidden and makes it the active, frontmost
    // window. Failures are not reported (the caller has nothing better to do).
    virtual void restore_and_raise(WindowHandle window) = 0;
};

// Whether this process has a desktop to show a window on: on X11 a display or a Wayland
// session named in the environment; desktops without a back end always have one.
bool display_available();

// Whether the first text this process draws waits long for the system's font set-up, so that
// drawing one on another thread while the native window is being made shortens the first
// paint: on Windows (about 100 ms under Wine); not with fontconfig, whose set-up takes a few
// milliseconds, where a second thread only contends with the first paint.
bool font_setup_is_slow();

// Whether the first paint is faster with Qt's thread pool held to one thread: on Windows, where
// each new thread is announced to every library loaded (a few milliseconds each under Wine) and
// the first paint's fills would make one per core; not with xcb, where those fills gain more
// from running in parallel than the threads cost.
bool first_paint_wants_one_pool_thread();

// The windowing system this process can reach; when none can be reached, one without windows.
std::unique_ptr<WindowSystem> open_window_system();

// A desktop without windows: nothing is found, nothing is raised.
std::unique_ptr<WindowSystem> no_window_system();

}  // namespace launcher_ui::platform
