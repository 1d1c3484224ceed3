#include "update/apply.hpp"

#include "fs/junction.hpp"
#include "fs/safe_join.hpp"
#include "fs/whole_file.hpp"
#include "platform/fs.hpp"
#include "update/apply_files.hpp"
#include "update/apply_finish.hpp"
#include "update/apply_junctions.hpp"
#include "update/apply_rollback.hpp"
#include "update/layout.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace launcher_core {
namespace {

bool lists(const std::vector<std::string>& names, const std::string& name) {
    return std::ranges::find(names, name) != names.end();
}

// A plan for another release must carry every installed component that release still has,
// or the install would end up half old, half new.
Result<void> refuse_partial_cross_version(const UpdatePlan& plan, const std::optional<ActiveState>& installed) {
    if (!installed) return {};
    if (installed->release_version == plan.manifest.version && installed->channel == plan.manifest.channel) return {};
    for (const auto& name : installed->installed_components) {
        if (plan.manifest.components.contains(name) && !lists(plan.components, name)) {
            return fail(CoreError::InvalidManifest{
                fmt::format("refusing partial cross-version apply: installed component '{}' was omitted from plan", name)});
        }
    }
    return {};
}

ActiveState new_active_state(const UpdatePlan& plan, const std::optional<ActiveState>& installed) {
    std::vector<std::string> names;
    if (installed) {
        for (const auto& name : installed->installed_components) {
            if (plan.manifest.components.contains(name)) names.push_back(name);
        }
    }
    for (const auto& name : plan.components) {
        if (plan.manifest.components.contains(name)) names.push_back(name);
    }
    std::ranges::sort(names);
    auto repeated = std::ranges::unique(names);
    names.erase(repeated.begin(), repeated.end());
    return ActiveState{plan.manifest.channel, plan.manifest.version, plan.manifest.display_version, std::move(names),
                       plan.manifest};
}

Result<void> write_journal(const std::filesystem::path& path, const TransactionJournal& journal) {
    auto text = journal.to_pretty_json();
    if (!text) return fail(std::move(text.error()));
    return write_file_atomic(path, *text);
}

// One op: the file at the target (if any) goes to the backup folder, then the staged file
// takes its place. The moves' folders are synced later, all at once, except that a backup is on
// the disk before the new file takes the name of the file it keeps: whatever a power loss then
// leaves of the op, the old content is at the target or in the backup.
Result<void> run_op(const ApplyOp& op, const std::filesystem::path& root, const std::filesystem::path& backup_dir,
                    const std::filesystem::path& files_dir, PendingFolders& pending) {
    auto target = safe_join(root, op.rel_path);
    if (!target) return fail(std::move(target.error()));
    auto backup = safe_join(backup_dir, op.rel_path);
    if (!backup) return fail(std::move(backup.error()));
    auto replaced = is_regular_file_at(*target);
    if (!replaced) return fail(std::move(replaced.error()));
    if (*replaced) {
        if (auto moved = pending.move(*target, *backup); !moved) return moved;
        if (!op.is_delete) {
            if (auto synced = pending.sync(backup->parent_path()); !synced) return synced;
        }
    }
    if (op.is_delete) return {};
    auto source = safe_join(files_dir, op.stage_rel_path.value_or(op.rel_path));
    if (!source) return fail(std::move(source.error()));
    return pending.move(*source, *target);
}

// A stop answered by the hook, or the error to handle as the step's own failure.
struct Offer {
    bool stop = false;
    std::optional<CoreError> failure;
};

Offer offer(const CrashHook& hook, const CrashPoint& point) {
    auto verdict = ask_crash_hook(hook, point);
    if (!verdict) return {false, std::move(verdict.error())};
    return {*verdict == HookVerdict::Stop, std::nullopt};
}

// After the commit marker a failure no longer undoes anything: it leaves the committed journal
// for the next start to finish.
Result<void> offer_after_commit(const CrashHook& hook, const CrashPoint& point, std::string_view what) {
    auto answer = offer(hook, point);
    if (answer.stop) return fail(interrupted_at(point));
    if (answer.failure) {
        return fail(CoreError::FinalizeFailed{fmt::format("{}: {}", what, core_error_to_string(*answer.failure))});
    }
    return {};
}

template <typename Record>
Result<void> write_state_with_retry(const std::filesystem::path& path, const Record& record, std::string_view name) {
    auto text = record.to_pretty_json();
    if (!text) return fail(std::move(text.error()));
    auto first = write_file_atomic(path, *text);
    if (first) return {};
    auto retry = write_file_atomic(path, *text);
    if (retry) return {};
    return fail(CoreError::FinalizeFailed{fmt::format("failed writing {} after commit ({}; retry: {})", name,
                                                      core_error_to_string(first.error()),
                                                      core_error_to_string(retry.error()))});
}

}  // namespace

std::vector<ApplyOp> apply_ops_for(const UpdatePlan& plan) {
    std::vector<ApplyOp> ops;
    ops.reserve(plan.files_to_write.size() + plan.files_to_delete.size());
    for (const auto& file : plan.files_to_write) {
        ops.push_back(ApplyOp{file.rel_path, file.rel_path, file.existed, false});
    }
    for (const auto& path : plan.files_to_delete) {
        ops.push_back(ApplyOp{path, std::nullopt, true, true});
    }
    return ops;
}

CoreError rollback_after_failed_apply(const std::filesystem::path& install_root, const TransactionJournal& journal,
                                      std::uint64_t failing_index, const std::filesystem::path& failing_path,
                                      const CoreError& error, const CrashHook& hook) {
    auto rolled_back = rollback_ops(install_root, journal, failing_index, hook);
    if (!rolled_back) {
        return CoreError::RollbackFailed{fmt::format(
            "apply failed ({}); rollback error: {}; journal and backups were kept on disk for retry on next start",
            core_error_to_string(error), core_error_to_string(rolled_back.error()))};
    }
    (void)platform::remove_file(transaction_journal_path(install_root));
    if (auto backup_dir = txn_backup_dir(install_root, journal.txn_id)) remove_tree_quietly(*backup_dir);
    return CoreError::ApplyFailed{failing_path, core_error_to_string(error)};
}

Result<ActiveState> apply_transaction(const std::filesystem::path& install_root, std::string_view txn_id,
                                      const UpdatePlan& plan, const TrustState& trust_state,
                                      const std::optional<ActiveState>& installed, const ProgressSink& sink,
                                      const CrashHook& hook) {
    if (auto valid = validate_txn_id(txn_id); !valid) return fail(std::move(valid.error()));
    if (auto whole = refuse_partial_cross_version(plan, installed); !whole) return fail(std::move(whole.error()));

    auto staging_dir = txn_staging_dir(install_root, txn_id);
    if (!staging_dir) return fail(std::move(staging_dir.error()));
    auto backup_dir = txn_backup_dir(install_root, txn_id);
    if (!backup_dir) return fail(std::move(backup_dir.error()));
    if (auto error = platform::create_folders_durably(*backup_dir)) return fail(io_path_error(*backup_dir, error));

    const auto journal_path = transaction_journal_path(install_root);
    TransactionJournal journal{std::string(txn_id), apply_ops_for(plan), false, std::nullopt, std::nullopt};
    if (auto written = write_journal(journal_path, journal); !written) return fail(std::move(written.error()));

    const auto files_dir = txn_files_dir(*staging_dir);
    const std::uint64_t op_count = journal.ops.size();
    PendingFolders pending;
    for (std::uint64_t i = 0; i < op_count; ++i) {
        const auto& op = journal.ops[i];
        CrashPoint point = CrashPoint::BeforeOp{i, op.rel_path};
        auto answer = offer(hook, point);
        if (answer.stop) return fail(interrupted_at(point));
        std::optional<CoreError> failure = std::move(answer.failure);
        if (!failure) {
            if (auto done = run_op(op, install_root, *backup_dir, files_dir, pending); !done) {
                failure = std::move(done.error());
            }
        }
        if (failure) {
            return fail(rollback_after_failed_apply(install_root, journal, i, op.rel_path, *failure, hook));
        }
        report_progress(sink, UpdateProgress::counted(UpdatePhase::Installing, i + 1, op_count));
    }

    ActiveState active = new_active_state(plan, installed);

    // Until the commit marker is on disk, any failure undoes every op.
    auto undo_all = [&](const std::filesystem::path& failing_path, const CoreError& error) {
        return fail(rollback_after_failed_apply(install_root, journal, op_count, failing_path, error, hook));
    };
    // Every move is on the disk before the commit marker that counts on it: one sync per folder
    // the ops touched, not one per move.
    if (auto synced = pending.sync_all(); !synced) {
        const auto* io = synced.error().get_if<CoreError::IoPath>();
        return undo_all(io ? io->path : install_root, synced.error());
    }
    {
        CrashPoint point = CrashPoint::BeforeJunctions{};
        auto answer = offer(hook, point);
        if (answer.stop) return fail(interrupted_at(point));
        if (answer.failure) return undo_all(install_root, *answer.failure);
    }
    if (auto mounted = mount_component_junctions(install_root, active); !mounted) {
        return undo_all(install_root, mounted.error());
    }
    {
        CrashPoint point = CrashPoint::BeforeCommitMarker{};
        auto answer = offer(hook, point);
        if (answer.stop) return fail(interrupted_at(point));
        if (answer.failure) return undo_all(install_root, *answer.failure);
    }

    TransactionJournal committed = journal;
    committed.committed = true;
    committed.pending_trust = trust_state;
    {
        // The new state holds a whole manifest, as does the marker's text: the state is lent to
        // the marker while its text is made, and the text is gone before active.json is written.
        committed.pending_active = std::move(active);
        auto marker = committed.to_pretty_json();
        active = std::move(*committed.pending_active);
        committed.pending_active.reset();
        if (!marker) return fail(std::move(marker.error()));
        if (auto written = write_file_atomic(journal_path, *marker); !written) {
            // A write can fail after its rename (syncing the folder); the uncommitted journal
            // goes back first, so that a crash during the rollback is never taken for a commit.
            (void)write_journal(journal_path, journal);
            return undo_all(journal_path, written.error());
        }
    }

    if (auto go_on = offer_after_commit(hook, CrashPoint::AfterCommitMarker{}, "after commit marker"); !go_on) {
        return fail(std::move(go_on.error()));
    }
    if (auto written = write_state_with_retry(active_state_path(install_root), active, "active.json"); !written) {
        return fail(std::move(written.error()));
    }
    if (auto go_on = offer_after_commit(hook, CrashPoint::AfterActiveState{}, "after writing active.json"); !go_on) {
        return fail(std::move(go_on.error()));
    }
    if (auto written = write_state_with_retry(trust_state_path(install_root), trust_state, "trust_state.json");
        !written) {
        return fail(std::move(written.error()));
    }
    (void)update_verified_files_after_apply(install_root, active, &plan.verified_files, committed.ops);
    if (auto go_on = offer_after_commit(hook, CrashPoint::AfterTrustState{}, "after writing trust_state.json"); !go_on) {
        return fail(std::move(go_on.error()));
    }

    cleanup_after_commit(install_root, journal_path, *backup_dir, *staging_dir);
    return active;
}

}  // namespace launcher_core
