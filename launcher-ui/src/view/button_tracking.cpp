/*
 * Keeps `hovered_button` and `pressed_button`, each naming at most one button. Every function
 * returns early when the state would not change, so `notify` runs only on a real change.
 */
#include "view/button_tracking.hpp"

namespace launcher_ui {
void button_pointer_entered(LauncherView& view, ButtonKind kind) {
    if (view.hovered_button == kind) return;
    view.hovered_button = kind;
    notify(view);
}

void button_pointer_left(LauncherView& view, ButtonKind kind) {
    if (view.hovered_button != kind) return;
    view.hovered_button.reset();
    notify(view);
}

void button_pressed(LauncherView& view, ButtonKind kind) {
    if (view.pressed_button == kind) return;
    view.pressed_button = kind;
    notify(view);
}

void button_released(LauncherView& view, ButtonKind kind) {
    if (view.pressed_button != kind) return;
    view.pressed_button.reset();
    notify(view);
}

}  // namespace launcher_ui
