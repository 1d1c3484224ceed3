// What a committed apply transaction does after its commit marker, both in the apply and when
// a later start finishes it: refresh the verified-files cache and clear away what the
// transaction no longer needs.
#pragma once

#include "error.hpp"
#include "records/installed_state.hpp"
#include "records/journal.hpp"

#include <filesystem>
#include <span>

namespace launcher_core {

// Brings the verified-files cache in line with the ops just applied, without hashing anything:
// starting from `base` (or the stored cache when none), a deleted file's entry goes, and a
// written file of the new release gets an entry from its current metadata and the release's
// size and digests. Returns the result of saving the cache.
Result<void> update_verified_files_after_apply(const std::filesystem::path& install_root, const ActiveState& active,
                                               const VerifiedFileRecord* base, std::span<const ApplyOp> ops);

// Removes, ignoring every failure, the transaction's backup folder and staging folder, the
// chunk store and the download journal, and last the transaction journal: until the journal is
// gone, a start after a crash in here finishes the clean-up instead of leaving parts behind.
void cleanup_after_commit(const std::filesystem::path& install_root, const std::filesystem::path& journal_path,
                          const std::filesystem::path& backup_dir, const std::filesystem::path& staging_dir);

}  // namespace launcher_core
