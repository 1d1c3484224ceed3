// Assembly of an update's new files into a transaction's staging folder, so that the apply only
// has to move finished, verified files into place.
#pragma once

#include "download/progress.hpp"
#include "error.hpp"
#include "update/plan.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>

namespace launcher_core {

// Writes every file of `plan.files_to_write` under <txn_staging>/files/<rel_path>, chunk after
// chunk: from the installed file that `plan.local_chunks` names for the chunk (its BLAKE3 checked
// again), else from the chunk store staging/chunks (proved by `decode_chunk`). Each file is
// flushed, then hashed again from the disk and checked against the release's size, SHA-256 and
// BLAKE3; files of `executable` entries may be run. Files are independent, so a few are built at
// once (see `run_in_plan_order`); what the caller sees is still plan order.
// Reports UpdatePhase::VerifyingDownload once per file that passed, in plan order, on the
// calling thread.
// The first failure in plan order ends assembly; files staged so far stay (files after it that
// were already being built may stay too, in the transaction's own staging folder). Failures: CoreError::IoPath (files
// folder, a parent folder, the destination, a local source or a chunk file), the error of
// `safe_join` for a path outside the files folder, CoreError::HashMismatch "local chunk {}" for
// an installed file changed since planning, the error of `decode_chunk`, the error of
// `hash_file`, then CoreError::SizeMismatch {rel_path} and CoreError::HashMismatch
// "{rel_path} (sha256)" / "{rel_path} (blake3)". Installed files and chunk files are only read.
Result<void> assemble_staged_files(const std::filesystem::path& install_root, const UpdatePlan& plan,
                                   const std::filesystem::path& txn_staging, const ProgressSink& sink);

// Runs `job(i)` for every i in [0, count) on up to `threads` threads of its own, handing the
// indexes out in increasing order, and calls `done(i)` on the calling thread in index order as
// the results come in. The first failed job in index order ends the run with its error: no
// index is handed out once a job has failed, the jobs still running are waited for, and no
// `done` is called for the failed index or any later one. A job that throws ends the run the
// same way, its exception rethrown on the calling thread. With `threads` <= 1, or when no
// thread can be started, the jobs run one after the other on the calling thread.
using OrderedJob = std::function<Result<void>(std::size_t)>;
Result<void> run_in_plan_order(std::size_t count, std::size_t threads, const OrderedJob& job,
                               const std::function<void(std::size_t)>& done);

}  // namespace launcher_core
