#include "platform/disk_space.hpp"
#include "platform/posix/descriptor.hpp"

#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace launcher_core::platform {

bool metadata_readable(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::expected<std::uint64_t, std::error_code> user_free_bytes(const std::filesystem::path& path) {
    struct statvfs info {};
    int rc;
    do {
        rc = ::statvfs(path.c_str(), &info);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(posix::last_error());
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.f_bavail), static_cast<std::uint64_t>(info.f_frsize),
                               &bytes)) {
        bytes = std::numeric_limits<std::uint64_t>::max();
    }
    return bytes;
}

}  // namespace launcher_core::platform
