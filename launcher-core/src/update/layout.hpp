// Where things live under an install root: the `state` folder with the launcher's state files,
// the `staging` folder with the chunk store, the download journal and the per-transaction
// folders, and the transaction ids that name those folders.
//
//   state/launcher.lock            instance lock (launcher_lock_path, lock.hpp)
//   state/trust_state.json         trust state
//   state/active.json              installed release
//   state/verified_files.json      verified-files cache
//   state/transaction.json         journal of an unfinished apply
//   state/self_update_ready.json   ready marker of a freshly installed launcher
//   state/backup/<txn_id>/...      files an apply replaced or deleted
//   staging/chunks/<hash>.chk      chunk store of game updates
//   staging/journal.jsonl          download journal of game updates
//   staging/<txn_id>/files/...     assembled files of one transaction
//   staging/self-update/...        chunk store, journal and new executable of a self-update
#pragma once

#include "error.hpp"
#include "platform/folder_guard.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace launcher_core {

// The entries at the top of the install root that belong to the launcher itself. No component
// of a release may be mounted there, in any letter case (the file system ignores it).
inline constexpr std::array<std::string_view, 3> kLauncherRootEntries = {"state", "staging", "account.dat"};

// root/state and the state files in it (plain joins).
std::filesystem::path state_dir(const std::filesystem::path& install_root);
std::filesystem::path trust_state_path(const std::filesystem::path& install_root);
std::filesystem::path active_state_path(const std::filesystem::path& install_root);
std::filesystem::path verified_files_path(const std::filesystem::path& install_root);
std::filesystem::path transaction_journal_path(const std::filesystem::path& install_root);
std::filesystem::path self_update_ready_path(const std::filesystem::path& install_root);

// The state file at `path`, read whole within `max_bytes`, or none when no state file stands
// there: the entry itself is looked at, and nothing there, a link or junction (nothing is followed
// below the install root), a folder or anything else (a FIFO) is no state file, and the caller
// goes on as without one. A name that cannot be examined is not taken for no file: access denied,
// an I/O error or, below a held install root, a folder on the way swapped for a link is the
// caller's error (`is_regular_file_at`: `CoreError::IoPath` naming the path,
// `CoreError::PathEscapesRoot`), because a state file that is there but unseen for a moment must
// not be replaced by a fresh one. A file found is read with `read_plain_file`, which refuses
// whatever took its place meanwhile, and a file longer than `max_bytes` as one that cannot be
// read (`std::errc::file_too_large`).
Result<std::optional<std::string>> read_state_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// root/staging, the game's chunk store (staging/chunks) and download journal
// (staging/journal.jsonl).
std::filesystem::path staging_dir(const std::filesystem::path& install_root);
std::filesystem::path chunk_store_dir(const std::filesystem::path& install_root);
std::filesystem::path download_journal_path(const std::filesystem::path& install_root);

// The launcher self-update's folder (staging/self-update) with its own chunk store and download
// journal, the executable being assembled ("zoka-launcher.new.exe.tmp") and the finished one
// ("zoka-launcher.new.exe").
std::filesystem::path self_update_staging_dir(const std::filesystem::path& install_root);
std::filesystem::path self_update_chunk_store_dir(const std::filesystem::path& install_root);
std::filesystem::path self_update_journal_path(const std::filesystem::path& install_root);
std::filesystem::path self_update_assembling_path(const std::filesystem::path& install_root);
std::filesystem::path self_update_staged_path(const std::filesystem::path& install_root);

// Every folder the launcher writes in below the install root, '/'-separated, parents first.
inline constexpr std::array<std::string_view, 6> kLauncherFolders = {
    "state", "state/backup", "staging", "staging/chunks", "staging/self-update", "staging/self-update/chunks"};

// Joins each of `kLauncherFolders` to the root through `safe_join` before anything is written
// there: a junction or symbolic link at any of them (planted to send the launcher's writes out of
// the root) fails with CoreError::PathEscapesRoot naming the first such folder. Folders that do
// not exist yet pass; nothing is created.
Result<void> check_launcher_folders(const std::filesystem::path& install_root);

// The launcher's folders of `install_root` checked (`check_launcher_folders`), then the whole
// install root held for as long as the guard lives (`hold_checked_install_root`).
Result<platform::FolderGuard> hold_launcher_folders(const std::filesystem::path& install_root);

// Holds `install_root`, created when missing, for as long as the guard lives: every write, move,
// deletion or folder creation anywhere below it meanwhile reaches its entry without following a
// link, so a folder swapped for a link or junction during the run fails the next such call with
// CoreError::PathEscapesRoot instead of being followed (platform/folder_guard.hpp). For a caller
// that has run `check_launcher_folders` already.
Result<platform::FolderGuard> hold_checked_install_root(const std::filesystem::path& install_root);

// A new transaction id "txn-{ms}-{pid}": the UTC time in whole milliseconds since the Unix
// epoch and this process's id.
std::string new_txn_id();

// Accepts 5 to 64 bytes starting with "txn-", then only ASCII letters, digits, '-' and '_'.
// Otherwise CoreError::InvalidPath with the id as its path and the rule broken.
Result<void> validate_txn_id(std::string_view txn_id);

// staging/<txn_id> and state/backup/<txn_id>. The id is validated first, and the relative path
// is joined with `safe_join`, so a junction or link at `staging`, `state`, `backup` or the
// transaction's folder fails with CoreError::PathEscapesRoot. Nothing is created.
Result<std::filesystem::path> txn_staging_dir(const std::filesystem::path& install_root, std::string_view txn_id);
Result<std::filesystem::path> txn_backup_dir(const std::filesystem::path& install_root, std::string_view txn_id);

// The folder of assembled files inside a transaction's staging folder (<txn staging>/files).
std::filesystem::path txn_files_dir(const std::filesystem::path& txn_staging);

}  // namespace launcher_core
