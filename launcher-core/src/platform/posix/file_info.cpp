#include "platform/file_info.hpp"
#include "platform/posix/descriptor.hpp"
#include "platform/posix/file_time.hpp"

#include <cerrno>
#include <cstdint>
#include <limits>

#include <sys/stat.h>

namespace launcher_core::platform {
namespace {

FileInfo from_stat(const struct stat& info) {
    return FileInfo{
        .size = static_cast<std::uint64_t>(info.st_size),
        .is_directory = S_ISDIR(info.st_mode),
        .last_write_time = posix::file_time_of(info.st_mtim),
        .is_reparse_point = S_ISLNK(info.st_mode),
    };
}

}  // namespace

namespace posix {

std::uint64_t file_time_of(const struct timespec& time) {
    // Seconds since 1601, then 100 ns ticks; checked so that no time_t value can overflow.
    constexpr std::int64_t kEpochSeconds = static_cast<std::int64_t>(kFileTimeUnixEpoch / 10000000);
    constexpr std::int64_t kMaxSeconds = static_cast<std::int64_t>(std::numeric_limits<std::uint64_t>::max() / 10000000) - 1;
    const std::int64_t unix_seconds = time.tv_sec;
    if (unix_seconds > kMaxSeconds - kEpochSeconds) return std::numeric_limits<std::uint64_t>::max();
    if (unix_seconds < -kEpochSeconds) return 0;
    return static_cast<std::uint64_t>(unix_seconds + kEpochSeconds) * 10000000 + static_cast<std::uint64_t>(time.tv_nsec / 100);
}

}  // namespace posix

std::expected<FileInfo, std::error_code> file_info(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(posix::last_error());
    return from_stat(info);
}

std::expected<FileInfo, std::error_code> entry_info(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(posix::last_error());
    return from_stat(info);
}

}  // namespace launcher_core::platform
