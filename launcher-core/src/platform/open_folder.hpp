// A folder held open, and what is done inside it: for folders that someone else may swap for a
// link while they are used (the crash bundles, written by the game client; the launcher's own
// `state`). Every name is looked up in the folder that was opened, never again through its path.
#pragma once

#include "platform/file_handle.hpp"
#include "platform/file_reader.hpp"
#include "platform/lock.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace launcher_core::platform {

// What a folder's entry is, the entry itself (a link there is not followed).
struct FolderEntryInfo {
    std::uint64_t size = 0;      // of the entry itself (of the link, for a link)
    bool is_link = false;        // a symbolic link, junction or other name surrogate
    bool is_directory = false;   // a plain folder
    std::uint64_t link_count = 1;  // the names the file has; above 1, it may be another folder's file too
    // Last-write time in 100-nanosecond units since 1601-01-01 UTC, as `FileInfo` has it.
    std::uint64_t last_write_time = 0;
};

// One entry of a folder's listing. A listing reports no link count (it reads 1).
struct FolderListEntry {
    std::string name;
    FolderEntryInfo info;
};

// A new name for the temporary file of an atomic write of the file `name`:
// ".{name}.tmp.{pid}.{seq}", with this process's id and a number never given before in it.
std::string temporary_file_name(std::string_view name);

// True for the error with which the opens below refuse a link or junction where they follow
// none (ELOOP; ERROR_CANT_RESOLVE_FILENAME on Windows).
bool is_link_refusal(const std::error_code& error);

// How many of the deepest folders it walked a tree removal (`OpenFolder::remove_tree`) holds
// open, beside every `kFoldersHeldByRemoval`-th folder from the removed entry down. It lets go of
// the others and opens them again by their names, from the nearest one it holds, when it climbs
// back to them: a removal `max_depth` levels deep holds at most 64 + `max_depth` / 64 folders
// open, however the tree is made.
inline constexpr std::size_t kFoldersHeldByRemoval = 64;

class OpenFolder {
public:
    // Opens the folder `path` names, refusing a link or junction at `path` itself (ELOOP;
    // ERROR_CANT_RESOLVE_FILENAME on Windows) and anything that is not a folder (ENOTDIR). Below
    // a held install root a link anywhere on the way, `path` included, is refused with
    // `folder_link_error()` (platform/folder_guard.hpp).
    static std::expected<OpenFolder, std::error_code> open_no_follow(const std::filesystem::path& path);

    // Opens the folder `path` names, following links on the way and at `path` itself: only for
    // a folder the player chose (an install root), whose own place is not the launcher's to judge.
    static std::expected<OpenFolder, std::error_code> open(const std::filesystem::path& path);

    // The sub-folder `name` (one name, no separator) of this folder, opened the same way.
    std::expected<OpenFolder, std::error_code> open_folder(std::string_view name) const;

    // As `open_folder`, creating the sub-folder first when nothing has that name.
    std::expected<OpenFolder, std::error_code> create_folder(std::string_view name) const;

    // The entry `name` of this folder.
    std::expected<FolderEntryInfo, std::error_code> entry_info(std::string_view name) const;

    // Every entry of this folder ("." and ".." left out), read through the open folder. An
    // entry removed while the folder is listed may be left out.
    std::expected<std::vector<FolderListEntry>, std::error_code> entries() const;

    // Opens the regular file `name` of this folder for reading. Refused: a link there (as
    // `open_no_follow`), a folder (EISDIR), anything else that is not a regular file (EINVAL;
    // a FIFO never waits), and a file with more than one name (EMLINK), which may be the file of
    // a folder elsewhere.
    std::expected<FileReader, std::error_code> open_file(std::string_view name) const;

    // Opens (creating it empty when missing, never truncating) the lock file `name` of this
    // folder for reading and writing. A link there, dangling or not, is refused as
    // `open_no_follow` refuses one; nothing is created where it leads.
    std::expected<LockFile, std::error_code> open_lock_file(std::string_view name) const;

    // Replaces the file `name` of this folder with exactly `bytes`: a new temporary file
    // (`temporary_file_name`) in this folder, flushed to the disk, then moved over `name`. A
    // link at `name` is replaced, never followed. On failure `name` keeps its previous content
    // (or stays absent) and the temporary file is removed.
    [[nodiscard]] std::error_code write_file_atomic(std::string_view name, std::string_view bytes) const;

    // Deletes the entry `name` when it is not a folder: a file, or a link or junction itself
    // (never what it leads to).
    [[nodiscard]] std::error_code remove_file(std::string_view name) const;

    // Deletes the empty sub-folder `name` (a link or junction there goes as one entry).
    [[nodiscard]] std::error_code remove_empty_folder(std::string_view name) const;

    // Deletes the entry `name` with everything below it, down to `max_depth` levels below it
    // (its own entries are the first level). Each folder on the way is opened without following
    // a link, listed through its open handle and emptied by name in it, so a folder swapped for a
    // link at any moment takes nothing outside with it: a link met anywhere is removed as one
    // entry. A folder deeper than `max_depth` is never opened: it stays with all it holds, and so
    // do the folders on the way to it, while everything else goes. Only a few of the folders on
    // the way are held open at once (`kFoldersHeldByRemoval`). Returns the error of the last step
    // (the removal of `name`), with what could be removed gone.
    [[nodiscard]] std::error_code remove_tree(std::string_view name, std::size_t max_depth) const;

    // The path the folder was opened by (for messages; never opened again by it on POSIX).
    const std::filesystem::path& path() const { return path_; }

    OpenFolder(OpenFolder&& other) noexcept = default;
    OpenFolder& operator=(OpenFolder&& other) noexcept = default;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder() = default;

private:
    OpenFolder(OwnedHandle handle, std::filesystem::path path) : handle_(std::move(handle)), path_(std::move(path)) {}
    OwnedHandle handle_;
    std::filesystem::path path_;
};

}  // namespace launcher_core::platform
