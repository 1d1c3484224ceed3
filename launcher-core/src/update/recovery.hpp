// Finishing or undoing an apply transaction that a crash, a power loss or a failed rollback
// left behind, at the next start and before every update.
#pragma once

#include "error.hpp"
#include "lock.hpp"
#include "update/apply_crash_hook.hpp"

#include <filesystem>

namespace launcher_core {

// When state/transaction.json exists: a committed transaction is finished (junctions, active.json
// and trust_state.json from the journal, the verified-files cache, clean-up); an uncommitted one
// has all its ops undone, then its journal, backup folder and staging folder are removed.
// Returns whether there was a transaction; false changes nothing. `lock` is the install root's
// held instance lock: no other launcher may touch the root meanwhile.
// Failures keep the journal (and the backups) for the next attempt: CoreError::IoPath or
// CoreError::Json for an unreadable journal, CoreError::InvalidPath for a bad id,
// CoreError::InvalidManifest for a committed journal without its pending records, the errors
// of the junctions and state writes as they are, CoreError::RollbackFailed for a failed undo.
Result<bool> recover_pending_transaction(const InstanceLock& lock, const std::filesystem::path& install_root,
                                         const CrashHook& hook = {});

}  // namespace launcher_core
