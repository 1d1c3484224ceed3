// The skin's image buttons as elements of the render tree.
#pragma once

#include "qt/render_tree.hpp"
#include "skin/button_kind.hpp"
#include "view/launcher_view.hpp"

#include <QRectF>

namespace launcher_ui {

// The base element of an image button at `rect`: the kind's id, the pointing hand when enabled
// (a disabled button keeps the default cursor), and the pointer tracking of the window's
// widget. Tracking runs for disabled buttons too. The caller sets the image and the click.
Element& skin_button(RenderTree& tree, ButtonKind kind, bool enabled, const QRectF& rect);

// A complete window control (Minimize or Close) at its design rectangle times `s`: always
// enabled, marked as the platform's minimise or close area, showing the image of its state,
// with its click.
void window_control_button(RenderTree& tree, ButtonKind kind, double s, const LauncherView& view);

}  // namespace launcher_ui
