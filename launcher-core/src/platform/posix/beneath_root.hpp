// The POSIX side of the folder guard, for the back end's file calls: the folder of a path below
// a held install root opened from the root without following any link, and the entry's name in
// it; and the opens of files for writing, which never wait on a FIFO.
#pragma once

#include "platform/back_end.hpp"
#include "platform/posix/descriptor.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>

namespace launcher_core::platform::posix {

// Where a file call acts on an entry: the folder that holds it and the entry's name there. Below
// a held root the folder is open (reached from the root, no link followed); elsewhere the call
// goes by the whole path from the current directory, as the system resolves it.
struct EntryPlace {
    std::optional<Fd> held_folder;
    std::string name;

    int dir() const { return held_folder ? descriptor(*held_folder) : AT_FDCWD; }
    bool below_held_root() const { return held_folder.has_value(); }
};

// Where the entry `path` lies. Below a held root a link at any folder on the way fails with
// `folder_link_error`; so does a path that names a place there in a form the guard cannot hold.
std::expected<EntryPlace, std::error_code> entry_place(const std::filesystem::path& path);

// Opens `rel` (relative to the guard's root; empty for the root) with `flags`, following no
// link at any component, the last one included (a link fails with `folder_link_error`).
std::expected<Fd, std::error_code> open_beneath(const NativeGuard& guard, const std::filesystem::path& rel, int flags);

// Creates the guarded folder `rel` and its missing parents below the root, each folder created
// through its parent's descriptor; `durable` syncs each parent after a creation in it.
std::error_code create_folders_beneath(const NativeGuard& guard, const std::filesystem::path& rel, bool durable);

// The error code of `value` for a call on an entry below a held root: the link conditions
// (ELOOP, EXDEV from a resolution that would leave the root) become `folder_link_error`.
std::error_code guarded_error(int value);

// Opens the file at `place` for writing (with `flags`, e.g. O_APPEND), creating it when missing.
// Never waits: anything but a regular file there is refused (EISDIR for a folder, EINVAL
// otherwise, a FIFO included), and so is a file with more than one name (EMLINK), which may be
// the file of a folder elsewhere. `truncate` empties the file once it has passed. A link at the
// name is never followed: refused with ELOOP, below a held root with `folder_link_error`.
std::expected<Fd, std::error_code> open_for_writing(const EntryPlace& place, int flags, bool truncate);

}  // namespace launcher_core::platform::posix
