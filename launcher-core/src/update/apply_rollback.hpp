// Undoing the file operations of an apply transaction that was not committed.
#pragma once

#include "error.hpp"
#include "records/journal.hpp"
#include "update/apply_crash_hook.hpp"

#include <cstdint>
#include <filesystem>

namespace launcher_core {

// Undoes the journal's ops from `last_index` down to 0 (all of them when it is past the end),
// judging each by what the apply actually did: a replaced or deleted file is moved back from the
// backup folder, and a new file that a write op moved in goes back to its staging path (so a
// repeated rollback finds the op undone and leaves it alone). Every path is checked before
// anything changes. Offers `BeforeRollbackOp` before each op; a stop is
// `CoreError::ApplyInterrupted`, a hook error is returned as is. The first failing move ends the
// rollback with its error; the ops not yet undone stay as they are. Junctions are not undone.
Result<void> rollback_ops(const std::filesystem::path& install_root, const TransactionJournal& journal,
                          std::uint64_t last_index, const CrashHook& hook);

}  // namespace launcher_core
