// An install root held for the length of a run, so that a folder below it swapped for a link or
// junction meanwhile cannot send a write, move or deletion out of the root.
//
// While a `FolderGuard` is alive, every writing call of the file layer on a path below its root
// (`NewFile`, `OutputFile`, `replace_file`, `create_folders*`, `remove_file`,
// `remove_empty_folder`, `FileFolder`, `OpenFolder::open_no_follow`, `sync_folder`, the junction
// calls and `entry_kind`) reaches its entry without following any link on the way; the entry
// itself is never followed either (a junction call acts on the link). A link met there fails the
// call with `folder_link_error()` and nothing is touched. The root itself is not examined: it may
// be reached through a link.
//
// The lookup fails closed: a path that names a place below a held root in another form than
// the root's own (a relative path, another letter case, a "\\?\" prefix, a short name, a link
// above the root) is held all the same, or refused with `folder_link_error()` when its form
// cannot be brought back to the root's.
//
// On Linux the root stays open and each such call resolves its folder from it with the kernel
// refusing every link (`openat2` with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), then acts on the
// entry through that folder's descriptor: a swap after the check changes nothing it does. On
// Windows each folder on the way is opened once, checked not to be a reparse point through the
// open handle, and kept open without delete sharing for the rest of the run, so that nobody can
// rename or delete it; files are opened and moved through handles that refuse a reparse point.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <system_error>

namespace launcher_core::platform {

// The error a guarded call reports when a folder on its way, or the entry itself, is a link or
// other reparse point, or leads out of the root.
std::error_code folder_link_error();
bool is_folder_link_error(const std::error_code& error);

// The error for a drive that cannot hold the directory junctions the game's folders need (its
// file system has no reparse points: FAT32, exFAT).
std::error_code no_junctions_error();

class FolderGuard {
public:
    // Holds the install root `root`, which must exist (a link at the root itself is followed:
    // the root is where it leads). Several guards of one root may be alive at once (a run and a
    // recovery on another thread).
    static std::expected<FolderGuard, std::error_code> hold(const std::filesystem::path& root);

    // Whether the volume that holds the root can hold directory junctions: on Windows, whether
    // its file system keeps reparse points (NTFS does; FAT32 and exFAT, common on external
    // drives, do not). POSIX systems stand in with directory symbolic links: true there. See
    // `ScopedJunctionSupport` (platform/test_hooks.hpp) for the test seam in front of it.
    std::expected<bool, std::error_code> volume_holds_junctions() const;

    FolderGuard(FolderGuard&&) noexcept;
    FolderGuard& operator=(FolderGuard&&) noexcept;
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    ~FolderGuard();

private:
    struct Root;
    friend class HeldRoots;
    explicit FolderGuard(std::shared_ptr<Root> root) : root_(std::move(root)) {}
    std::shared_ptr<Root> root_;
};

}  // namespace launcher_core::platform
