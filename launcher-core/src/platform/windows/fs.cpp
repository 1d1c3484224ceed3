#include "platform/fs.hpp"
#include "platform/back_end.hpp"

#include "platform/folder_guard.hpp"
#include "platform/windows/guarded.hpp"
#include "platform/windows/win32.hpp"

#include <winioctl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace launcher_core::platform {
namespace {

// The reparse data of a mount point (directory junction) or symbolic link, as the I/O controls
// read and write it: a fixed header, then the two names in one UTF-16 buffer.
struct ReparseHeader {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
};
constexpr std::size_t kReparseHeaderSize = 8;  // tag, data length, reserved
constexpr std::size_t kMaximumReparseData = 16 * 1024;
constexpr DWORD kSymlinkFlagsSize = sizeof(ULONG);  // a symbolic link's names follow its flags

constexpr std::wstring_view kNtPrefix = LR"(\??\)";

using win32::EntryPlace;
using win32::Handle;

std::error_code invalid_argument() { return std::make_error_code(std::errc::invalid_argument); }

// Opens the entry at `place` itself, whatever it is (a reparse point there is not followed;
// folders open too).
std::expected<Handle, std::error_code> open_entry(const EntryPlace& place, ACCESS_MASK access) {
    return win32::open_native(place.native, access, win32::kShareAll, FILE_OPEN, 0);
}

// Opens the file at `place` for a move of the entry itself, refusing a link there
// (`folder_link_error`): the move then renames the very file that was checked, whatever the
// name comes to hold meanwhile. A file that carries another reparse point (a compressed one) is
// moved as the file it is. `write_through` makes the rename itself reach the disk before it
// returns, as MOVEFILE_WRITE_THROUGH does.
std::expected<Handle, std::error_code> open_for_move(const EntryPlace& place, bool write_through) {
    auto file = win32::open_native(place.native, DELETE | FILE_READ_ATTRIBUTES, win32::kShareAll, FILE_OPEN,
                                   write_through ? FILE_WRITE_THROUGH : 0);
    if (!file) return file;
    auto entry = win32::record_of(file->get());
    if (!entry) return std::unexpected(entry.error());
    if (entry->link) return std::unexpected(folder_link_error());
    return file;
}

// Creates the folder at `place`, never where a reparse point there leads: anything at the name
// already, a dangling reparse point included, fails with ERROR_ALREADY_EXISTS.
std::expected<Handle, std::error_code> create_folder_at(const EntryPlace& place, ACCESS_MASK access) {
    return win32::open_native(place.native, access, win32::kShareAll, FILE_CREATE, FILE_DIRECTORY_FILE);
}

}  // namespace

std::error_code close_file_handle(FileHandle handle) {
    return ::CloseHandle(win32::to_handle(handle)) ? std::error_code() : win32::last_error();
}

std::optional<std::uint32_t> windows_error_code(const std::error_code& error) {
    if (!error) return std::nullopt;
    if (error.category() == win32::error_category() || error.category() == std::system_category()) {
        return static_cast<std::uint32_t>(error.value());
    }
    if (error.category() == std::generic_category()) return windows_code_of_errno(error.value());
    return std::nullopt;
}

std::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path) {
    auto place = win32::entry_place(path);
    if (!place) return std::unexpected(place.error());
    auto entry = open_entry(*place, FILE_READ_ATTRIBUTES);
    if (!entry) return std::unexpected(entry.error());
    auto found = win32::record_of(entry->get());
    if (!found) return std::unexpected(found.error());
    // Only a link is a reparse point here: a file or folder that carries another kind (compressed
    // by the overlay filter, deduplicated, a cloud placeholder) is the file or folder it is.
    if (found->link) return EntryKind::ReparsePoint;
    const DWORD attributes = found->info.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Directory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) || win32::file_type(entry->get()) != FILE_TYPE_DISK) {
        return EntryKind::Other;
    }
    return EntryKind::File;
}

std::error_code replace_file_native(const std::filesystem::path& source, const std::filesystem::path& target,
                                    MoveDurability durability) {
    // Both names are reached through their held folders below a held root. The move renames the
    // entry at the source itself, through a handle that refused a reparse point there, and
    // replaces what stands at the target as it stands (a reparse point there is replaced, never
    // followed; a junction, being a folder, cannot be replaced by a file).
    auto from = win32::entry_place(source);
    if (!from) return from.error();
    auto to = win32::entry_place(target);
    if (!to) return to.error();
    if (durability == MoveDurability::WriteThrough) {
        // Write-through covers the move itself; the data goes to the disk first so that the new
        // name never stands for data still in the cache. A source that cannot be opened for this
        // is left to the move, which reports what is wrong with it (a sharing violation included).
        auto file = win32::open_native(from->native, GENERIC_WRITE, win32::kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
        if (file) {
            if (auto error = win32::flush(file->get())) return error;
        }
    }
    // The caller of EntriesSyncedByCaller flushed the data already; the move is written through
    // as any other that must survive a power loss. A rename never crosses volumes: a move to
    // another one fails instead of copying.
    auto file = open_for_move(*from, durability != MoveDurability::CacheOnly);
    if (!file) return file.error();
    return win32::change_name(file->get(), to->native, win32::NameChange::Rename);
}

std::error_code move_without_replacing_native(const std::filesystem::path& source,
                                              const std::filesystem::path& target) {
    auto from = win32::entry_place(source);
    if (!from) return from.error();
    auto to = win32::entry_place(target);
    if (!to) return to.error();
    // A rename that does not replace: the file system refuses a taken name as it makes the new
    // one, so nothing that appears at the target meanwhile is ever replaced.
    auto file = open_for_move(*from, true);
    if (!file) return file.error();
    return win32::change_name(file->get(), to->native, win32::NameChange::RenameNoReplace);
}

std::error_code create_hard_link_native(const std::filesystem::path& existing, const std::filesystem::path& link) {
    auto from = win32::entry_place(existing);
    if (!from) return from.error();
    auto to = win32::entry_place(link);
    if (!to) return to.error();
    // The existing entry itself is opened (a reparse point there gets the second name, as a
    // link does where names are links), and the new name is made where it stands: anything
    // there, a dangling reparse point included, fails as existing.
    auto file = win32::open_native(from->native, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, win32::kShareAll, FILE_OPEN,
                                   FILE_NON_DIRECTORY_FILE);
    if (!file) return file.error();
    return win32::change_name(file->get(), to->native, win32::NameChange::HardLink);
}

std::expected<NewFile, std::error_code> NewFile::create(const std::filesystem::path& path) {
    auto place = win32::entry_place(path);
    if (!place) return std::unexpected(place.error());
    // Created where the name stands: anything already there, a reparse point included (dangling
    // or not), fails with ERROR_FILE_EXISTS, and nothing is created where it leads. Other
    // processes may open, change and delete the file meanwhile.
    auto file = win32::open_native(place->native, GENERIC_WRITE, win32::kShareAll, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
    if (!file) return std::unexpected(file.error());
    return NewFile(std::move(*file));
}

std::expected<NewFile, std::error_code> NewFile::create_or_truncate(const std::filesystem::path& path) {
    auto place = win32::entry_place(path);
    if (!place) return std::unexpected(place.error());
    auto file = win32::open_for_writing(*place, GENERIC_WRITE, true);
    if (!file) return std::unexpected(file.error());
    return NewFile(std::move(*file));
}

std::error_code NewFile::write_all(std::string_view bytes) {
    return win32::write_all(win32::to_handle(handle_.get()), bytes.data(), bytes.size());
}

std::error_code NewFile::sync() { return win32::flush(win32::to_handle(handle_.get())); }

std::error_code NewFile::make_executable() { return {}; }

std::error_code NewFile::close() { return handle_.close(); }

namespace {

// The reparse data of a junction to `target` (an absolute folder path): the header, then the
// substitute name and the print name, each followed by a terminating zero.
std::expected<std::vector<std::byte>, std::error_code> junction_data(const std::filesystem::path& target) {
    if (!target.is_absolute()) return std::unexpected(invalid_argument());
    std::wstring print = target.native();
    std::replace(print.begin(), print.end(), L'/', L'\\');
    if (print.starts_with(LR"(\\?\)")) print.erase(0, 4);
    const std::wstring substitute = std::wstring(kNtPrefix) + print;

    const std::size_t names_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    const std::size_t data_length = sizeof(ReparseHeader) - kReparseHeaderSize + names_bytes;
    if (kReparseHeaderSize + data_length > kMaximumReparseData) {
        return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    }
    std::vector<std::byte> buffer(kReparseHeaderSize + data_length);
    ReparseHeader header{};
    header.tag = IO_REPARSE_TAG_MOUNT_POINT;
    header.data_length = static_cast<WORD>(data_length);
    header.substitute_offset = 0;
    header.substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    header.print_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
    header.print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
    std::memcpy(buffer.data(), &header, sizeof header);
    std::memcpy(buffer.data() + sizeof header, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + sizeof header + header.print_offset, print.c_str(), (print.size() + 1) * sizeof(wchar_t));
    return buffer;
}

}  // namespace

std::error_code create_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    auto data = junction_data(target);
    if (!data) return data.error();
    auto place = win32::entry_place(link);
    if (!place) return place.error();
    // The folder that becomes the junction is created where the name stands, and the reparse
    // data is set through the handle of that very folder.
    auto folder = create_folder_at(*place, GENERIC_WRITE | win32::kDeleteAccess);
    if (!folder) return folder.error();
    if (auto failure = win32::set_reparse_point(folder->get(), *data)) {
        // A refused junction leaves no plain folder behind in its place.
        (void)win32::delete_open_entry(folder->get());
        return failure;
    }
    return {};
}

std::error_code turn_folder_into_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    auto data = junction_data(target);
    if (!data) return data.error();
    auto place = win32::entry_place(link);
    if (!place) return place.error();
    // A folder the run holds is one it checked to be no reparse point: it lets go of it first.
    win32::release_folders_below(link);
    // The folder itself, never what a reparse point there leads to; the system refuses to set the
    // reparse data of a folder with content.
    auto folder = win32::open_native(place->native, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, win32::kShareAll,
                                     FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!folder) return folder.error();
    auto info = win32::information_of(folder->get());
    if (!info) return info.error();
    // A folder that carries a reparse point of any kind already cannot take the junction's.
    if (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return place->below_held_root ? folder_link_error() : win32::error(ERROR_CANT_RESOLVE_FILENAME);
    }
    return win32::set_reparse_point(folder->get(), *data);
}

std::expected<std::filesystem::path, std::error_code> read_junction(const std::filesystem::path& link) {
    auto place = win32::entry_place(link);
    if (!place) return std::unexpected(place.error());
    auto entry = open_entry(*place, FILE_READ_ATTRIBUTES);
    if (!entry) return std::unexpected(entry.error());
    std::vector<std::byte> buffer(kMaximumReparseData);
    DWORD returned = 0;
    if (auto error = win32::file_system_control(entry->get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                                static_cast<DWORD>(buffer.size()), returned)) {
        return std::unexpected(error);
    }
    if (returned < sizeof(ReparseHeader)) return std::unexpected(invalid_argument());
    ReparseHeader header{};
    std::memcpy(&header, buffer.data(), sizeof header);
    std::size_t names_at = sizeof header;
    if (header.tag == IO_REPARSE_TAG_SYMLINK) {
        names_at += kSymlinkFlagsSize;
    } else if (header.tag != IO_REPARSE_TAG_MOUNT_POINT) {
        return std::unexpected(win32::error(ERROR_NOT_A_REPARSE_POINT));
    }
    auto name = [&](WORD offset, WORD length) -> std::optional<std::wstring> {
        if (names_at + offset + length > returned || length % sizeof(wchar_t) != 0) return std::nullopt;
        std::wstring text(length / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), buffer.data() + names_at + offset, length);
        return text;
    };
    auto substitute = name(header.substitute_offset, header.substitute_length);
    if (!substitute) return std::unexpected(invalid_argument());
    // The stored target without the object-manager prefix the system adds for its own use.
    if (substitute->starts_with(kNtPrefix)) substitute->erase(0, kNtPrefix.size());
    return std::filesystem::path(*substitute);
}

std::error_code delete_reparse_point(const std::filesystem::path& link) {
    auto place = win32::entry_place(link);
    if (!place) return place.error();
    // Checked through a handle for attributes only, which no sharing mode stands in the way of;
    // then the entry is opened again for the change, and the deletion itself refuses anything
    // that is no reparse point by then. Only a link's reparse data goes: without its own, a
    // compressed, deduplicated or cloud file would lose the way to its data.
    auto entry = open_entry(*place, FILE_READ_ATTRIBUTES);
    if (!entry) return entry.error();
    auto found = win32::record_of(entry->get());
    if (!found) return found.error();
    if (!found->link) return invalid_argument();
    entry = open_entry(*place, GENERIC_WRITE);
    if (!entry) return entry.error();
    std::vector<std::byte> buffer(kMaximumReparseData);
    DWORD returned = 0;
    if (auto error = win32::file_system_control(entry->get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                                static_cast<DWORD>(buffer.size()), returned)) {
        return error;
    }
    if (returned < sizeof(DWORD)) return invalid_argument();
    DWORD tag = 0;
    std::memcpy(&tag, buffer.data(), sizeof tag);
    // What stands there now is checked again through the handle that deletes.
    if (!win32::is_link_tag(tag)) return invalid_argument();
    // The deletion names the tag only: the header with no data.
    std::array<std::byte, kReparseHeaderSize> request{};
    std::memcpy(request.data(), &tag, sizeof tag);
    return win32::file_system_control(entry->get(), FSCTL_DELETE_REPARSE_POINT, request.data(),
                                      static_cast<DWORD>(request.size()), nullptr, 0, returned);
}

std::error_code sync_folder_native(const std::filesystem::path& folder) {
    // NTFS journals a folder's entries, and a move asked to survive a power loss is written
    // through: there is no separate folder sync. Below a held root the folder is held all the
    // same, so that one swapped for a junction fails here as it does on other systems.
    return win32::hold_folders_of(folder, true, false).error;
}

std::error_code create_folders(const std::filesystem::path& folder) {
    // NTFS journals a folder's new entry with the folder's own metadata: the durable creation
    // costs nothing more.
    return create_folders_durably(folder);
}

std::error_code remove_file(const std::filesystem::path& path) {
    auto place = win32::entry_place(path);
    if (!place) return place.error();
    // The entry itself (a file, or a link to one), never a folder.
    return win32::delete_entry(place->native, FILE_NON_DIRECTORY_FILE);
}

std::error_code create_folders_durably(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    // Below a held folder each new folder is created in its held parent and held at once.
    if (auto held = win32::hold_folders_of(folder, true, true); held.below_held_root) return held.error;
    // Elsewhere the folders on the way are followed, as any path there; what stands at the name
    // itself is taken as it stands. A folder's new entry is written to the disk with the
    // folder's own metadata (NTFS journals it): there is no separate folder sync to ask for.
    const DWORD attributes = ::GetFileAttributesW(win32::native_path(folder).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? std::error_code() : win32::error(ERROR_DIRECTORY);
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return win32::error(code);
    auto parent = folder.parent_path();
    if (parent != folder && !parent.empty()) {
        if (auto error = create_folders_durably(parent)) return error;
    }
    const EntryPlace place{{nullptr, win32::nt_path(folder), {}}, false};
    auto made = create_folder_at(place, FILE_READ_ATTRIBUTES);
    // Made meanwhile by someone else: it must be a folder all the same.
    if (!made && made.error() == std::errc::file_exists) {
        const DWORD now = ::GetFileAttributesW(win32::native_path(folder).c_str());
        return now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY) ? std::error_code()
                                                                                  : win32::error(ERROR_DIRECTORY);
    }
    return made ? std::error_code() : made.error();
}

std::expected<FileFolder, std::error_code> FileFolder::open(const std::filesystem::path& folder) {
    auto place = win32::entry_place(folder);
    if (!place) return std::unexpected(place.error());
    // Open to everyone, as a folder open for listing is on other systems: the files are listed
    // and deleted through this handle, wherever the folder goes meanwhile.
    // A folder that carries a reparse point of another kind than a link is listed through the
    // filter that serves its entries (`win32::check_entry`).
    auto opened = win32::open_checked(place->native, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, win32::kShareAll,
                                      FILE_OPEN, 0);
    if (!opened) return std::unexpected(opened.error());
    if (opened->link) {
        return std::unexpected(place->below_held_root ? folder_link_error() : win32::error(ERROR_CANT_ACCESS_FILE));
    }
    if (!(opened->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(win32::error(ERROR_DIRECTORY));
    return FileFolder(folder, std::move(opened->handle));
}

std::expected<std::vector<std::filesystem::path>, std::error_code> FileFolder::file_names() const {
    std::vector<std::filesystem::path> names;
    auto error = win32::for_each_entry(win32::to_handle(handle_.get()), [&](std::wstring_view name, const FILE_ID_BOTH_DIR_INFO& entry) {
        if (!(entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !win32::is_link(entry)) names.emplace_back(name);
    });
    if (error) return std::unexpected(error);
    return names;
}

std::error_code FileFolder::remove_file(const std::filesystem::path& name) const {
    return win32::delete_entry(win32::NativeName{win32::to_handle(handle_.get()), name.native(), {}},
                               FILE_NON_DIRECTORY_FILE);
}

std::error_code remove_empty_folder(const std::filesystem::path& path) {
    auto place = win32::entry_place(path);
    if (!place) return place.error();
    // The run's own hold on the folder would refuse its removal.
    win32::release_folders_below(path);
    // The folder itself, or a junction in its place (removed as the one entry it is); the
    // deletion refuses a folder with content.
    return win32::delete_entry(place->native, FILE_DIRECTORY_FILE);
}

std::expected<std::filesystem::path, std::error_code> final_path_native(const std::filesystem::path& path,
                                                                        VolumeName volume) {
    Handle entry(::CreateFileW(win32::native_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entry.valid()) return std::unexpected(win32::last_error());
    const DWORD form = volume == VolumeName::Dos ? VOLUME_NAME_DOS : VOLUME_NAME_GUID;
    auto text = win32::final_path_name(entry.get(), FILE_NAME_NORMALIZED | form);
    if (!text) return std::unexpected(text.error());
    return std::filesystem::path(std::move(*text));
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

bool running_program_replaceable() { return false; }

}  // namespace launcher_core::platform
