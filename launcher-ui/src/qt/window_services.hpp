// The window services of the view's seams, done through Qt: the clipboard, the system
// browser, closing the launcher window and quitting the application.
#pragma once

#include "view/view_seams.hpp"

#include <QWidget>

namespace launcher_ui {

// Sets `copy_text`, `open_url`, `close_window` and `quit` of `hooks`; the window ones do
// nothing once `window` is gone.
void add_qt_window_services(WindowHooks& hooks, QWidget* window);

}  // namespace launcher_ui
