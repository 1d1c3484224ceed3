// Desktops without a back end: no window is ever found.
#include "platform/window_system.hpp"

namespace launcher_ui::platform {

bool display_available() { return true; }

std::unique_ptr<WindowSystem> open_window_system() { return no_window_system(); }

}  // namespace launcher_ui::platform
