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

using win32::Handle;

// Opens the entry itself (a reparse point is not followed; folders open too).
Handle open_entry(const std::filesystem::path& path, DWORD access) {
    return Handle(::CreateFileW(win32::native_path(path).c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::error_code invalid_argument() { return std::make_error_code(std::errc::invalid_argument); }

// Opens the file at `path` for a move of the entry itself, refusing a reparse point there
// (`folder_link_error`): the move then renames the very file that was checked, whatever the
// name comes to hold meanwhile. `write_through` makes the rename itself reach the disk before it
// returns, as MOVEFILE_WRITE_THROUGH does.
std::expected<Handle, std::error_code> open_for_move(const std::filesystem::path& path, bool write_through) {
    Handle file(::CreateFileW(win32::native_path(path).c_str(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | (write_through ? FILE_FLAG_WRITE_THROUGH : 0), nullptr));
    if (!file.valid()) return std::unexpected(win32::last_error());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return std::unexpected(win32::last_error());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected(folder_link_error());
    return file;
}

// Renames the open `file` to `target` (a full path), replacing a file there.
std::error_code rename_open_file(const Handle& file, const std::filesystem::path& target) {
    const std::wstring name = win32::full_path(target);
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    if (!::SetFileInformationByHandle(file.get(), FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
        return win32::last_error();
    }
    return {};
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
    if (auto held = win32::hold_folders_of(path, false, false); held.error) return std::unexpected(held.error);
    const DWORD attributes = ::GetFileAttributesW(win32::native_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(win32::last_error());
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::ReparsePoint;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
    return EntryKind::File;
}

std::error_code replace_file_native(const std::filesystem::path& source, const std::filesystem::path& target,
                                    MoveDurability durability) {
    // Only the folders on the way need holding: the move renames the entry at the source itself,
    // through a handle that refused a reparse point there, and replaces what stands at the target
    // (a junction there, being a folder, cannot be replaced by a file).
    if (auto held = win32::hold_folders_of(source, false, false); held.error) return held.error;
    if (auto held = win32::hold_folders_of(target, false, false); held.error) return held.error;
    if (durability == MoveDurability::WriteThrough) {
        // Write-through covers the move itself; the data goes to the disk first so that the new
        // name never stands for data still in the cache. A source that cannot be opened for this
        // is left to the move, which reports what is wrong with it (a sharing violation included).
        Handle file(::CreateFileW(win32::native_path(source).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (file.valid() && !::FlushFileBuffers(file.get())) return win32::last_error();
    }
    // The caller of EntriesSyncedByCaller flushed the data already; the move is written through
    // as any other that must survive a power loss. A rename never crosses volumes: a move to
    // another one fails instead of copying.
    auto file = open_for_move(source, durability != MoveDurability::CacheOnly);
    if (!file) return file.error();
    return rename_open_file(*file, target);
}

std::error_code create_hard_link_native(const std::filesystem::path& existing, const std::filesystem::path& link) {
    if (auto held = win32::hold_folders_of(existing, false, false); held.error) return held.error;
    if (auto held = win32::hold_folders_of(link, false, false); held.error) return held.error;
    if (!::CreateHardLinkW(win32::native_path(link).c_str(), win32::native_path(existing).c_str(), nullptr)) {
        return win32::last_error();
    }
    return {};
}

std::expected<NewFile, std::error_code> NewFile::create(const std::filesystem::path& path) {
    // A new file never opens what stands at the name already: only the folders need holding.
    if (auto held = win32::hold_folders_of(path, false, false); held.error) return std::unexpected(held.error);
    // Other processes may open, change and delete the file meanwhile.
    HANDLE file = ::CreateFileW(win32::native_path(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    return NewFile(OwnedHandle(win32::from_handle(file)));
}

std::expected<NewFile, std::error_code> NewFile::create_or_truncate(const std::filesystem::path& path) {
    const auto held = win32::hold_folders_of(path, false, false);
    if (held.error) return std::unexpected(held.error);
    auto file = win32::open_for_writing(path, GENERIC_WRITE, true, held.below_held_root);
    if (!file) return std::unexpected(file.error());
    return NewFile(OwnedHandle(win32::from_handle(*file)));
}

std::error_code NewFile::write_all(std::string_view bytes) {
    return win32::write_all(win32::to_handle(handle_.get()), bytes.data(), bytes.size());
}

std::error_code NewFile::sync() {
    return ::FlushFileBuffers(win32::to_handle(handle_.get())) ? std::error_code() : win32::last_error();
}

std::error_code NewFile::make_executable() { return {}; }

std::error_code NewFile::close() { return handle_.close(); }

std::error_code create_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    if (!target.is_absolute()) return invalid_argument();
    if (auto held = win32::hold_folders_of(link, false, false); held.error) return held.error;
    std::wstring print = target.native();
    std::replace(print.begin(), print.end(), L'/', L'\\');
    if (print.starts_with(LR"(\\?\)")) print.erase(0, 4);
    const std::wstring substitute = std::wstring(kNtPrefix) + print;

    // Header, then substitute name and print name, each followed by a terminating zero.
    const std::size_t names_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    const std::size_t data_length = sizeof(ReparseHeader) - kReparseHeaderSize + names_bytes;
    if (kReparseHeaderSize + data_length > kMaximumReparseData) return std::make_error_code(std::errc::filename_too_long);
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

    const std::wstring link_path = win32::native_path(link);
    if (!::CreateDirectoryW(link_path.c_str(), nullptr)) return win32::last_error();
    std::error_code failure;
    {
        Handle folder = open_entry(link, GENERIC_WRITE);
        DWORD returned = 0;
        if (!folder.valid()) {
            failure = win32::last_error();
        } else if (!::DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr)) {
            failure = win32::last_error();
        }
    }
    // A refused junction leaves no plain folder behind in its place.
    if (failure) ::RemoveDirectoryW(link_path.c_str());
    return failure;
}

std::expected<std::filesystem::path, std::error_code> read_junction(const std::filesystem::path& link) {
    if (auto held = win32::hold_folders_of(link, false, false); held.error) return std::unexpected(held.error);
    Handle entry = open_entry(link, FILE_READ_ATTRIBUTES);
    if (!entry.valid()) return std::unexpected(win32::last_error());
    std::vector<std::byte> buffer(kMaximumReparseData);
    DWORD returned = 0;
    if (!::DeviceIoControl(entry.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
        return std::unexpected(win32::last_error());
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
    // `entry_kind` holds the folders on the way.
    auto kind = entry_kind(link);
    if (!kind) return kind.error();
    if (*kind != EntryKind::ReparsePoint) return invalid_argument();
    Handle entry = open_entry(link, GENERIC_WRITE);
    if (!entry.valid()) return win32::last_error();
    std::vector<std::byte> buffer(kMaximumReparseData);
    DWORD returned = 0;
    if (!::DeviceIoControl(entry.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
        return win32::last_error();
    }
    // The deletion names the tag only: the header with no data.
    std::array<std::byte, kReparseHeaderSize> request{};
    std::memcpy(request.data(), buffer.data(), sizeof(DWORD));
    if (!::DeviceIoControl(entry.get(), FSCTL_DELETE_REPARSE_POINT, request.data(), static_cast<DWORD>(request.size()),
                           nullptr, 0, &returned, nullptr)) {
        return win32::last_error();
    }
    return {};
}

std::error_code sync_folder_native(const std::filesystem::path& folder) {
    // NTFS journals a folder's entries, and a move asked to survive a power loss is written
    // through: there is no separate folder sync. Below a held root the folder is held all the
    // same, so that one swapped for a junction fails here as it does on other systems.
    return win32::hold_folders_of(folder, true, false).error;
}

std::error_code create_folders(const std::filesystem::path& folder) {
    if (auto held = win32::hold_folders_of(folder, true, true); held.below_held_root) return held.error;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error;
}

std::error_code remove_file(const std::filesystem::path& path) {
    if (auto held = win32::hold_folders_of(path, false, false); held.error) return held.error;
    return ::DeleteFileW(win32::native_path(path).c_str()) ? std::error_code() : win32::last_error();
}

std::error_code create_folders_durably(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    // Below a held folder each new folder is created in its held parent and held at once.
    if (auto held = win32::hold_folders_of(folder, true, true); held.below_held_root) return held.error;
    const std::wstring native = win32::native_path(folder);
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? std::error_code() : win32::error(ERROR_DIRECTORY);
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return win32::error(code);
    auto parent = folder.parent_path();
    if (parent != folder && !parent.empty()) {
        if (auto error = create_folders_durably(parent)) return error;
    }
    // A folder's new entry is written to the disk with the directory's own metadata: NTFS
    // journals it, so there is no separate folder sync to ask for.
    if (!::CreateDirectoryW(native.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return win32::last_error();
    }
    return {};
}

std::expected<FileFolder, std::error_code> FileFolder::open(const std::filesystem::path& folder) {
    // Windows deletes by path: the folder is only checked here, as the Linux back end's open does
    // (and held, below a held install root).
    if (auto held = win32::hold_folders_of(folder, true, false); held.error) return std::unexpected(held.error);
    auto kind = entry_kind(folder);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == EntryKind::ReparsePoint) return std::unexpected(win32::error(ERROR_CANT_ACCESS_FILE));
    if (*kind != EntryKind::Directory) return std::unexpected(win32::error(ERROR_DIRECTORY));
    return FileFolder(folder, OwnedHandle());
}

std::expected<std::vector<std::filesystem::path>, std::error_code> FileFolder::file_names() const {
    std::vector<std::filesystem::path> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(win32::native_path(path_ / L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    do {
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
            names.emplace_back(found.cFileName);
        }
    } while (::FindNextFileW(search, &found));
    const DWORD code = ::GetLastError();
    ::FindClose(search);
    if (code != ERROR_NO_MORE_FILES) return std::unexpected(win32::error(code));
    return names;
}

std::error_code FileFolder::remove_file(const std::filesystem::path& name) const {
    return ::DeleteFileW(win32::native_path(path_ / name).c_str()) ? std::error_code() : win32::last_error();
}

std::error_code remove_empty_folder(const std::filesystem::path& path) {
    if (auto held = win32::hold_folders_of(path, false, false); held.error) return held.error;
    // The run's own hold on the folder would refuse its removal.
    win32::release_folders_below(path);
    return ::RemoveDirectoryW(win32::native_path(path).c_str()) ? std::error_code() : win32::last_error();
}

std::expected<std::filesystem::path, std::error_code> final_path(const std::filesystem::path& path) {
    Handle entry(::CreateFileW(win32::native_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entry.valid()) return std::unexpected(win32::last_error());
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(entry.get(), text.data(), static_cast<DWORD>(text.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return std::unexpected(win32::last_error());
        if (length < text.size()) {
            text.resize(length);
            return std::filesystem::path(text);
        }
        text.resize(length + 1);
    }
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

bool running_program_replaceable() { return false; }

}  // namespace launcher_core::platform
