/*
 * Finds and raises the launcher window by exact title. `focus_existing_launcher_window` fills a
 * `WindowSearch` and enumerates the desktop with `find_window_by_title`, which stops at the first
 * match.
 */
#include "app/window_search.hpp"

#include "app/utf16.hpp"
#include "platform/fs.hpp"

namespace launcher_ui {

bool find_window_by_title(const platform::TopLevelWindow& window, WindowSearch& search) {
    if (window.process_id == 0) return true;
    // With `own_process` true only this process's windows pass; with false only other processes'
    // windows.
    if ((window.process_id == search.process_id) != search.own_process) return true;
    // An empty title never matches, so an empty searched title finds nothing.
    if (window.title.empty() || window.title != search.title) return true;
    search.found = window.handle;
    // False stops the enumeration at the first match.
    return false;
}

bool focus_existing_launcher_window(platform::WindowSystem& desktop, std::uint32_t process_id, bool own_process) {
    // A title that fails to convert becomes empty and so matches no window.
    WindowSearch search{utf16_from_utf8(kLauncherWindowTitle).value_or(std::u16string{}), process_id, own_process, {}};
    desktop.enumerate_windows([&](const platform::TopLevelWindow& window) { return find_window_by_title(window, search); });
    if (!search.found) return false;
    desktop.restore_and_raise(*search.found);
    return true;
}

bool focus_existing_launcher_window(bool own_process) {
    auto desktop = platform::open_window_system();
    return focus_existing_launcher_window(*desktop, launcher_core::platform::current_process_id(), own_process);
}

}  // namespace launcher_ui
