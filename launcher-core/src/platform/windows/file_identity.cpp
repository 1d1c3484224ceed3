#include "platform/file_identity.hpp"

#include "platform/windows/win32.hpp"

namespace launcher_core::platform {

std::expected<FileIdentity, std::error_code> file_identity(const std::filesystem::path& path) {
    const auto info = win32::handle_information(path);
    if (!info) return std::unexpected(info.error());
    return FileIdentity{info->dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info->nFileIndexHigh) << 32) | info->nFileIndexLow};
}

}  // namespace launcher_core::platform
