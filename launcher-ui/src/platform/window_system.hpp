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

// The windowing system this process can reach; when none can be reached, one without windows.
std::unique_ptr<WindowSystem> open_window_system();

// A desktop without windows: nothing is found, nothing is raised.
std::unique_ptr<WindowSystem> no_window_system();

}  // namespace launcher_ui::platform
