// The operations that start the main flow (update check, update or repair, play) and the small
// queries the buttons ask. Each runs on the GUI thread, decides from the view's state whether
// it may run, changes the stage and texts at once and hands the lengthy work to a task or to the
// game monitor thread; results come back through the event pump.
//
// The refusals are silent (the buttons are disabled in those states): broken settings, a
// launcher self-update under way, no instance lock, and, for the operations that touch the
// install root, a check or an update still running.
#pragma once

#include "account/ticket.hpp"
#include "launch/plan.hpp"
#include "skin/button_kind.hpp"
#include "view/launcher_view.hpp"

#include <cstdint>
#include <optional>

namespace launcher_ui {

// Hands the recovery of an unfinished transaction to a task (`start_recovery`); once it is
// done, `check_for_updates` follows, or the recovery's failure is shown.
void start_update_check(LauncherView& view);

// Right after a recovery: starts `update_check_task`; without a trust root or an update address,
// says why (or lets an installed classic client be played).
void check_for_updates(LauncherView& view);

// Starts `update_game_task` with a fresh pause flag; `repair` checks every installed file.
// Without a trust root it behaves as `start_update_check`.
void start_update(LauncherView& view, bool repair);

// Refuses early through `prepare_launch`, then asks the website for a game ticket; the game is
// entered when the ticket comes back.
void start_play(LauncherView& view);

// The launch plan of the installed classic client, with the website's address; none (the
// reason shown through the stage, never the status) when it cannot be prepared.
std::optional<launcher_core::LaunchPlan> prepare_launch(LauncherView& view);

// Starts the game client with its ticket and its monitor thread.
void enter_game(LauncherView& view, const launcher_core::LaunchPlan& plan, const launcher_core::LaunchTicket& ticket);

// Whether the Start button acts.
bool can_start(const LauncherView& view);
// A busy stage, a recovery running, no instance lock, or an account request running.
bool start_blocked(const LauncherView& view);
// Whether a side button (TopUp, Repair, Register, Settings, Exit) acts; any other kind: false.
bool side_button_enabled(const LauncherView& view, ButtonKind kind);
// 0 normal, 1 hover, 2 pressed, 3 disabled.
std::uint8_t button_visual_state(const LauncherView& view, ButtonKind kind, bool enabled);
// The installed state lists the classic client's component "client" (exact bytes).
bool has_client_component(const LauncherView& view);
// An update check can run: the launcher has a trust root and at least one update address.
bool checks_possible(const LauncherView& view);

// A recovery, a check or an update is running. A second task recovering or applying on the
// same install root could break the first one's transaction; the buttons never get here, but a
// stage can be left behind a running task when a settings save fails.
bool root_task_running(const LauncherView& view);

// The `Failed` stage showing `error`: its user text, its details and its category.
launcher_stage::Failed failed_stage(const launcher_core::CoreError& error);

}  // namespace launcher_ui
