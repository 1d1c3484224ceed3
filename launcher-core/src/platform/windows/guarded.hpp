// The Windows side of the folder guard, for the back end's file calls: every folder on the way
// to a path below a held install root held open (no delete sharing, checked not to be a reparse
// point) before the call acts on the path, and the opens and moves of files that refuse a
// reparse point.
#pragma once

#include "platform/back_end.hpp"
#include "platform/windows/win32.hpp"

#include <expected>
#include <filesystem>
#include <system_error>

namespace launcher_core::platform::win32 {

// What a file call on a path may go on with once the folders on its way are held.
struct HeldChain {
    bool below_held_root = false;  // whether the path lies below a held install root
    std::error_code error;         // a folder on the way is a reparse point (`folder_link_error`), or cannot be held
};

// Holds the folder `rel` of the guard's root (its parent held already), creating it first with
// `create_missing`; a reparse point there fails with `folder_link_error`. The guard's mutex is
// held by the caller.
std::error_code hold_one(NativeGuard& guard, const std::filesystem::path& rel, bool create_missing);

// Holds every folder from the held root down to `path`'s parent (down to `path` itself with
// `include_last`); `create_missing` creates the missing ones on the way, each in a held parent.
// A path outside every held root is left alone (`below_held_root` false).
HeldChain hold_folders_of(const std::filesystem::path& path, bool include_last, bool create_missing);

// Lets go of `path` and every held folder below it, before the run's own removal of that folder.
void release_folders_below(const std::filesystem::path& path);

// Opens (creating it when missing) the file at `path` for `access`. Refused: a folder (access
// denied, as the plain open gives), a file with more than one name (`errc::too_many_links`),
// and with `no_reparse` a reparse point at the name (`folder_link_error`), which is then not
// followed. `truncate` empties the file once it has passed.
std::expected<HANDLE, std::error_code> open_for_writing(const std::filesystem::path& path, DWORD access, bool truncate,
                                                        bool no_reparse);

}  // namespace launcher_core::platform::win32
