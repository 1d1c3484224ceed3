#include "platform/file_reader.hpp"
#include "platform/posix/regular_file.hpp"

#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher_core::platform {

namespace {
std::error_code last_error() { return {errno, std::generic_category()}; }
}  // namespace

std::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_error());
    return FileReader(fd);
}

std::expected<FileReader, std::error_code> FileReader::open_no_follow(const std::filesystem::path& path) {
    return open_regular_file(path, O_NOFOLLOW);
}

std::expected<FileReader, std::error_code> FileReader::open_regular(const std::filesystem::path& path) {
    return open_regular_file(path, 0);
}

std::expected<FileReader, std::error_code> FileReader::open_regular_file(const std::filesystem::path& path,
                                                                         int extra_flags) {
    auto fd = posix::open_regular_fd(AT_FDCWD, path.c_str(), extra_flags, false);
    if (!fd) return std::unexpected(fd.error());
    return FileReader(*fd);
}

namespace posix {

std::expected<int, std::error_code> open_regular_fd(int at, const char* path, int flags, bool sole_link) {
    int fd;
    do {
        // Non-blocking only for the open: a FIFO put in the file's place must not hold it up.
        fd = ::openat(at, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_error());
    const auto refuse = [fd](std::error_code error) {
        ::close(fd);
        return std::unexpected(error);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(last_error());
    if (!S_ISREG(st.st_mode)) return refuse(std::error_code(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::generic_category()));
    if (sole_link && st.st_nlink > 1) return refuse(std::error_code(EMLINK, std::generic_category()));
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return refuse(last_error());
    return fd;
}

}  // namespace posix

FileReader::FileReader(FileReader&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

FileReader::~FileReader() {
    if (handle_ >= 0) ::close(handle_);
}

std::expected<std::size_t, std::error_code> FileReader::read(std::span<std::uint8_t> buffer) {
    for (;;) {
        ssize_t n = ::read(handle_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        // An interrupted call read nothing; it is not a read failure.
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<void, std::error_code> FileReader::seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return std::unexpected(std::error_code(EINVAL, std::generic_category()));
    }
    if (::lseek(handle_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(last_error());
    return {};
}

std::expected<std::uint64_t, std::error_code> FileReader::size() const {
    struct stat st {};
    if (::fstat(handle_, &st) != 0) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace launcher_core::platform
