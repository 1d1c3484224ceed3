/*
 * Finishes or undoes the transaction recorded in the journal. `recover_pending_transaction` reads
 * and parses the journal and derives the transaction's backup and staging folders from its id. It
 * then hands them to `roll_forward` when the journal is committed, or to `roll_back` otherwise.
 * When a step fails, both return before their clean-up, so the journal stays on disk and the next
 * start tries again.
 */
#include "update/recovery.hpp"

#include "fs/junction.hpp"
#include "fs/whole_file.hpp"
#include "records/journal.hpp"
#include "update/apply_files.hpp"
#include "update/apply_finish.hpp"
#include "update/apply_junctions.hpp"
#include "platform/fs.hpp"
#include "update/apply_rollback.hpp"
#include "update/layout.hpp"

#include <fmt/format.h>

#include <limits>

namespace launcher_core {
namespace {

template <typename Record>
Result<void> write_state(const std::filesystem::path& path, const Record& record) {
    // A serialization failure returns before the target file is touched.
    auto text = record.to_pretty_json();
    if (!text) return fail(std::move(text.error()));
    return write_file_atomic(path, *text);
}

Result<void> roll_forward(const std::filesystem::path& root, const TransactionJournal& journal,
                          const std::filesystem::path& journal_path, const std::filesystem::path& backup_dir,
                          const std::filesystem::path& staging_dir) {
    // A committed journal must carry both records it stores. Without them nothing is mounted or
    // written, and the journal stays.
    if (!journal.pending_active) {
        return fail(CoreError::InvalidManifest{"committed transaction journal missing pending_active payload"});
    }
    if (!journal.pending_trust) {
        return fail(CoreError::InvalidManifest{"committed transaction journal missing pending_trust payload"});
    }
    // Junctions go first, then the active state, then the trust state. Any failure returns before
    // clean-up, so the next start repeats this whole sequence from the same journal.
    if (auto mounted = mount_component_junctions(root, *journal.pending_active); !mounted) return mounted;
    if (auto written = write_state(active_state_path(root), *journal.pending_active); !written) return written;
    if (auto written = write_state(trust_state_path(root), *journal.pending_trust); !written) return written;
    (void)update_verified_files_after_apply(root, *journal.pending_active, nullptr, journal.ops);
    cleanup_after_commit(root, journal_path, backup_dir, staging_dir);
    return {};
}

Result<void> roll_back(const std::filesystem::path& root, const TransactionJournal& journal,
                       const std::filesystem::path& journal_path, const std::filesystem::path& backup_dir,
                       const std::filesystem::path& staging_dir, const CrashHook& hook) {
    // The largest count puts no bound on how many of the journal's operations are undone.
    auto undone = rollback_ops(root, journal, std::numeric_limits<std::uint64_t>::max(), hook);
    // The journal and backups are left untouched here. The error is wrapped as RollbackFailed with
    // the original error's text.
    if (!undone) {
        return fail(CoreError::RollbackFailed{fmt::format(
            "recovery rollback error: {}; journal and backups were kept on disk for retry on next start",
            core_error_to_string(undone.error()))});
    }
    // The journal goes first: once it is gone nothing reads the folders below again.
    (void)platform::remove_file(journal_path);
    remove_tree_quietly(backup_dir);
    remove_tree_quietly(staging_dir);
    return {};
}

}  // namespace

Result<bool> recover_pending_transaction(const InstanceLock& lock, const std::filesystem::path& install_root,
                                         const CrashHook& hook) {
    (void)lock;  // held by the caller for the whole recovery; proof enough
    const auto journal_path = transaction_journal_path(install_root);
    auto text = read_state_file(journal_path, kTransactionJournalMaxBytes);
    if (!text) return fail(std::move(text.error()));
    // No journal means no transaction was pending, and nothing is changed.
    if (!*text) return false;
    auto journal = TransactionJournal::from_json(**text);
    if (!journal) return fail(std::move(journal.error()));
    // A bad transaction id fails here, before `roll_forward` or `roll_back` runs.
    auto backup_dir = txn_backup_dir(install_root, journal->txn_id);
    if (!backup_dir) return fail(std::move(backup_dir.error()));
    auto staging_dir = txn_staging_dir(install_root, journal->txn_id);
    if (!staging_dir) return fail(std::move(staging_dir.error()));

    auto recovered = journal->committed
                         ? roll_forward(install_root, *journal, journal_path, *backup_dir, *staging_dir)
                         : roll_back(install_root, *journal, journal_path, *backup_dir, *staging_dir, hook);
    if (!recovered) return fail(std::move(recovered.error()));
    return true;
}

}  // namespace launcher_core
