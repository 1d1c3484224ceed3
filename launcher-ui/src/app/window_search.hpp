// Finding the launcher's window by its title: a second launcher uses it to bring the running
// one to the front, and the launcher uses it to bring its own window back after the game.
#pragma once

#include "platform/window_system.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher_ui {

// The launcher window's title, by which a second launcher finds the running one.
inline constexpr std::string_view kLauncherWindowTitle = "Lạc Vân — Trình khởi chạy";

struct WindowSearch {
    std::u16string title;            // compared code unit for code unit
    std::uint32_t process_id = 0;    // the searching process
    bool own_process = false;        // true: only its windows; false: only other processes' windows
    std::optional<platform::WindowHandle> found;
};

// Looks at one window: stores it in `search` and returns false (stop) when it matches; returns
// true (go on) otherwise. A window of an unknown process, an empty title or a title that is not
// exactly the searched one never matches; visibility plays no part.
bool find_window_by_title(const platform::TopLevelWindow& window, WindowSearch& search);

// Searches the desktop for the launcher window (of this process or of another one, as
// `own_process` says), restores it and brings it to the front. True when one was found.
bool focus_existing_launcher_window(bool own_process);
bool focus_existing_launcher_window(platform::WindowSystem& desktop, std::uint32_t process_id, bool own_process);

}  // namespace launcher_ui
