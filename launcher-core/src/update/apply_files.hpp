// The file moves of an apply transaction and its rollback. A rollback's moves land on the disk,
// with the folders they created, before the next step starts. The apply's own moves share their
// folder syncs (`PendingFolders`): each replaced file's backup is on the disk before the new file
// takes its name, and every move is on the disk before the commit marker is written.
#pragma once

#include "error.hpp"

#include <filesystem>
#include <set>

namespace launcher_core {

// Moves `source` over `target` with `replace_with_retry`, first creating the target's missing
// folders durably (`CoreError::IoPath` naming the folder).
Result<void> move_durably(const std::filesystem::path& source, const std::filesystem::path& target);

// The folders whose entries the apply's moves changed and that are not synced yet.
class PendingFolders {
public:
    // Moves `source` over `target` as `move_durably` does, for a file whose data is on the disk
    // already (a staged file, which the assembly flushed, or an installed one), but without
    // syncing the two folders: they wait here for `sync` or `sync_all`.
    Result<void> move(const std::filesystem::path& source, const std::filesystem::path& target);
    // Syncs `folder` now (`CoreError::IoPath` naming it).
    Result<void> sync(const std::filesystem::path& folder);
    // Syncs every waiting folder; the first failure ends it (`CoreError::IoPath` naming the
    // folder), leaving that folder and the ones not reached waiting.
    Result<void> sync_all();

private:
    std::set<std::filesystem::path> folders_;
};

// Whether `path` is a regular file, the entry itself read (a link there is no regular file).
// Nothing there is false. Below a held install root a link on the way fails with
// `CoreError::PathEscapesRoot`, so that a swapped folder is never taken for an empty one; any
// other failure to read the entry is `CoreError::IoPath` naming it.
Result<bool> is_regular_file_at(const std::filesystem::path& path);

// Whether nothing at all has the name `path` (a dangling link is something). Errors as
// `is_regular_file_at`.
Result<bool> nothing_at(const std::filesystem::path& path);

}  // namespace launcher_core
