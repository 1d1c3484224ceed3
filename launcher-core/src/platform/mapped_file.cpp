#include "platform/mapped_file.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher_core::platform {
namespace {
std::error_code last_error() { return {errno, std::generic_category()}; }
}  // namespace

std::expected<MappedFile, std::error_code> MappedFile::open(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_error());

    struct stat info {};
    std::error_code error;
    void* data = nullptr;
    if (::fstat(fd, &info) != 0) {
        error = last_error();
    } else if (!S_ISREG(info.st_mode)) {
        error = std::error_code(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, std::generic_category());
    } else if (info.st_size > 0) {
        // Populated at once: one request maps every page instead of one fault per page.
        data = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (data == MAP_FAILED) error = last_error();
    }
    ::close(fd);  // the mapping stays valid without the descriptor
    if (error) return std::unexpected(error);
    return MappedFile(static_cast<const char*>(data), data ? static_cast<std::size_t>(info.st_size) : 0);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        unmap();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() { unmap(); }

void MappedFile::unmap() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace launcher_core::platform
