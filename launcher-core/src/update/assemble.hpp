// Assembly of an update's new files into a transaction's staging folder, so that the apply only
// has to move finished, verified files into place.
#pragma once

#include "error.hpp"
#include "update/plan.hpp"
#include "update_progress.hpp"

#include <filesystem>

namespace launcher_core {

// Writes every file of `plan.files_to_write` under <txn_staging>/files/<rel_path>, chunk after
// chunk: from the installed file that `plan.local_chunks` names for the chunk (its BLAKE3 checked
// again), else from the chunk store staging/chunks (proved by `decode_chunk`). Each file is
// flushed, then hashed again from the disk and checked against the release's size, SHA-256 and
// BLAKE3 before the next one is started; files of `executable` entries may be run.
// Reports UpdatePhase::VerifyingDownload once per file that passed.
// The first failure ends assembly; files staged so far stay. Failures: CoreError::IoPath (files
// folder, a parent folder, the destination, a local source or a chunk file), the error of
// `safe_join` for a path outside the files folder, CoreError::HashMismatch "local chunk {}" for
// an installed file changed since planning, the error of `decode_chunk`, the error of
// `hash_file`, then CoreError::SizeMismatch {rel_path} and CoreError::HashMismatch
// "{rel_path} (sha256)" / "{rel_path} (blake3)". Installed files and chunk files are only read.
Result<void> assemble_staged_files(const std::filesystem::path& install_root, const UpdatePlan& plan,
                                   const std::filesystem::path& txn_staging, const ProgressSink& sink);

}  // namespace launcher_core
