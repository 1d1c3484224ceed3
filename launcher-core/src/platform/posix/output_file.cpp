#include "platform/output_file.hpp"
#include "platform/posix/guarded_at.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace launcher_core::platform {

namespace {
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }
}  // namespace

std::expected<OutputFile, std::error_code> OutputFile::open(const std::filesystem::path& path, Mode mode) {
    auto where = posix::at(path);
    if (!where) return std::unexpected(where.error());
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::Append ? O_APPEND : O_TRUNC) |
                      (where->guarded() ? O_NOFOLLOW : 0);
    int fd = -1;
    do {
        fd = ::openat(where->dir(), where->name.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(where->guarded() ? posix::guarded_error(errno) : last_error());
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        (void)close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() { (void)close(); }

std::error_code OutputFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(handle_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) return std::error_code(EIO, std::generic_category());
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code OutputFile::close() {
    if (handle_ < 0) return {};
    const int fd = std::exchange(handle_, -1);
    if (::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
}

}  // namespace launcher_core::platform
