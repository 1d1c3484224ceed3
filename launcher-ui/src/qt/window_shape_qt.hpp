// Applies the skin's outline to the launcher window.
//
// On Windows the outline becomes the window's region, made by the system from the region-data
// bytes; elsewhere the same rectangles become the widget's mask (device pixels divided by the
// device pixel ratio). The last region data the window took is kept so tests can check it.
#pragma once

#include <QWidget>

#include <cstdint>
#include <span>
#include <vector>

namespace launcher_ui {

// Shapes `window` for `shape_scale` (design scale × device pixel ratio). A null window, or a
// table that gives no rectangle, leaves the window untouched.
void apply_window_shape(QWidget* window, float shape_scale, std::span<const std::uint8_t> table);
void apply_window_shape(QWidget* window, float shape_scale);

// The region data of the last successful `apply_window_shape` in this process (empty before).
const std::vector<std::uint8_t>& last_window_region_data();

}  // namespace launcher_ui
