// A file opened for sequential reading: the one way the hashing and chunking code reads files.
// Errors are the operating system's codes; callers attach the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

#include "platform/file_handle.hpp"

namespace launcher_core::platform {

class FileReader {
public:
    // Opens an existing file for reading (never creates it).
    static std::expected<FileReader, std::error_code> open(const std::filesystem::path& path);

    // Whether `open_no_follow` takes a file that has other names (hard links) besides `path`.
    enum class OtherNames {
        Allowed,
        // Refused (EMLINK): a file the caller will go on to write by its name, where one with
        // another name may be the file of a folder elsewhere.
        Refused,
    };

    // Opens an existing regular file for reading without following a link at `path` itself: a
    // symbolic link, junction or other reparse point there is refused with the system's error
    // for a link it will not follow (ELOOP; ERROR_CANT_RESOLVE_FILENAME on Windows), and so is
    // anything the open handle shows not to be a regular file (EISDIR for a folder, on Windows
    // the access denied that opening a folder as a file gives there; EINVAL otherwise; opening a
    // FIFO never waits). Everything read afterwards comes through the handle. The way every read
    // of a file below the install root opens it.
    static std::expected<FileReader, std::error_code> open_no_follow(const std::filesystem::path& path,
                                                                     OtherNames other_names = OtherNames::Allowed);

    // As `open_no_follow`, but a link at `path` is followed: what it leads to must be a regular
    // file (a folder as above, EINVAL for anything else, a FIFO or a device; never waits).
    static std::expected<FileReader, std::error_code> open_regular(const std::filesystem::path& path);

    FileReader(FileReader&& other) noexcept = default;
    FileReader& operator=(FileReader&& other) noexcept = default;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader() = default;

    // Reads up to `buffer.size()` bytes at the current position in one request to the
    // system; 0 means the end of the file.
    std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer);

    // Moves the read position to `offset` bytes from the file's start.
    std::expected<void, std::error_code> seek(std::uint64_t offset);

    // The file's current length, taken from the open file.
    std::expected<std::uint64_t, std::error_code> size() const;

private:
    friend class OpenFolder;
    explicit FileReader(OwnedHandle handle) : handle_(std::move(handle)) {}
    // The two opens above; `extra_flags` are the system's open flags for the link rule.
    static std::expected<FileReader, std::error_code> open_regular_file(const std::filesystem::path& path,
                                                                        int extra_flags, OtherNames other_names);
    OwnedHandle handle_;
};

}  // namespace launcher_core::platform
