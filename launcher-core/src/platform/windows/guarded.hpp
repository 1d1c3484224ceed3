// The Windows side of the folder guard, for the back end's file calls: every folder on the way
// to a guarded path held open (no delete sharing, checked not to be a reparse point) before the
// call acts on the path.
#pragma once

#include "platform/back_end.hpp"
#include "platform/windows/win32.hpp"

#include <expected>
#include <filesystem>
#include <system_error>

namespace launcher_core::platform::win32 {

// What a guarded file call may go on with.
struct Guarded {
    bool guarded = false;  // whether `path` lies below a held launcher folder
    std::error_code error;  // a folder on the way is a reparse point (`folder_link_error`), or cannot be held
};

// Holds the folder `rel` of the guard's root (its parent held already), creating it first with
// `create_missing`; a reparse point there fails with `folder_link_error`. The guard's mutex is
// held by the caller.
std::error_code hold_one(NativeGuard& guard, const std::filesystem::path& rel, bool create_missing);

// Holds every folder from the guarded top folder down to `path`'s parent (down to `path`
// itself with `include_last`); `create_missing` creates the missing ones on the way, each in a
// held parent. A path outside every guard is left alone (`guarded` false).
Guarded hold_folders_of(const std::filesystem::path& path, bool include_last, bool create_missing);

// Lets go of `path` and every held folder below it, before the run's own removal of that folder.
void release_folders_below(const std::filesystem::path& path);

// Opens (creating it when missing) the file at `path` for `access` without following a reparse
// point there: one found fails with `folder_link_error`. `truncate` empties it.
std::expected<HANDLE, std::error_code> open_no_reparse(const std::filesystem::path& path, DWORD access, bool truncate);

}  // namespace launcher_core::platform::win32
