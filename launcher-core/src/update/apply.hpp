// The apply transaction: makes a planned and assembled update current in the install root so
// that a crash or power loss at any moment leaves either the old release or the new one.
//
// Order on disk: the journal (state/transaction.json, not committed) before the first file
// changes; each replaced or deleted file moved into state/backup/<txn>, each staged file moved
// into place, a replaced file's backup durable before the new file takes its name, and every
// move durable before the junctions (one sync per folder); the component junctions; the commit
// marker (the journal again, committed, with the new active.json and trust_state.json inside);
// then the two state files, the verified-files cache and the clean-up. Before the commit marker a
// failure undoes every op; after it the transaction counts as done, and what is left unfinished
// is completed by `recover_pending_transaction`.
#pragma once

#include "error.hpp"
#include "records/installed_state.hpp"
#include "records/journal.hpp"
#include "records/signed_metadata.hpp"
#include "update/apply_crash_hook.hpp"
#include "update/plan.hpp"
#include "update_progress.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace launcher_core {

// The journal's ops for a plan: one write per planned file (in plan order, staged under its own
// path, `had_original` from the plan), then one deletion per path of the delete list.
std::vector<ApplyOp> apply_ops_for(const UpdatePlan& plan);

// Applies the files staged under staging/<txn_id>/files for `plan`, then stores the new
// installed state and `trust_state`. `installed` is the state read from active.json before.
// Reports UpdatePhase::Installing once per op. Returns the new installed state.
// Failures, nothing changed: CoreError::InvalidPath for a bad id; CoreError::InvalidManifest
// when a cross-version plan leaves out an installed component the release still has;
// CoreError::IoPath for the backup folder; the journal's serialization or write error.
// Failures rolled back: CoreError::ApplyFailed {failing path, error text}, or
// CoreError::RollbackFailed when the rollback failed too (journal and backups kept).
// A hook stop: CoreError::ApplyInterrupted, everything left as it is.
// After the commit: CoreError::FinalizeFailed (or CoreError::Json), finished at the next start.
Result<ActiveState> apply_transaction(const std::filesystem::path& install_root, std::string_view txn_id,
                                      const UpdatePlan& plan, const TrustState& trust_state,
                                      const std::optional<ActiveState>& installed, const ProgressSink& sink,
                                      const CrashHook& hook);

// The apply's way out before the commit: rolls back ops `failing_index` down to 0, then removes
// the journal and the backup folder (the staging folder stays) and returns
// CoreError::ApplyFailed {failing_path, English text of `error`}. When the rollback fails it
// keeps everything and returns CoreError::RollbackFailed naming both errors.
CoreError rollback_after_failed_apply(const std::filesystem::path& install_root, const TransactionJournal& journal,
                                      std::uint64_t failing_index, const std::filesystem::path& failing_path,
                                      const CoreError& error, const CrashHook& hook);

}  // namespace launcher_core
