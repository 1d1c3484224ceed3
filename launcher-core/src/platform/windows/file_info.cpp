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
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return from_attributes(info.dwFileAttributes, info.ftLastWriteTime, info.nFileSizeHigh, info.nFileSizeLow);
    }
    // Only a link is reported as a reparse point: a file or folder that carries another kind
    // (compressed by the overlay filter, deduplicated, a cloud placeholder) is the file or folder
    // it is. Its tag is read through the entry itself, and so is all the rest.
    const win32::Handle entry(::CreateFileW(win32::native_path(path).c_str(), FILE_READ_ATTRIBUTES, win32::kShareAll,
                                            nullptr, OPEN_EXISTING,
                                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry.valid()) return std::unexpected(win32::last_error());
    auto held = win32::record_of(entry.get());
    if (!held) return std::unexpected(held.error());
    const auto& record = held->info;
    auto result =
        from_attributes(record.dwFileAttributes, record.ftLastWriteTime, record.nFileSizeHigh, record.nFileSizeLow);
    result.is_reparse_point = held->link;
    return result;
}

}  // namespace launcher_core::platform
