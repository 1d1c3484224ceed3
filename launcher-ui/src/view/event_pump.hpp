// The event pump: the one consumer of the worker-to-UI channel. The application calls
// `pump_tick` every 80 ms on the GUI thread; each tick applies every queued event in arrival
// order and asks for one redraw for the whole batch.
#pragma once

#include "tasks/ui_event.hpp"
#include "view/launcher_view.hpp"

namespace launcher_ui {

struct PumpTick {
    bool changed = false;  // at least one event was applied
    bool quit = false;     // the launcher must end: stop ticking
};

// Drains the queue without blocking and applies each event. HandoffLockFailed and
// NewLauncherStarted end the drain at once (events behind them stay unapplied) and ask the
// application to quit. Refreshes the download speed. Notifies the view once when something
// changed (an event, or the speed shown) and it is not quitting.
PumpTick pump_tick(LauncherView& view);

// While the download runs, shows the speed bytes arrive at now in the detail; true when the
// detail changed. `pump_tick` calls it at every tick, so the speed falls even when no report comes.
bool refresh_download_speed(LauncherView& view);

// Applies one event to the view; true when the launcher must quit.
bool apply_event(LauncherView& view, UiEvent event);

// Brings this launcher's window back to the front.
void show_launcher_window(const LauncherView& view);

}  // namespace launcher_ui
