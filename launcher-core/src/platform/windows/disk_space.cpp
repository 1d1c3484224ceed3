#include "platform/disk_space.hpp"

#include "platform/windows/win32.hpp"

namespace launcher_core::platform {

bool metadata_readable(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA info{};
    return ::GetFileAttributesExW(win32::native_path(path).c_str(), GetFileExInfoStandard, &info) != 0;
}

std::expected<std::uint64_t, std::error_code> user_free_bytes(const std::filesystem::path& path) {
    // The bytes available to the calling user: quotas taken into account.
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(win32::native_path(path).c_str(), &available, nullptr, nullptr)) {
        return std::unexpected(win32::last_error());
    }
    return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace launcher_core::platform
