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
    const auto info = win32::handle_information(path);
    if (!info) return std::unexpected(info.error());
    auto result =
        from_attributes(info->dwFileAttributes, info->ftLastWriteTime, info->nFileSizeHigh, info->nFileSizeLow);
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
