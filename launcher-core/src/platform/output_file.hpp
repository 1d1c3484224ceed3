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

    static std::expected<OutputFile, std::error_code> open(const std::filesystem::path& path, Mode mode);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // closes, ignoring errors

    // Writes every byte: a write interrupted by a signal is repeated; one that fails, or that
    // accepts no byte, returns the error (EIO for the latter).
    [[nodiscard]] std::error_code write_all(std::string_view bytes);
    [[nodiscard]] std::error_code close();

private:
    explicit OutputFile(FileHandle handle) : handle_(handle) {}
    FileHandle handle_ = kNoFileHandle;
};

}  // namespace launcher_core::platform
