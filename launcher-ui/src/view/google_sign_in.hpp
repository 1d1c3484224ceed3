// The account card's two Google operations: start a sign-in through the system browser, and ask
// a waiting one to stop. Both run on the GUI thread; neither asks for a redraw itself.
#pragma once

#include "view/launcher_view.hpp"

namespace launcher_ui {

// Refuses with an error notice in register mode without the terms agreed, or when the site
// offers no Google client id; does nothing while another account request holds the client.
// Otherwise takes the client and the store, keeps the new attempt's cancel flag on the card,
// shows that the browser is awaited and spawns the sign-in task.
void start_google_sign_in(LauncherView& view);

// Raises the cancel flag of the waiting sign-in, if there is one, and says so in the notice. The
// flag stays on the card until the attempt's result comes back.
void cancel_google_sign_in(LauncherView& view);

}  // namespace launcher_ui
