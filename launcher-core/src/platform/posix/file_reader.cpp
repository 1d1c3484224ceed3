#include "platform/file_reader.hpp"
#include "platform/posix/regular_file.hpp"

#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher_core::platform {

using posix::descriptor;
using posix::errno_code;
using posix::Fd;

std::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(posix::last_error());
    return FileReader(Fd(fd));
}

std::expected<FileReader, std::error_code> FileReader::open_no_follow(const std::filesystem::path& path,
                                                                      OtherNames other_names) {
    return open_regular_file(path, O_NOFOLLOW, other_names);
}

std::expected<FileReader, std::error_code> FileReader::open_regular(const std::filesystem::path& path) {
    return open_regular_file(path, 0, OtherNames::Allowed);
}

std::expected<FileReader, std::error_code> FileReader::open_regular_file(const std::filesystem::path& path,
                                                                         int extra_flags, OtherNames other_names) {
    auto fd = posix::open_regular_fd(AT_FDCWD, path.c_str(), extra_flags, other_names == OtherNames::Refused);
    if (!fd) return std::unexpected(fd.error());
    return FileReader(std::move(*fd));
}

namespace posix {

std::expected<Fd, std::error_code> open_regular_fd(int at, const char* path, int flags, bool sole_link) {
    int raw;
    do {
        // Non-blocking only for the open: a FIFO put in the file's place must not hold it up.
        raw = ::openat(at, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return std::unexpected(last_error());
    Fd fd(raw);
    struct stat st {};
    if (::fstat(raw, &st) != 0) return std::unexpected(last_error());
    if (!S_ISREG(st.st_mode)) return std::unexpected(errno_code(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    if (sole_link && st.st_nlink > 1) return std::unexpected(errno_code(EMLINK));
    const int status = ::fcntl(raw, F_GETFL);
    if (status < 0 || ::fcntl(raw, F_SETFL, status & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
    return fd;
}

}  // namespace posix

std::expected<std::size_t, std::error_code> FileReader::read(std::span<std::uint8_t> buffer) {
    for (;;) {
        ssize_t n = ::read(descriptor(handle_), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        // An interrupted call read nothing; it is not a read failure.
        if (errno != EINTR) return std::unexpected(posix::last_error());
    }
}

std::expected<void, std::error_code> FileReader::seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return std::unexpected(errno_code(EINVAL));
    }
    if (::lseek(descriptor(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return std::unexpected(posix::last_error());
    }
    return {};
}

std::expected<std::uint64_t, std::error_code> FileReader::size() const {
    struct stat st {};
    if (::fstat(descriptor(handle_), &st) != 0) return std::unexpected(posix::last_error());
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace launcher_core::platform
