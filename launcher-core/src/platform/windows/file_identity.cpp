#include "platform/file_identity.hpp"

#include "platform/windows/win32.hpp"

namespace launcher_core::platform {

std::expected<FileIdentity, std::error_code> file_identity(const std::filesystem::path& path) {
    HANDLE file = ::CreateFileW(win32::native_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(file, &info);
    const std::error_code error = ok ? std::error_code() : win32::last_error();
    ::CloseHandle(file);
    if (!ok) return std::unexpected(error);
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace launcher_core::platform
