#include "platform/file_contents.hpp"
#include "platform/posix/regular_file.hpp"

#include <cerrno>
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

std::expected<FileContents, std::error_code> FileContents::read(const std::filesystem::path& path) {
    const auto fd = posix::open_regular_fd(AT_FDCWD, path.c_str(), O_NOFOLLOW, false);
    if (!fd) return std::unexpected(fd.error());
    struct stat info {};
    if (::fstat(descriptor(*fd), &info) != 0) return std::unexpected(last_error());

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
        const ssize_t n = ::read(descriptor(*fd), contents.data_ + contents.size_, contents.capacity_ - contents.size_);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return contents;
        contents.size_ += static_cast<std::size_t>(n);
    }
}

void FileContents::release() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

}  // namespace launcher_core::platform
