// A whole file mapped read-only into memory. Reading a large file this way copies nothing into
// fresh memory: the bytes are those the system already caches. Meant for the launcher's own
// state files, which are only ever replaced whole (see `write_file_atomic`), never shortened in
// place while someone reads them.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace launcher_core::platform {

class MappedFile {
public:
    // Maps the regular file at `path` (an empty file gives no bytes). Errors are the operating
    // system's; anything but a regular file is refused (EISDIR for a folder, EINVAL otherwise).
    static std::expected<MappedFile, std::error_code> open(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // The file's bytes as they were mapped; valid while this object lives.
    std::string_view bytes() const { return {data_, size_}; }

private:
    MappedFile(const char* data, std::size_t size) : data_(data), size_(size) {}
    void unmap();

    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace launcher_core::platform
