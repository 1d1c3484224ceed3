// Render of the main window: fills the render tree from the view at window scale `s` (the
// window's width in logical pixels divided by 1024). Reads the view and never changes it; every
// position is a design rectangle or a design length times `s`, except the one-pixel borders.
#pragma once

#include "qt/render_tree.hpp"
#include "qt/text_cache.hpp"
#include "view/launcher_view.hpp"

#include <QSizeF>

namespace launcher_ui {

inline constexpr double kDesignWidth = 1024.0;
inline constexpr double kDesignHeight = 768.0;

// `window`: the window's size in logical pixels (the background covers it).
void render_main_window(const LauncherView& view, QSizeF window, double s, TextCache& texts, RenderTree& tree);

}  // namespace launcher_ui
