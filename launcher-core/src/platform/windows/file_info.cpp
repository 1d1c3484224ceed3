#include "platform/file_info.hpp"

#include "platform/windows/win32.hpp"

namespace launcher_core::platform {
namespace {

FileInfo from_attributes(DWORD attributes, const FILETIME& written, DWORD size_high, DWORD size_low) {
    return FileInfo{
        .size = (static_cast<std::uint64_t>(size_high) << 32) | size_low,
        .is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
        .last_write_time = (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime,
        .is_reparse_point = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
    };
}

}  // namespace

std::expected<FileInfo, std::error_code> file_info(const std::filesystem::path& path) {
    // Through an open handle, so that a junction or link is followed to what it names.
    HANDLE file = ::CreateFileW(win32::native_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(file, &info);
    const std::error_code error = ok ? std::error_code() : win32::last_error();
    ::CloseHandle(file);
    if (!ok) return std::unexpected(error);
    auto result = from_attributes(info.dwFileAttributes, info.ftLastWriteTime, info.nFileSizeHigh, info.nFileSizeLow);
    result.is_reparse_point = false;
    return result;
}

std::expected<FileInfo, std::error_code> entry_info(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!::GetFileAttributesExW(win32::native_path(path).c_str(), GetFileExInfoStandard, &info)) {
        return std::unexpected(win32::last_error());
    }
    return from_attributes(info.dwFileAttributes, info.ftLastWriteTime, info.nFileSizeHigh, info.nFileSizeLow);
}

}  // namespace launcher_core::platform
