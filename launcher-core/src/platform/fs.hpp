// The operating system's file-system services, as the core uses them.
//
// Everything above this layer speaks the Windows terms (reparse points, directory junctions,
// replacing moves with write-through, the error codes 5, 32 and 33). This back end stands in
// for them on Linux: a directory symlink is a junction, any symlink is a reparse point, and a
// replacing move is rename(2) with the data and both folder entries synced to the disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_handle.hpp"

namespace launcher_core::platform {

// The Windows error codes the core tells apart: a refusal (access denied) from a file in use (a
// sharing or lock violation), which the retry rule waits for.
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorLockViolation = 33;

// The Windows code of an operating-system error when the back end knows an equivalent:
// EACCES and EPERM are 5, EBUSY and ETXTBSY (file in use) 32, EAGAIN (a conflicting lock) 33.
// None for every other error, and for errors that carry no operating-system code at all.
std::optional<std::uint32_t> windows_error_code(const std::error_code& error);

// What a path names, read without following a link at its last component (below a held install
// root, at any component: platform/folder_guard.hpp).
enum class EntryKind {
    ReparsePoint,  // a link: a junction, a symbolic link or another name surrogate (a file that
                   // Windows compresses, deduplicates or keeps in the cloud is a File)
    Directory,     // a plain folder
    File,          // a regular file
    Other,         // anything else (a FIFO, a device)
};
std::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path);

// How far a replacing move goes before it returns.
enum class MoveDurability {
    WriteThrough,  // the file's data and the move are on the disk
    // The move is done in the file system's cache only: after a power loss the target may be
    // absent, old or torn. Only for files that every reader proves again before use.
    CacheOnly,
    // For a file whose data is on the disk already (flushed by its writer, or in place since an
    // earlier move): the move is made as a write-through move makes it, but here the Linux back
    // end leaves both folders' entries to the caller, who syncs them with `sync_folder` before
    // anything depends on the move, so that many moves share each folder's sync.
    EntriesSyncedByCaller,
};

// Moves `source` over `target`, replacing an existing target, and returns once the move is as
// durable as asked. Never copies: a target on another volume fails with the system's error. See
// `ScopedMoveHook` (platform/test_hooks.hpp) for the test seam in front of it.
[[nodiscard]] std::error_code replace_file(const std::filesystem::path& source, const std::filesystem::path& target,
                                           MoveDurability durability = MoveDurability::WriteThrough);

// Moves the file `source` to `target` where nothing has that name, never over anything: an entry
// at `target` (a link included, dangling or not, which is never followed) fails the move with
// `errc::file_exists` and stays as it is, also one that appeared there a moment before the move.
// For a file already on the disk: the move itself reaches the disk before it returns (the
// folders' entries synced on Linux, a write-through rename on Windows), the file's data is not
// flushed again. Never copies across volumes. `ScopedMoveHook` (platform/test_hooks.hpp) stands
// in front of it as in front of `replace_file`.
[[nodiscard]] std::error_code move_without_replacing(const std::filesystem::path& source,
                                                     const std::filesystem::path& target);

// Gives the file `existing` a second name `link` (a hard link: both names are the same file);
// fails when anything already has the name `link` (a link there included, dangling or not, which
// is never followed), and where the file system has no such names. A link at `existing` is not
// followed: the link itself gets the second name. See `ScopedHardLinkHook` (platform/test_hooks.hpp) for
// the test seam in front of it.
[[nodiscard]] std::error_code create_hard_link(const std::filesystem::path& existing,
                                               const std::filesystem::path& link);

// A file opened for writing that this process created. Other processes may still open, change
// and delete it. Closed on drop (errors ignored); call `close` to see the error.
class NewFile {
public:
    // Creates the file where its name stands. Fails as existing (EEXIST; on Windows
    // ERROR_FILE_EXISTS, which compares equal to `errc::file_exists`) when anything already has
    // that name, a link or other reparse point included, dangling or not: nothing is ever
    // created where a link at the name leads.
    static std::expected<NewFile, std::error_code> create(const std::filesystem::path& path);
    // Creates the file, or empties an existing one, for writing. A link or other reparse point at
    // the name, dangling or not, is never followed: it is refused (ELOOP; on Windows
    // ERROR_CANT_RESOLVE_FILENAME; below a held install root `folder_link_error()`, as is a link
    // on the way there: platform/folder_guard.hpp), and nothing is created or emptied where it
    // leads. Never waits: anything but a regular file at the name is refused (EISDIR for a
    // folder, EINVAL otherwise, a FIFO included), and so is a file with more than one name
    // (EMLINK), which may be the file of a folder elsewhere.
    static std::expected<NewFile, std::error_code> create_or_truncate(const std::filesystem::path& path);

    NewFile(NewFile&& other) noexcept = default;
    NewFile& operator=(NewFile&& other) noexcept = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() = default;

    // Writes every byte, or fails with what stopped it.
    [[nodiscard]] std::error_code write_all(std::string_view bytes);
    // Flushes the file's buffers to the disk.
    [[nodiscard]] std::error_code sync();
    // Lets the file be run as a program by whoever may read it. Windows has no such bit: there
    // the back end has nothing to do.
    [[nodiscard]] std::error_code make_executable();
    [[nodiscard]] std::error_code close();

private:
    friend class OpenFolder;
    explicit NewFile(OwnedHandle handle) : handle_(std::move(handle)) {}
    OwnedHandle handle_;
    std::uint64_t written_ = 0;  // bytes written so far: where the next write lands
};

// Makes `link` a directory junction to `target` (an absolute folder path); fails when anything
// already has the link's name.
[[nodiscard]] std::error_code create_junction(const std::filesystem::path& link, const std::filesystem::path& target);

// Makes the empty plain folder at `link` a directory junction to `target` (an absolute folder
// path). Where the system can (Windows), the folder itself becomes the junction and its name never
// stands free meanwhile: there a deleted folder's name stays taken until every handle to it is
// closed, and Explorer or an indexer often holds one. Elsewhere the folder is removed and the
// link made in its place. Refuses a folder with content and anything at `link` that is no plain
// folder.
[[nodiscard]] std::error_code turn_folder_into_junction(const std::filesystem::path& link,
                                                        const std::filesystem::path& target);

// The target stored in the junction (or other link) at `link`, as stored.
std::expected<std::filesystem::path, std::error_code> read_junction(const std::filesystem::path& link);

// Deletes the reparse data at `link`, so that it no longer leads anywhere. Here a link is one
// directory entry, so this removes it whole; anything that is not a link is refused (EINVAL).
[[nodiscard]] std::error_code delete_reparse_point(const std::filesystem::path& link);

// Makes the entries added to or removed from `folder` (by moves, creations, deletions) survive a
// power loss. On Linux the folder is synced; on Windows there is nothing to ask for: NTFS
// journals every change of a folder's entries, in order, and each move there is written through.
// See `ScopedSyncHook` (platform/test_hooks.hpp) for the test seam in front of it.
[[nodiscard]] std::error_code sync_folder(const std::filesystem::path& folder);

// Creates `folder` and its missing parents so that each new entry survives a power loss: the
// folder holding a newly created one is synced right after. Existing folders are left as they
// are; anything else in the way fails with the system's error.
[[nodiscard]] std::error_code create_folders_durably(const std::filesystem::path& folder);

// Creates `folder` and its missing parents, leaving their entries' durability to the file
// system (for folders whose loss after a power cut costs only work redone). Existing folders are
// left as they are; anything else in the way fails with the system's error.
[[nodiscard]] std::error_code create_folders(const std::filesystem::path& folder);

// Deletes one entry that is not a folder: a file, or a link itself (never what it leads to).
[[nodiscard]] std::error_code remove_file(const std::filesystem::path& path);

// A folder opened to list and delete its plain files by name, so that each deletion looks up one
// name in the open folder rather than walking the whole path again. A link at the folder itself
// is not followed: opening it fails. Usable from several threads at once; closed on drop.
class FileFolder {
public:
    static std::expected<FileFolder, std::error_code> open(const std::filesystem::path& folder);

    FileFolder(FileFolder&& other) noexcept = default;
    FileFolder& operator=(FileFolder&& other) noexcept = default;
    FileFolder(const FileFolder&) = delete;
    FileFolder& operator=(const FileFolder&) = delete;
    ~FileFolder() = default;

    // The names of the plain files directly in the folder: no folder, no link or other reparse
    // point, nothing below a sub-folder.
    std::expected<std::vector<std::filesystem::path>, std::error_code> file_names() const;
    // Deletes the plain file `name` (one name, no separator) of the folder.
    [[nodiscard]] std::error_code remove_file(const std::filesystem::path& name) const;

private:
    FileFolder(std::filesystem::path path, OwnedHandle handle) : path_(std::move(path)), handle_(std::move(handle)) {}
    std::filesystem::path path_;
    OwnedHandle handle_;  // the open folder where the back end keeps one
};

// Removes an empty folder; refuses a folder with content and anything that is not a folder.
[[nodiscard]] std::error_code remove_empty_folder(const std::filesystem::path& path);

// How `final_path` names the volume a path lies on. Windows names a volume in two forms: by its
// drive letter, which a volume mounted only in a folder (or given no letter at all, as some RAM
// disks and virtual disks are) lacks, and by the GUID name every local volume has (a network
// share has none). POSIX systems have one form: there both give the same path.
enum class VolumeName {
    Dos,   // "\\?\C:\..." (a share: "\\?\UNC\server\share\...")
    Guid,  // "\\?\Volume{...}\..."
};

// The final absolute form of an existing path: every link followed, "." and ".." resolved, its
// volume named as `volume` asks. See `ScopedFinalPathHook` (platform/test_hooks.hpp) for the test
// seam in front of it.
std::expected<std::filesystem::path, std::error_code> final_path(const std::filesystem::path& path,
                                                                 VolumeName volume = VolumeName::Dos);

// The id of this process.
std::uint32_t current_process_id();

// Whether the file of a running program may be replaced by a move over it. POSIX systems allow
// it (the program keeps its own copy open); Windows refuses to replace or delete a running
// executable and only lets it be renamed.
bool running_program_replaceable();

}  // namespace launcher_core::platform
