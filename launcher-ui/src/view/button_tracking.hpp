// The pointer tracking of the skin's image buttons: which button is under the pointer and on
// which one the left button went down. The window's widget calls these as the pointer moves and
// the left button goes down and up; they never run a button's action. Each notifies the view
// when it changed something.
#pragma once

#include "skin/button_kind.hpp"
#include "view/launcher_view.hpp"

namespace launcher_ui {

// The pointer entered the button: it becomes the hovered one.
void button_pointer_entered(LauncherView& view, ButtonKind kind);
// The pointer left the button: the hover is cleared only when it is still this button's (a
// late leave never clears the button entered since).
void button_pointer_left(LauncherView& view, ButtonKind kind);
// The left button went down over the button.
void button_pressed(LauncherView& view, ButtonKind kind);
// The left button came up, over this button or elsewhere: a press on this button ends.
void button_released(LauncherView& view, ButtonKind kind);

}  // namespace launcher_ui
