#include "platform/file_identity.hpp"
#include "platform/posix/descriptor.hpp"

#include <cerrno>

#include <sys/stat.h>

namespace launcher_core::platform {

std::expected<FileIdentity, std::error_code> file_identity(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(posix::last_error());
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace launcher_core::platform
