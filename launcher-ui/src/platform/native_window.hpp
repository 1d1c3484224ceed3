// What the launcher asks of the system for its own window, through the window's native handle
// (a window handle on Windows): the outline as a window region, the program's icon, minimising
// from the taskbar, and the information box shown before any window exists.
//
// On Windows each is the system's own call. Elsewhere the Qt layer does what it can itself (the
// outline becomes a widget mask, the box a Qt message box): these report that nothing was done.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_ui::platform {

// A top-level window of this process, as the GUI framework hands it out (Qt's `winId`).
using NativeWindow = std::uintptr_t;

// Whether the window outline is applied here as a region from the region data (Windows).
bool applies_window_regions();

enum class RegionOutcome {
    Applied,        // the system owns the region now
    CreateFailed,   // the region could not be made from the data
    ApplyFailed,    // the window refused it; the region was deleted
    NotSupported,   // no window regions on this platform
};

// Makes a region from `region_data` (the Windows region-data layout: header and rectangles) and
// sets it as the window's outline, redrawing the window.
RegionOutcome set_window_region(NativeWindow window, std::span<const std::uint8_t> region_data);

// Gives the window the program's icon (resource 1) at the system's big and small icon sizes.
// Returns the warning of each step that failed, in order; nothing where the platform has none.
std::vector<std::string> set_window_icon(NativeWindow window);

// Lets the taskbar minimise and restore a window that has no title bar of its own.
void allow_minimize_from_taskbar(NativeWindow window);

// Shows a modal information box with no owner window and waits until it is dismissed. False
// when the platform has no such box of its own (the caller then shows one through Qt).
bool show_information_box(std::string_view title_utf8, std::string_view text_utf8);

}  // namespace launcher_ui::platform
