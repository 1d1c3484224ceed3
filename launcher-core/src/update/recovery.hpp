// Finishing or undoing an apply transaction that a crash, a power loss or a failed rollback
// left behind, at the next start and before every update.
#pragma once

#include "error.hpp"
#include "lock.hpp"
#include "update/apply_crash_hook.hpp"
#include "update/recover_and_load.hpp"
#include "update/updater.hpp"

#include <cstdint>
#include <filesystem>

namespace launcher_core {

// The most bytes `transaction.json` is read for. The committed journal holds the installed state
// and the trust state to be stored, and one operation for each file the apply writes or deletes:
// the files of the new release and of the old one. An operation names its path twice where the
// file's entry in an installed state names it once beside two digests and its chunks, so for
// paths of a usual length the operations of a release take less room than its installed state.
inline constexpr std::uint64_t kTransactionJournalMaxBytes = 3 * kActiveStateMaxBytes + kTrustStateMaxBytes;

// When state/transaction.json exists: a committed transaction is finished (junctions, active.json
// and trust_state.json from the journal, the verified-files cache, clean-up); an uncommitted one
// has all its ops undone, then its journal, backup folder and staging folder are removed.
// Returns whether there was a transaction; false changes nothing. `lock` is the install root's
// held instance lock: no other launcher may touch the root meanwhile.
// Failures keep the journal (and the backups) for the next attempt: the lookup's error
// (`is_regular_file_at`), CoreError::IoPath or CoreError::Json for an unreadable journal (one
// longer than `kTransactionJournalMaxBytes` is one: `std::errc::file_too_large`),
// CoreError::InvalidPath for a bad id, CoreError::InvalidManifest for a committed journal
// without its pending records, the errors of the junctions and state writes as they are,
// CoreError::RollbackFailed for a failed undo.
Result<bool> recover_pending_transaction(const InstanceLock& lock, const std::filesystem::path& install_root,
                                         const CrashHook& hook = {});

}  // namespace launcher_core
