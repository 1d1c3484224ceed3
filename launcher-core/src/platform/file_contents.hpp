// A whole file copied into memory with ordinary reads. The memory comes from the system in one
// block that is populated at once: for a state file of tens of megabytes, faulting in fresh
// memory page by page costs more than reading the file. The bytes are a copy, so another process
// that shortens or replaces the file meanwhile only changes what was read, never the memory
// already handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace launcher_core::platform {

class FileContents {
public:
    // Reads the regular file at `path` of at most `max_bytes` to its end (an empty file gives no
    // bytes). Errors are the operating system's. A link at `path` itself is not followed but
    // refused, as `FileReader::open_no_follow` refuses one (ELOOP; ERROR_CANT_RESOLVE_FILENAME on
    // Windows), and so is anything else but a regular file (EISDIR for a folder, EINVAL
    // otherwise): a FIFO never holds the read up. A longer file is refused with
    // `std::errc::file_too_large` as the whole-file reads refuse one (fs/whole_file.hpp): its
    // length is looked at through the open file before any memory is taken, and no more than
    // `max_bytes` + 1 bytes are ever read.
    static std::expected<FileContents, std::error_code> read(const std::filesystem::path& path,
                                                             std::uint64_t max_bytes);

    FileContents(FileContents&& other) noexcept;
    FileContents& operator=(FileContents&& other) noexcept;
    FileContents(const FileContents&) = delete;
    FileContents& operator=(const FileContents&) = delete;
    ~FileContents();

    // The bytes read; valid while this object lives.
    std::string_view bytes() const { return {data_, size_}; }

private:
    FileContents(char* data, std::size_t size, std::size_t capacity)
        : data_(data), size_(size), capacity_(capacity) {}
    void release();

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // of the block at data_
};

}  // namespace launcher_core::platform
