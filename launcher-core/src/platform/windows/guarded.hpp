// The Windows side of the folder guard, for the back end's file calls: every folder on the way
// to a path below a held install root held open (no delete sharing, checked not to be a link:
// `is_link_tag`), each opened in the one above it from the held root down; the entry itself is then
// reached by its name in the held folder that holds it, so that nothing above the root, and no
// folder put in another's place, can redirect the call.
#pragma once

#include "platform/back_end.hpp"
#include "platform/windows/win32.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <system_error>

namespace launcher_core::platform::win32 {

// What a file call on a path may go on with once the folders on its way are held.
struct HeldChain {
    bool below_held_root = false;  // whether the path lies below a held install root
    std::error_code error;         // a folder on the way is a link (`folder_link_error`), or cannot be held
    // The deepest folder held: the path's own folder (the path itself with `include_last`); the
    // root for a path right below it. None outside every held root.
    std::shared_ptr<const Handle> last;
    std::filesystem::path rel;  // the path relative to the held root
};

// Holds the folder `rel` of the guard's root (its parent held already), opened in its held
// parent without following a reparse point there and created first with `create_missing`; a
// link there fails with `folder_link_error`. The guard's mutex is held by the caller.
std::error_code hold_one(NativeGuard& guard, const std::filesystem::path& rel, bool create_missing);

// Holds every folder from the held root down to `path`'s parent (down to `path` itself with
// `include_last`); `create_missing` creates the missing ones on the way, each in a held parent.
// A path outside every held root is left alone (`below_held_root` false).
HeldChain hold_folders_of(const std::filesystem::path& path, bool include_last, bool create_missing);

// Lets go of `path` and every held folder below it, before the run's own removal of that folder.
void release_folders_below(const std::filesystem::path& path);

// Where a file call acts on the entry `path`. Below a held root: its name in its held folder
// (every folder on the way held first; a link among them fails the call with
// `folder_link_error`, and so does a path that names a place there in a form the guard cannot
// hold). Elsewhere: the whole path, its folders followed wherever they lead.
struct EntryPlace {
    NativeName native;
    bool below_held_root = false;
};
std::expected<EntryPlace, std::error_code> entry_place(const std::filesystem::path& path);

// Opens (creating it when missing) the file at `place` for `access`. Refused: a link at the name,
// dangling or not, which is opened itself and never followed (ERROR_CANT_RESOLVE_FILENAME;
// `folder_link_error` below a held root), a folder (access denied, as the plain open gives), and
// a file with more than one name (`errc::too_many_links`). A file that carries another reparse
// point is opened for its data (`check_entry`). `truncate` empties the file once it has passed.
std::expected<Handle, std::error_code> open_for_writing(const EntryPlace& place, DWORD access, bool truncate);

}  // namespace launcher_core::platform::win32
