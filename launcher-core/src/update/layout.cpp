/*
 * Derives every launcher path under an install root, and the transaction ids that name the
 * per-transaction folders. The fixed state and staging paths are plain joins with no checks.
 * read_state_file, the folder checks and the transaction folder functions go through the file
 * system helpers. hold_launcher_folders runs check_launcher_folders before
 * hold_checked_install_root.
 */
#include "update/layout.hpp"

#include "byte_class.hpp"
#include "fs/safe_join.hpp"
#include "fs/whole_file.hpp"
#include "platform/fs.hpp"
#include "update/apply_files.hpp"
#include "utc_time.hpp"

#include <fmt/format.h>

namespace launcher_core {

std::filesystem::path state_dir(const std::filesystem::path& install_root) { return install_root / "state"; }

std::filesystem::path trust_state_path(const std::filesystem::path& install_root) {
    return state_dir(install_root) / "trust_state.json";
}

std::filesystem::path active_state_path(const std::filesystem::path& install_root) {
    return state_dir(install_root) / "active.json";
}

std::filesystem::path verified_files_path(const std::filesystem::path& install_root) {
    return state_dir(install_root) / "verified_files.json";
}

std::filesystem::path transaction_journal_path(const std::filesystem::path& install_root) {
    return state_dir(install_root) / "transaction.json";
}

std::filesystem::path self_update_ready_path(const std::filesystem::path& install_root) {
    return state_dir(install_root) / "self_update_ready.json";
}

Result<std::optional<std::string>> read_state_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto present = is_regular_file_at(path);
    if (!present) return fail(std::move(present.error()));
    // Anything other than a regular file at the name, including nothing at all, gives an empty
    // optional; only a failure to examine the name is an error.
    if (!*present) return std::optional<std::string>();
    auto text = read_plain_file(path, max_bytes);
    if (!text) return fail(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

std::filesystem::path staging_dir(const std::filesystem::path& install_root) { return install_root / "staging"; }

std::filesystem::path chunk_store_dir(const std::filesystem::path& install_root) {
    return staging_dir(install_root) / "chunks";
}

std::filesystem::path download_journal_path(const std::filesystem::path& install_root) {
    return staging_dir(install_root) / "journal.jsonl";
}

std::filesystem::path self_update_staging_dir(const std::filesystem::path& install_root) {
    return staging_dir(install_root) / "self-update";
}

std::filesystem::path self_update_chunk_store_dir(const std::filesystem::path& install_root) {
    return self_update_staging_dir(install_root) / "chunks";
}

std::filesystem::path self_update_journal_path(const std::filesystem::path& install_root) {
    return self_update_staging_dir(install_root) / "journal.jsonl";
}

std::filesystem::path self_update_assembling_path(const std::filesystem::path& install_root) {
    return self_update_staging_dir(install_root) / "zoka-launcher.new.exe.tmp";
}

std::filesystem::path self_update_staged_path(const std::filesystem::path& install_root) {
    return self_update_staging_dir(install_root) / "zoka-launcher.new.exe";
}

Result<void> check_launcher_folders(const std::filesystem::path& install_root) {
    SafeJoiner joiner(install_root);
    // Folders are joined in kLauncherFolders order, parents first, so the first link found is the
    // one reported. The joined paths themselves are discarded.
    for (const std::string_view folder : kLauncherFolders) {
        if (auto joined = joiner.join(folder); !joined) return fail(std::move(joined.error()));
    }
    return {};
}

Result<platform::FolderGuard> hold_launcher_folders(const std::filesystem::path& install_root) {
    if (auto folders = check_launcher_folders(install_root); !folders) return fail(std::move(folders.error()));
    return hold_checked_install_root(install_root);
}

Result<platform::FolderGuard> hold_checked_install_root(const std::filesystem::path& install_root) {
    // The root is created first, so a fresh install root can be held. Either failure is reported
    // with the root as its path.
    if (auto error = platform::create_folders_durably(install_root)) return fail(io_path_error(install_root, error));
    auto guard = platform::FolderGuard::hold(install_root);
    if (!guard) return fail(io_path_error(install_root, guard.error()));
    return std::move(*guard);
}

std::string new_txn_id() {
    const UtcTime now = UtcTime::now();
    // Example: unix_seconds 12 and subsec_nanos 345678901 give 12 * 1000 + 345 = 12345 ms, so the
    // id is "txn-12345-" followed by the process id.
    const std::int64_t millis = now.unix_seconds() * 1000 + static_cast<std::int64_t>(now.subsec_nanos() / 1000000);
    return fmt::format("txn-{}-{}", millis, platform::current_process_id());
}

Result<void> validate_txn_id(std::string_view txn_id) {
    // "txn-" alone is four bytes, so the minimum of five demands at least one more byte. Length
    // and prefix are checked before the per-byte test.
    if (txn_id.size() < 5 || txn_id.size() > 64 || !txn_id.starts_with("txn-")) {
        return fail(CoreError::InvalidPath{std::string(txn_id), "txn_id must start with 'txn-' and be 5..=64 characters"});
    }
    // Each byte must pass is_txn_id_byte; a single failing byte rejects the whole id.
    if (!every_byte(txn_id, is_txn_id_byte)) {
        return fail(CoreError::InvalidPath{std::string(txn_id),
                                           "txn_id may contain only ASCII letters, digits, '-' and '_'"});
    }
    return {};
}

Result<std::filesystem::path> txn_staging_dir(const std::filesystem::path& install_root, std::string_view txn_id) {
    // Validation comes before formatting, so only an accepted id becomes part of the relative path
    // handed to safe_join, which checks each component for links.
    if (auto valid = validate_txn_id(txn_id); !valid) return fail(std::move(valid.error()));
    return safe_join(install_root, fmt::format("staging/{}", txn_id));
}

Result<std::filesystem::path> txn_backup_dir(const std::filesystem::path& install_root, std::string_view txn_id) {
    if (auto valid = validate_txn_id(txn_id); !valid) return fail(std::move(valid.error()));
    return safe_join(install_root, fmt::format("state/backup/{}", txn_id));
}

// A plain join, unlike txn_staging_dir: no validation and no link check.
std::filesystem::path txn_files_dir(const std::filesystem::path& txn_staging) { return txn_staging / "files"; }

}  // namespace launcher_core
