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

// A file or folder that carries a reparse point of another kind than a link (compressed,
// deduplicated, a cloud placeholder) is the file or folder it is.
FolderEntryInfo info_of(DWORD attributes, bool is_link, std::uint64_t size, std::uint64_t links,
                        std::uint64_t written) {
    return FolderEntryInfo{size, is_link, !is_link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, links, written};
}

// The entry `name` of the open folder `folder`, looked up in that folder itself.
win32::NativeName in_folder(const OwnedHandle& folder, std::string_view name) {
    return win32::NativeName{win32::to_handle(folder.get()), name_path(name).native(), {}};
}

// The entry at `at` itself, a reparse point not followed.
std::expected<win32::Handle, std::error_code> open_entry(const win32::NativeName& at, ACCESS_MASK access) {
    return win32::open_native(at, access, win32::kShareAll, FILE_OPEN, 0);
}

// The file at `at` opened for `access` and `options` (`win32::open_checked`: a file that carries
// a reparse point of another kind than a link is opened for its data), or the error that refuses
// it: a link (opened itself, never followed) and a folder are no file.
std::expected<win32::CheckedEntry, std::error_code> open_as_file(const win32::NativeName& at, ACCESS_MASK access,
                                                                 ULONG share, ULONG disposition, ULONG options) {
    auto file = win32::open_checked(at, access, share, disposition, options);
    if (!file) return file;
    if (file->link) return std::unexpected(win32::error(ERROR_CANT_RESOLVE_FILENAME));
    // What the system answers when a folder is opened as a file.
    if (file->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return std::unexpected(win32::error(ERROR_ACCESS_DENIED));
    }
    return file;
}

// The folder at `at` held open for reading, shared without delete: while the handle lives the
// folder cannot be renamed, moved away or removed. A link there is opened itself and refused with
// `link_error`, anything else that is no folder with ENOTDIR.
std::expected<win32::Handle, std::error_code> hold_folder(const win32::NativeName& at, std::error_code link_error) {
    auto folder = win32::open_checked(at, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, 0);
    if (!folder) return std::unexpected(folder.error());
    if (folder->link) return std::unexpected(link_error);
    if (!(folder->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    return std::move(folder->handle);
}

// The error with which a link or junction is refused at `path`: the guard's below a held root.
std::expected<std::error_code, std::error_code> link_error_at(const std::filesystem::path& path) {
    auto guarded = guarded_path(path);
    if (!guarded) return std::unexpected(guarded.error());
    return *guarded ? folder_link_error() : win32::error(ERROR_CANT_RESOLVE_FILENAME);
}

}  // namespace

bool is_link_refusal(const std::error_code& error) {
    return error == win32::error(ERROR_CANT_RESOLVE_FILENAME);
}

std::expected<OpenFolder, std::error_code> OpenFolder::open_no_follow(const std::filesystem::path& path) {
    // Below a held install root the folders on the way are held first, none a reparse point,
    // and the folder is opened in its held parent.
    auto place = win32::entry_place(path);
    if (!place) return std::unexpected(place.error());
    auto handle = hold_folder(place->native, place->below_held_root ? folder_link_error()
                                                                     : win32::error(ERROR_CANT_RESOLVE_FILENAME));
    if (!handle) return std::unexpected(handle.error());
    return OpenFolder(std::move(*handle), path);
}

std::expected<OpenFolder, std::error_code> OpenFolder::open(const std::filesystem::path& path) {
    // Where the path leads, a reparse point at its end followed too.
    win32::Handle handle(::CreateFileW(win32::native_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return std::unexpected(win32::last_error());
    auto info = win32::information_of(handle.get());
    if (!info) return std::unexpected(info.error());
    if (!(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    return OpenFolder(std::move(handle), path);
}

std::expected<OpenFolder, std::error_code> OpenFolder::open_folder(std::string_view name) const {
    if (!single_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    const auto path = path_ / name_path(name);
    auto link_error = link_error_at(path);
    if (!link_error) return std::unexpected(link_error.error());
    auto handle = hold_folder(in_folder(handle_, name), *link_error);
    if (!handle) return std::unexpected(handle.error());
    return OpenFolder(std::move(*handle), path);
}

std::expected<OpenFolder, std::error_code> OpenFolder::create_folder(std::string_view name) const {
    if (!single_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    show_to_guard_seam(path_ / name_path(name));
    // Created where the name stands, never where a reparse point there leads. Whatever already
    // has the name (a junction included) is left to the open, which refuses all but a folder.
    auto made = win32::open_native(in_folder(handle_, name), FILE_READ_ATTRIBUTES, win32::kShareAll, FILE_CREATE,
                                   FILE_DIRECTORY_FILE);
    if (!made && made.error() != std::errc::file_exists) return std::unexpected(made.error());
    return open_folder(name);
}

std::expected<FolderEntryInfo, std::error_code> OpenFolder::entry_info(std::string_view name) const {
    if (!single_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    auto handle = open_entry(in_folder(handle_, name), FILE_READ_ATTRIBUTES);
    if (!handle) return std::unexpected(handle.error());
    auto entry = win32::record_of(handle->get());
    if (!entry) return std::unexpected(entry.error());
    const auto& info = entry->info;
    return info_of(info.dwFileAttributes, entry->link,
                   (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow, info.nNumberOfLinks,
                   file_time(info.ftLastWriteTime));
}

std::expected<std::vector<FolderListEntry>, std::error_code> OpenFolder::entries() const {
    std::vector<FolderListEntry> out;
    auto error = win32::for_each_entry(win32::to_handle(handle_.get()), [&](std::wstring_view name, const FILE_ID_BOTH_DIR_INFO& entry) {
        out.push_back({win32::narrow(name),
                       info_of(entry.FileAttributes, win32::is_link(entry), file_time(entry.EndOfFile), 1,
                               file_time(entry.LastWriteTime))});
    });
    if (error) return std::unexpected(error);
    return out;
}

std::expected<FileReader, std::error_code> OpenFolder::open_file(std::string_view name) const {
    if (!single_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // The entry itself: a link there is opened, never followed, and refused.
    auto file = open_as_file(in_folder(handle_, name), GENERIC_READ, win32::kShareAll, FILE_OPEN, FILE_SEQUENTIAL_ONLY);
    if (!file) return std::unexpected(file.error());
    if (win32::file_type(file->handle.get()) != FILE_TYPE_DISK) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    if (file->info.nNumberOfLinks > 1) return std::unexpected(std::make_error_code(std::errc::too_many_links));
    return FileReader(std::move(file->handle));
}

std::expected<LockFile, std::error_code> OpenFolder::open_lock_file(std::string_view name) const {
    if (!single_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // Shared for reading and writing: the byte-range lock, not the sharing mode, decides who
    // holds the install root, so a second launcher can open the file and learn it is refused.
    // A link there is opened itself (nothing is created where it leads) and refused.
    auto file = open_as_file(in_folder(handle_, name), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             FILE_OPEN_IF, 0);
    if (!file) return std::unexpected(file.error());
    return LockFile(std::move(file->handle));
}

std::error_code OpenFolder::write_file_atomic(std::string_view name, std::string_view bytes) const {
    if (!single_name(name)) return std::make_error_code(std::errc::invalid_argument);
    show_to_guard_seam(path_ / name_path(name));
    // The temporary file is created where its name stands in this folder: anything there, a
    // reparse point included (dangling or not), fails the write with ERROR_FILE_EXISTS, and
    // nothing is created where it leads. It is written, flushed and moved over `name` through
    // the one handle, so the file moved is the file written; the move replaces a reparse point
    // at `name` itself, never what it leads to, and is written through.
    auto file = win32::open_native(in_folder(handle_, temporary_file_name(name)), GENERIC_WRITE | win32::kDeleteAccess,
                                   win32::kShareAll, FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_WRITE_THROUGH);
    if (!file) return file.error();
    std::error_code error = win32::write_all(file->get(), bytes.data(), bytes.size());
    if (!error) error = win32::flush(file->get());
    if (!error) error = win32::change_name(file->get(), in_folder(handle_, name), win32::NameChange::Rename);
    if (error) (void)win32::delete_open_entry(file->get());
    if (auto closed = file->close(); !error) error = closed;
    return error;
}

std::error_code OpenFolder::remove_file(std::string_view name) const {
    if (!single_name(name)) return std::make_error_code(std::errc::invalid_argument);
    show_to_guard_seam(path_ / name_path(name));
    auto handle = open_entry(in_folder(handle_, name), win32::kDeleteAccess);
    if (!handle) return handle.error();
    auto entry = win32::record_of(handle->get());
    if (!entry) return entry.error();
    if ((entry->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !entry->link) {
        // What deleting a folder as a file gives.
        return win32::error(ERROR_ACCESS_DENIED);
    }
    return win32::delete_and_close(std::move(*handle));
}

std::error_code OpenFolder::remove_empty_folder(std::string_view name) const {
    if (!single_name(name)) return std::make_error_code(std::errc::invalid_argument);
    const auto path = path_ / name_path(name);
    // The run's own hold on the folder (platform/folder_guard.hpp) would refuse its removal.
    // (Letting go of it shows the call to the guard's test seam too.)
    win32::release_folders_below(path);
    auto handle = open_entry(in_folder(handle_, name), win32::kDeleteAccess);
    if (!handle) return handle.error();
    auto entry = win32::record_of(handle->get());
    if (!entry) return entry.error();
    if (!(entry->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !entry->link) return win32::error(ERROR_DIRECTORY);
    return win32::delete_and_close(std::move(*handle));
}

}  // namespace launcher_core::platform
