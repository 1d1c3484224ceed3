/*
 * Undoes the first ops of an uncommitted apply in reverse order, judging each op by what is on
 * disk. rollback_ops resolves every op's paths through paths_of before anything moves, then walks
 * the ops from last to first, asking the crash hook before each one and passing its paths to
 * undo_op.
 */
#include "update/apply_rollback.hpp"

#include "fs/safe_join.hpp"
#include "update/apply_files.hpp"
#include "update/layout.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace launcher_core {
namespace {

struct OpPaths {
    std::filesystem::path target;
    std::filesystem::path backup;
    std::optional<std::filesystem::path> staged;  // writes only
};

// A delete op gets no staged path. A write op's staged file sits under the files folder at its
// stage_rel_path, or at its rel_path when stage_rel_path is unset.
Result<OpPaths> paths_of(const ApplyOp& op, const std::filesystem::path& root, const std::filesystem::path& backup_dir,
                         const std::filesystem::path& files_dir) {
    auto target = safe_join(root, op.rel_path);
    if (!target) return fail(std::move(target.error()));
    auto backup = safe_join(backup_dir, op.rel_path);
    if (!backup) return fail(std::move(backup.error()));
    OpPaths paths{std::move(*target), std::move(*backup), std::nullopt};
    if (!op.is_delete) {
        auto staged = safe_join(files_dir, op.stage_rel_path.value_or(op.rel_path));
        if (!staged) return fail(std::move(staged.error()));
        paths.staged = std::move(*staged);
    }
    return paths;
}

Result<void> undo_op(const OpPaths& paths) {
    // The staged file is gone only when this op moved it onto the target; then the file at the
    // target is the new one and goes back where it came from. A target that the op never
    // touched keeps its content.
    if (paths.staged) {
        auto moved_in = nothing_at(*paths.staged);
        if (!moved_in) return fail(std::move(moved_in.error()));
        // The target is examined only when the staged file is missing. While the staged file is
        // still present the op never moved it, so the target is left to the backup step.
        auto installed = *moved_in ? is_regular_file_at(paths.target) : Result<bool>(false);
        if (!installed) return fail(std::move(installed.error()));
        if (*installed) {
            if (auto moved = move_durably(paths.target, *paths.staged); !moved) return moved;
        }
    }
    // This step runs after the new file has left the target. A missing backup means the op neither
    // replaced nor deleted anything, so the target stays as it is.
    auto backed_up = is_regular_file_at(paths.backup);
    if (!backed_up) return fail(std::move(backed_up.error()));
    if (*backed_up) return move_durably(paths.backup, paths.target);
    return {};
}

}  // namespace

Result<void> rollback_ops(const std::filesystem::path& install_root, const TransactionJournal& journal,
                          std::uint64_t last_index, const CrashHook& hook) {
    auto backup_dir = txn_backup_dir(install_root, journal.txn_id);
    if (!backup_dir) return fail(std::move(backup_dir.error()));
    auto staging_dir = txn_staging_dir(install_root, journal.txn_id);
    if (!staging_dir) return fail(std::move(staging_dir.error()));
    const auto files_dir = *staging_dir / "files";

    const std::uint64_t op_count = journal.ops.size();
    // Example: with five ops and last_index 2, n = 3, so ops 2, 1 and 0 are undone; last_index 9
    // clamps n to all five ops.
    const std::uint64_t n = last_index >= op_count ? op_count : last_index + 1;

    std::vector<OpPaths> paths;
    paths.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        auto op_paths = paths_of(journal.ops[i], install_root, *backup_dir, files_dir);
        if (!op_paths) return fail(std::move(op_paths.error()));
        paths.push_back(std::move(*op_paths));
    }

    // The i-- > 0 loop visits n-1 down to 0 and does nothing when n = 0, without wrapping the
    // unsigned index.
    for (std::uint64_t i = n; i-- > 0;) {
        CrashPoint point = CrashPoint::BeforeRollbackOp{i, journal.ops[i].rel_path};
        auto verdict = ask_crash_hook(hook, point);
        if (!verdict) return fail(std::move(verdict.error()));
        if (*verdict == HookVerdict::Stop) return fail(interrupted_at(point));
        if (auto undone = undo_op(paths[i]); !undone) return undone;
    }
    return {};
}

}  // namespace launcher_core
