// Systems without a native side for the launcher window: the Qt layer shapes the window with a
// mask and shows its own message box; icons come from the desktop's own files.
#include "platform/native_window.hpp"

namespace launcher_ui::platform {

bool applies_window_regions() { return false; }

RegionOutcome set_window_region(NativeWindow, std::span<const std::uint8_t>) { return RegionOutcome::NotSupported; }

std::vector<std::string> set_window_icon(NativeWindow) { return {}; }

void allow_minimize_from_taskbar(NativeWindow) {}

bool show_information_box(std::string_view, std::string_view) { return false; }

}  // namespace launcher_ui::platform
