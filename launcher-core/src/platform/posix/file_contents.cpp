#include "platform/file_contents.hpp"
#include "platform/posix/regular_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher_core::platform {
namespace {

using posix::descriptor;
using posix::last_error;

constexpr std::size_t kPage = 4096;

std::size_t round_up(std::size_t size) { return (size + kPage - 1) / kPage * kPage; }

// A fresh block of `capacity` bytes (a multiple of the page size), its pages populated at once.
char* map_block(std::size_t capacity) {
    void* block = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<char*>(block);
}

}  // namespace

std::expected<FileContents, std::error_code> FileContents::read(const std::filesystem::path& path,
                                                               std::uint64_t max_bytes) {
    const auto too_large = std::make_error_code(std::errc::file_too_large);
    const auto fd = posix::open_regular_fd(AT_FDCWD, path.c_str(), O_NOFOLLOW, false);
    if (!fd) return std::unexpected(fd.error());
    struct stat info {};
    if (::fstat(descriptor(*fd), &info) != 0) return std::unexpected(last_error());
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return std::unexpected(too_large);
    // Never more than the bound and the one byte that shows a longer file is read.
    const std::size_t limit =
        static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, std::numeric_limits<std::size_t>::max() / 4)) + 1;

    // One page more than the size found, so that reaching the end takes no second block; a file
    // that grows meanwhile moves to a larger one.
    FileContents contents(nullptr, 0, 0);
    std::size_t capacity = round_up(static_cast<std::size_t>(info.st_size) + 1);
    contents.data_ = map_block(capacity);
    if (contents.data_ == nullptr) return std::unexpected(last_error());
    contents.capacity_ = capacity;
    for (;;) {
        if (contents.size_ == contents.capacity_) {
            capacity = contents.capacity_ * 2;
            void* grown = ::mremap(contents.data_, contents.capacity_, capacity, MREMAP_MAYMOVE);
            if (grown == MAP_FAILED) return std::unexpected(last_error());
            contents.data_ = static_cast<char*>(grown);
            contents.capacity_ = capacity;
        }
        const std::size_t wanted = std::min(contents.capacity_, limit) - contents.size_;
        const ssize_t n = ::read(descriptor(*fd), contents.data_ + contents.size_, wanted);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return contents;
        contents.size_ += static_cast<std::size_t>(n);
        if (contents.size_ > max_bytes) return std::unexpected(too_large);
    }
}

void FileContents::release() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

}  // namespace launcher_core::platform
