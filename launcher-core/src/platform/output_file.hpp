// A file opened for writing from the start (created or truncated) or for appending (created
// when missing): the partial downloads and the download journal. Writes are unbuffered (each
// goes to the system at once), so there is nothing to flush before a close. Errors are the
// operating system's codes; callers attach the path.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/file_handle.hpp"

namespace launcher_core::platform {

class OutputFile {
public:
    enum class Mode { Truncate, Append };

    // Opens the file at `path` for writing from the start or for appending, creating it when
    // missing. A link or other reparse point at the name, dangling or not, is never followed: it
    // is refused as `NewFile::create_or_truncate` refuses one. Never waits: anything but a
    // regular file there is refused (EISDIR for a folder, EINVAL otherwise, a FIFO included), and
    // so is a file with more than one name (EMLINK). Below a held install root a link anywhere on
    // the way is refused too (platform/folder_guard.hpp).
    static std::expected<OutputFile, std::error_code> open(const std::filesystem::path& path, Mode mode);

    OutputFile(OutputFile&& other) noexcept = default;
    OutputFile& operator=(OutputFile&& other) noexcept = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() = default;  // closes, ignoring errors

    // Writes every byte: a write interrupted by a signal is repeated; one that fails, or that
    // accepts no byte, returns the error (EIO for the latter).
    [[nodiscard]] std::error_code write_all(std::string_view bytes);
    [[nodiscard]] std::error_code close();

private:
    explicit OutputFile(OwnedHandle handle) : handle_(std::move(handle)) {}
    OwnedHandle handle_;
};

}  // namespace launcher_core::platform
