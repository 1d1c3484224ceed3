// Opening and closing the settings panel of the main card. The panel edits the view's settings
// in place; closing it without saving puts back the copy taken when it opened.
#pragma once

#include "view/launcher_view.hpp"

namespace launcher_ui {

// Keeps a copy of the settings (replacing an older one) and shows the panel.
void open_settings_panel(LauncherView& view);

// Puts the copy taken at opening back in place of the settings, when there is one, and hides
// the panel.
void close_settings_panel(LauncherView& view);

}  // namespace launcher_ui
