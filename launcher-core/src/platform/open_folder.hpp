// A folder held open, and what is read inside it: for folders that someone else may swap for a
// link while they are read (the crash bundles, written by the game client). Every name is looked
// up in the folder that was opened, never again through its path.
#pragma once

#include "platform/file_handle.hpp"
#include "platform/file_reader.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace launcher_core::platform {

// What a folder's entry is, the entry itself (a link there is not followed).
struct FolderEntryInfo {
    std::uint64_t size = 0;      // of the entry itself (of the link, for a link)
    bool is_link = false;        // a symbolic link, junction or other reparse point
    bool is_directory = false;   // a plain folder
    std::uint64_t link_count = 1;  // the names the file has; above 1, it may be another folder's file too
};

class OpenFolder {
public:
    // Opens the folder `path` names, refusing a link or junction at `path` itself (ELOOP;
    // ERROR_CANT_RESOLVE_FILENAME on Windows) and anything that is not a folder (ENOTDIR). Below
    // a held install root a link anywhere on the way, `path` included, is refused with
    // `folder_link_error()` (platform/folder_guard.hpp).
    static std::expected<OpenFolder, std::error_code> open_no_follow(const std::filesystem::path& path);

    // The sub-folder `name` (one name, no separator) of this folder, opened the same way.
    std::expected<OpenFolder, std::error_code> open_folder(std::string_view name) const;

    // The entry `name` of this folder.
    std::expected<FolderEntryInfo, std::error_code> entry_info(std::string_view name) const;

    // Opens the regular file `name` of this folder for reading. Refused: a link there (as
    // `open_no_follow`), a folder (EISDIR), anything else that is not a regular file (EINVAL;
    // a FIFO never waits), and a file with more than one name (EMLINK), which may be the file of
    // a folder elsewhere.
    std::expected<FileReader, std::error_code> open_file(std::string_view name) const;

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
