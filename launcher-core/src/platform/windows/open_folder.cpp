#include "platform/open_folder.hpp"

#include "platform/back_end.hpp"
#include "platform/folder_guard.hpp"
#include "platform/fs.hpp"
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

std::uint64_t file_time(FILETIME time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::uint64_t file_time(LARGE_INTEGER time) { return static_cast<std::uint64_t>(time.QuadPart); }

FolderEntryInfo info_of(DWORD attributes, std::uint64_t size, std::uint64_t links, std::uint64_t written) {
    const bool is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return FolderEntryInfo{size, is_link, !is_link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, links, written};
}

// The entry at `path` itself, a reparse point not followed.
std::expected<win32::Handle, std::error_code> open_entry(const std::filesystem::path& path, DWORD access, DWORD share) {
    HANDLE handle = ::CreateFileW(win32::native_path(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    return win32::Handle(handle);
}

// The folder at `path` held open for reading, shared without delete: while the handle lives the
// folder cannot be renamed, moved away or removed, so every name below its path stays one of its
// entries. `follow` opens what a reparse point there leads to; otherwise one is refused with
// `link_error`.
std::expected<win32::Handle, std::error_code> hold_folder(const std::filesystem::path& path, bool follow,
                                                          std::error_code link_error) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE raw = ::CreateFileW(win32::native_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, flags, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    win32::Handle handle(raw);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(raw, &info)) return std::unexpected(win32::last_error());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected(link_error);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    return handle;
}

// Deletes the entry open as `handle` (opened with DELETE access); it goes once the handle closes.
std::error_code delete_by_handle(win32::Handle handle) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
        return win32::last_error();
    }
    return handle.close();
}

}  // namespace

bool is_link_refusal(const std::error_code& error) {
    return error == win32::error(ERROR_CANT_RESOLVE_FILENAME);
}

std::expected<OpenFolder, std::error_code> OpenFolder::open_no_follow(const std::filesystem::path& path) {
    // Below a held install root the folders on the way are held first, none a reparse point.
    const auto held = win32::hold_folders_of(path, false, false);
    if (held.error) return std::unexpected(held.error);
    auto handle = hold_folder(path, false,
                              held.below_held_root ? folder_link_error() : win32::error(ERROR_CANT_RESOLVE_FILENAME));
    if (!handle) return std::unexpected(handle.error());
    return OpenFolder(std::move(*handle), path);
}

std::expected<OpenFolder, std::error_code> OpenFolder::open(const std::filesystem::path& path) {
    auto handle = hold_folder(path, true, win32::error(ERROR_CANT_RESOLVE_FILENAME));
    if (!handle) return std::unexpected(handle.error());
    return OpenFolder(std::move(*handle), path);
}

std::expected<OpenFolder, std::error_code> OpenFolder::open_folder(std::string_view name) const {
    if (!single_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return open_no_follow(path_ / name_path(name));
}

std::expected<OpenFolder, std::error_code> OpenFolder::create_folder(std::string_view name) const {
    if (!single_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    show_to_guard_seam(path_ / name_path(name));
    // Whatever already has the name (a junction included) is left to the open, which refuses
    // all but a folder.
    if (!::CreateDirectoryW(win32::native_path(path_ / name_path(name)).c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return std::unexpected(win32::last_error());
    }
    return open_folder(name);
}

std::expected<FolderEntryInfo, std::error_code> OpenFolder::entry_info(std::string_view name) const {
    if (!single_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    auto handle = open_entry(path_ / name_path(name), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (!handle) return std::unexpected(handle.error());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle->get(), &info)) return std::unexpected(win32::last_error());
    return info_of(info.dwFileAttributes, (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                   info.nNumberOfLinks, file_time(info.ftLastWriteTime));
}

std::expected<std::vector<FolderListEntry>, std::error_code> OpenFolder::entries() const {
    // Listed through the held handle itself, from its first entry on.
    std::vector<FolderListEntry> out;
    alignas(8) std::byte buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(win32::to_handle(handle_.get()), kind, buffer, sizeof buffer)) {
            if (::GetLastError() == ERROR_NO_MORE_FILES) return out;
            return std::unexpected(win32::last_error());
        }
        kind = FileIdBothDirectoryInfo;
        for (std::size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            const std::wstring_view wide(entry->FileName, entry->FileNameLength / sizeof(WCHAR));
            if (wide != L"." && wide != L"..") {
                out.push_back({win32::narrow(wide),
                               info_of(entry->FileAttributes, file_time(entry->EndOfFile), 1,
                                       file_time(entry->LastWriteTime))});
            }
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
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

std::expected<LockFile, std::error_code> OpenFolder::open_lock_file(std::string_view name) const {
    if (!single_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // Shared for reading and writing: the byte-range lock, not the sharing mode, decides who
    // holds the install root, so a second launcher can open the file and learn it is refused.
    // A reparse point there is opened itself (nothing is created where it leads) and refused.
    HANDLE file = ::CreateFileW(win32::native_path(path_ / name_path(name)).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    LockFile lock(OwnedHandle(win32::from_handle(file)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return std::unexpected(win32::last_error());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return std::unexpected(win32::error(ERROR_CANT_RESOLVE_FILENAME));
    }
    return lock;
}

std::error_code OpenFolder::write_file_atomic(std::string_view name, std::string_view bytes) const {
    if (!single_name(name)) return std::make_error_code(std::errc::invalid_argument);
    show_to_guard_seam(path_ / name_path(name));
    const auto target = path_ / name_path(name);
    const auto temp = path_ / name_path(temporary_file_name(name));
    // CREATE_NEW refuses anything that has the name, a reparse point included.
    HANDLE handle = ::CreateFileW(win32::native_path(temp).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return win32::last_error();
    NewFile file(OwnedHandle(win32::from_handle(handle)));
    std::error_code error = file.write_all(bytes);
    if (!error) error = file.sync();
    if (auto closed = file.close(); !error) error = closed;
    // The move replaces a reparse point at the name itself, never what it leads to.
    if (!error && !::MoveFileExW(win32::native_path(temp).c_str(), win32::native_path(target).c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = win32::last_error();
    }
    if (error) (void)::DeleteFileW(win32::native_path(temp).c_str());
    return error;
}

std::error_code OpenFolder::remove_file(std::string_view name) const {
    if (!single_name(name)) return std::make_error_code(std::errc::invalid_argument);
    show_to_guard_seam(path_ / name_path(name));
    auto handle = open_entry(path_ / name_path(name), DELETE | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (!handle) return handle.error();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle->get(), &info)) return win32::last_error();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // What deleting a folder as a file gives.
        return win32::error(ERROR_ACCESS_DENIED);
    }
    return delete_by_handle(std::move(*handle));
}

std::error_code OpenFolder::remove_empty_folder(std::string_view name) const {
    if (!single_name(name)) return std::make_error_code(std::errc::invalid_argument);
    const auto path = path_ / name_path(name);
    // The run's own hold on the folder (platform/folder_guard.hpp) would refuse its removal.
    // (Letting go of it shows the call to the guard's test seam too.)
    win32::release_folders_below(path);
    auto handle = open_entry(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (!handle) return handle.error();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle->get(), &info)) return win32::last_error();
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return win32::error(ERROR_DIRECTORY);
    }
    return delete_by_handle(std::move(*handle));
}

}  // namespace launcher_core::platform
