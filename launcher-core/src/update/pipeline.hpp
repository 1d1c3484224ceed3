// The update pipeline as named steps: the check of the installed game against a verified
// release, and the run that installs, updates or repairs it. The window's update tasks call
// them and turn their outcomes into events; the launcher's own update is the step of
// `update/self_update_fetch.hpp`.
//
// Each step blocks the calling worker on its file work, waits only on the metadata fetch and the
// chunk download, reports progress only to the sink it is given, and returns its outcome as a
// value. The install-root lock is the updater's guard when it holds one, else taken here.
#pragma once

#include "download/chunk_download.hpp"
#include "error.hpp"
#include "records/installed_state.hpp"
#include "settings.hpp"
#include "update/plan.hpp"
#include "update/updater.hpp"
#include "update_progress.hpp"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <optional>

namespace launcher_core {

// What the update check found: the plan from the installed game to the release, and the
// installed state it was made against.
struct GameCheck {
    UpdatePlan plan;
    std::optional<ActiveState> installed;  // none: nothing installed
};

// The check of the installed game against `release` for the edition `kind`. An unfinished
// transaction is finished or rolled back first when the install-root lock can be had (else the
// plan stands on the files as they are); then the plan is made against the installed state
// without a full check. Stores the verified-files cache when planning hashed installed files and
// the release's trust state when there is nothing to do, ignoring both stores' failures. Fails
// with planning's error, which includes the error of an installed state that cannot be read or
// is not valid (a repair run gets past an invalid one, see `run_game_update`).
Result<GameCheck> check_installed_game(const Updater& updater, const VerifiedRelease& release, ClientKind kind,
                                       const ProgressSink& progress);

// One install, update or repair run.
struct GameRun {
    std::optional<VerifiedRelease> release;  // of the last check; none: fetched and verified again
    ClientKind kind = ClientKind::client;
    bool repair = false;          // hash every installed file, then repair the client's caches
    PauseFlag pause_flag;         // raised by the player to pause the download; null: none
    ProgressSink progress;
};

// The run: the release, the install-root lock, recovery of an unfinished transaction and removal
// of stale transaction folders, the plan, a free-space check for the download and the writes,
// the chunk download, a free-space check for the writes, assembly into a new transaction's
// staging folder, the journaled apply and, in a repair run, the repair of the game client's
// caches. Returns the installed state after the apply. Must run as a task of a
// `runtime::Runtime`. An installed state that cannot be read fails the run with its read error.
// One that was read but is not a valid state fails an update run with its parse error; a repair
// run counts it as nothing installed, keeps every file that already matches the release and
// writes a new installed state. A raised pause flag ends the download with
// `CoreError::DownloadCancelled` and nothing applied; any other failure ends the run with its
// error (an update stays applied when only the cache repair after it failed).
asio::awaitable<Result<ActiveState>> run_game_update(const Updater& updater, GameRun run);

// Removes the staging and backup folders of every transaction (their contents, staged files
// and backups, can be gigabytes). Only under the install-root lock, after recovery, when no
// transaction is pending or under way.
void remove_stale_transaction_folders(const std::filesystem::path& install_root);

}  // namespace launcher_core
