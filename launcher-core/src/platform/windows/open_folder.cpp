#include "platform/open_folder.hpp"

#include "platform/folder_guard.hpp"
#include "platform/windows/guarded.hpp"
#include "platform/windows/win32.hpp"

#include <string>
#include <utility>

namespace launcher_core::platform {

namespace {

bool single_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

std::filesystem::path name_path(std::string_view name) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

// The entry at `path` itself, a reparse point not followed.
std::expected<HANDLE, std::error_code> open_entry(const std::filesystem::path& path, DWORD access, DWORD share) {
    HANDLE handle = ::CreateFileW(win32::native_path(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    return handle;
}

}  // namespace

std::expected<OpenFolder, std::error_code> OpenFolder::open_no_follow(const std::filesystem::path& path) {
    // Below a held install root the folders on the way are held first, none a reparse point.
    const auto held = win32::hold_folders_of(path, false, false);
    if (held.error) return std::unexpected(held.error);
    // Opened for reading and shared without delete: while the handle lives the folder cannot be
    // renamed, moved away or removed, so every name below its path stays one of its entries.
    auto handle = open_entry(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!handle) return std::unexpected(handle.error());
    OpenFolder folder(OwnedHandle(win32::from_handle(*handle)), path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(*handle, &info)) return std::unexpected(win32::last_error());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return std::unexpected(held.below_held_root ? folder_link_error() : win32::error(ERROR_CANT_RESOLVE_FILENAME));
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    return folder;
}

std::expected<OpenFolder, std::error_code> OpenFolder::open_folder(std::string_view name) const {
    if (!single_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return open_no_follow(path_ / name_path(name));
}

std::expected<FolderEntryInfo, std::error_code> OpenFolder::entry_info(std::string_view name) const {
    if (!single_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    auto handle = open_entry(path_ / name_path(name), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (!handle) return std::unexpected(handle.error());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = ::GetFileInformationByHandle(*handle, &info) != 0;
    const auto error = win32::last_error();
    ::CloseHandle(*handle);
    if (!read) return std::unexpected(error);
    const bool is_link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return FolderEntryInfo{(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow, is_link,
                           !is_link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, info.nNumberOfLinks};
}

std::expected<FileReader, std::error_code> OpenFolder::open_file(std::string_view name) const {
    if (!single_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    auto reader = FileReader::open_no_follow(path_ / name_path(name));
    if (!reader) return reader;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(win32::to_handle(reader->handle_.get()), &info)) {
        return std::unexpected(win32::last_error());
    }
    if (info.nNumberOfLinks > 1) return std::unexpected(std::make_error_code(std::errc::too_many_links));
    return reader;
}

}  // namespace launcher_core::platform
