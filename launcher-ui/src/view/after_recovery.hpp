// Recovery of an unfinished transaction, as the view asks for it: handed to a task on the
// runtime together with the reading of the installed state (file work never runs on the GUI
// thread), and, when the outcome arrives through the event pump, shown or followed by what
// asked for it. While it runs the view counts as busy on the install root, so nothing else
// recovers, checks or applies meanwhile.
#pragma once

#include "tasks/ui_event.hpp"
#include "view/launcher_view.hpp"

namespace launcher_ui {

// Starts the recovery task under the view's lock guard (none: nothing is recovered), asking for
// the installed state as `then` needs it, and marks the view `recovering`.
void start_recovery(LauncherView& view, ui_event::AfterRecovery then);

// The outcome. A failure sets `recovery_failed`, puts the error's user text into the status and
// shows the `Failed` stage. On success `recovery_failed` is cleared and the installed state
// read again is taken (for an update check only after an earlier failure). Then the view goes
// on: the start case; the update check; after a self-update `ReadyToCheck` and the check, or
// why none is possible; after a settings reset `ReadyToCheck` and its status.
void apply_recovered(LauncherView& view, ui_event::Recovered& event);

}  // namespace launcher_ui
