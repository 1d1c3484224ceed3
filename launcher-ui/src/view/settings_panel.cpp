#include "view/settings_panel.hpp"

#include <utility>

namespace launcher_ui {

void open_settings_panel(LauncherView& view) {
    view.settings_backup = view.settings;
    view.settings_open = true;
}

void close_settings_panel(LauncherView& view) {
    if (view.settings_backup) {
        view.settings = std::move(*view.settings_backup);
        view.settings_backup.reset();
    }
    view.settings_open = false;
}

}  // namespace launcher_ui
