#include "platform/windows/win32.hpp"

#include "platform/windows/handle_access.hpp"

#include <winioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace launcher_core::platform::win32 {
namespace {

class WindowsCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }

    std::string message(int code) const override {
        wchar_t* buffer = nullptr;
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::string text;
        if (length != 0 && buffer != nullptr) {
            text = narrow(std::wstring_view(buffer, length));
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        }
        if (buffer != nullptr) ::LocalFree(buffer);
        return text.empty() ? "Windows error " + std::to_string(code) : text;
    }

    std::error_condition default_error_condition(int code) const noexcept override {
        switch (static_cast<DWORD>(code)) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_INVALID_DRIVE:
            case ERROR_BAD_NETPATH:
            case ERROR_BAD_PATHNAME: return std::errc::no_such_file_or_directory;
            case ERROR_ACCESS_DENIED:
            case ERROR_WRITE_PROTECT: return std::errc::permission_denied;
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
            case ERROR_BUSY: return std::errc::device_or_resource_busy;
            case ERROR_FILE_EXISTS:
            case ERROR_ALREADY_EXISTS: return std::errc::file_exists;
            case ERROR_DIRECTORY: return std::errc::not_a_directory;
            case ERROR_DIR_NOT_EMPTY: return std::errc::directory_not_empty;
            case ERROR_NOT_SAME_DEVICE: return std::errc::cross_device_link;
            case ERROR_DISK_FULL:
            case ERROR_HANDLE_DISK_FULL: return std::errc::no_space_on_device;
            case ERROR_NOT_ENOUGH_MEMORY:
            case ERROR_OUTOFMEMORY: return std::errc::not_enough_memory;
            case ERROR_BROKEN_PIPE:
            case ERROR_NO_DATA: return std::errc::broken_pipe;
            case ERROR_FILENAME_EXCED_RANGE: return std::errc::filename_too_long;
            case ERROR_NOT_SUPPORTED:
            case ERROR_INVALID_FUNCTION: return std::errc::not_supported;
            case ERROR_INVALID_PARAMETER:
            case ERROR_INVALID_NAME:
            case ERROR_NOT_A_REPARSE_POINT: return std::errc::invalid_argument;
            case ERROR_TOO_MANY_OPEN_FILES: return std::errc::too_many_files_open;
            case ERROR_TIMEOUT: return std::errc::timed_out;
            // A file CreateProcessW cannot run: not a program, or one for another system.
            case ERROR_BAD_EXE_FORMAT:
            case ERROR_EXE_MACHINE_TYPE_MISMATCH:
            case ERROR_BAD_FORMAT: return std::errc::executable_format_error;
            default: return {code, *this};
        }
    }
};

}  // namespace

const std::error_category& error_category() {
    static const WindowsCategory category;
    return category;
}

std::error_code error(DWORD code) { return {static_cast<int>(code), error_category()}; }

std::error_code last_error() { return error(::GetLastError()); }

std::wstring native_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    // Below the classic limit (less room for an 8.3 name inside a folder) the path goes as it is.
    if (text.size() < 240 || text.starts_with(LR"(\\?\)")) return text;
    return full_path(path);
}

std::wstring full_path(const std::filesystem::path& path) {
    if (path.native().starts_with(LR"(\\?\)")) return path.native();
    std::error_code ignored;
    std::filesystem::path full = std::filesystem::absolute(path, ignored);
    if (ignored) return path.native();
    std::wstring text = full.lexically_normal().make_preferred().native();
    if (text.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + text.substr(2);
    return LR"(\\?\)" + text;
}

std::wstring nt_path(const std::filesystem::path& path) {
    std::wstring text = full_path(path);
    if (!text.starts_with(LR"(\\?\)")) return text;  // no absolute form: the open refuses it
    text.replace(0, 4, LR"(\??\)");
    // A folder named with a separator at its end is the folder itself, as the path functions
    // take it; only a drive's own root keeps its separator.
    while (text.size() > 1 && text.back() == L'\\' && text[text.size() - 2] != L':') text.pop_back();
    return text;
}

std::expected<BY_HANDLE_FILE_INFORMATION, std::error_code> handle_information(const std::filesystem::path& path) {
    const Handle file(::CreateFileW(native_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return std::unexpected(last_error());
    return information_of(file.get());
}

namespace {

constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035L);  // STATUS_OBJECT_NAME_COLLISION
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022L);   // STATUS_ACCESS_DENIED
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043L);  // STATUS_SHARING_VIOLATION

// What a system answers for an information class, or a flag of one, that it does not have:
// STATUS_INVALID_INFO_CLASS, STATUS_INVALID_PARAMETER (a flag newer than the system), STATUS_NOT_SUPPORTED
// (a file system without it), STATUS_NOT_IMPLEMENTED (Wine).
bool class_refused(NTSTATUS status) {
    switch (static_cast<ULONG>(status)) {
        case 0xC0000003UL:
        case 0xC000000DUL:
        case 0xC00000BBUL:
        case 0xC0000002UL: return true;
        default: return false;
    }
}

// The classes and flags that mingw's headers lack, as Microsoft documents them (FILE_INFORMATION_CLASS,
// FILE_RENAME_INFORMATION, FILE_DISPOSITION_INFORMATION_EX).
constexpr auto kFileDispositionInformationEx = static_cast<FILE_INFORMATION_CLASS>(64);
constexpr auto kFileRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;
constexpr ULONG kRenameIgnoreReadOnly = 0x40;
constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionPosixSemantics = 0x2;
constexpr ULONG kDispositionIgnoreReadOnly = 0x10;

std::error_code status_error(NTSTATUS status) { return error(::RtlNtStatusToDosError(status)); }

UNICODE_STRING counted(const std::wstring& text) {
    UNICODE_STRING out{};
    out.Buffer = const_cast<wchar_t*>(text.c_str());
    out.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    out.MaximumLength = out.Length;
    return out;
}

// The layout FileRenameInformation, FileRenameInformationEx and FileLinkInformation share: the
// classic classes read a BOOLEAN where the Ex class reads its flags.
struct NameInformation {
    union {
        BOOLEAN replace_if_exists;
        ULONG flags;
    };
    HANDLE root_directory;
    ULONG file_name_length;
    WCHAR file_name[1];
};

// The folder that holds the entry whose whole path (`nt_path`) is `name`, where that folder's path
// leads: a junction at the folder's own name is followed, as it was on the way to the entry.
std::expected<Handle, std::error_code> open_folder_holding(const std::wstring& name) {
    const auto last = name.find_last_of(L'\\');
    if (!name.starts_with(LR"(\??\)") || last == std::wstring::npos || last < 4) {
        return std::unexpected(error(ERROR_PATH_NOT_FOUND));
    }
    // The "\\?\" form of the folder's path; a drive's own root keeps its separator.
    std::wstring folder = LR"(\\?\)" + name.substr(4, last - 4);
    if (folder.back() == L':') folder += L'\\';
    Handle held(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!held.valid()) return std::unexpected(last_error());
    return held;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Takes the read-only attribute off the open `file` (opened with FILE_READ_ATTRIBUTES and
// FILE_WRITE_ATTRIBUTES access). Its attributes before, when it had the attribute and lost it.
std::optional<DWORD> clear_read_only(HANDLE file) {
    auto info = information_of(file);
    if (!info || !(info->dwFileAttributes & FILE_ATTRIBUTE_READONLY)) return std::nullopt;
    const DWORD before = info->dwFileAttributes;
    if (set_attributes(file, before & ~FILE_ATTRIBUTE_READONLY)) return std::nullopt;
    return before;
}

// The rename that replaces, where the system has no flag for ignoring the read-only attribute:
// POSIX-style where it can, else the classic one; a read-only file at `to` loses its attribute
// first and the rename is tried once more.
NTSTATUS rename_replacing_without_ignore_flag(HANDLE file, const NativeName& to) {
    const auto attempt = [&] {
        NTSTATUS status =
            set_name_information(file, to, kFileRenameInformationEx, kRenameReplaceIfExists | kRenamePosixSemantics);
        if (class_refused(status)) status = set_name_information(file, to, FileRenameInformation, TRUE);
        return status;
    };
    NTSTATUS status = attempt();
    if (status == kAccessDenied && clear_read_only_at(to)) status = attempt();
    return status;
}

// Whether a replacement of the entry at `to` that the system answered with "access denied" is
// refused for good: a folder stands there, or this user may not delete what does. Anything else
// is the file being in use: open elsewhere (a replacement that does not go the POSIX way waits
// for every handle to it), or being deleted, its name taken until every handle to it is closed.
bool refused_for_good(const NativeName& to) {
    // Shared with everyone: no reader that lets the file be replaced is held off meanwhile.
    auto probe = open_native(to, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0);
    if (probe) {
        auto info = information_of(probe->get());
        return info && (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    // Nothing there that could be in use: the refusal is the rename's own (the handle's access,
    // the folder's permissions), which waiting does not lift.
    if (probe.error() == std::errc::no_such_file_or_directory) return true;
    if (probe.error() != error(ERROR_ACCESS_DENIED)) return false;
    // A file being deleted opens for nothing at all; one this user may not delete still opens to
    // be looked at.
    return open_native(to, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0).has_value();
}

// A handle a native open made, as the back end hands it out: the builds that check what Windows
// enforces refuse a read-only file opened for writing here, as Windows refuses the open itself.
std::expected<Handle, std::error_code> handed_out(HANDLE handle) {
    Handle opened(handle);
    if (auto refused = check_read_only_open(opened.get())) return std::unexpected(refused);
    return opened;
}

}  // namespace

bool clear_read_only_at(const NativeName& at) {
    // The handle is closed on return: a file open anywhere stands in the way of a replacement
    // that does not delete the POSIX way.
    auto entry = open_native(at, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN, 0);
    return entry && clear_read_only(entry->get()).has_value();
}

std::expected<Handle, std::error_code> open_native(const NativeName& at, ACCESS_MASK access, ULONG share,
                                                   ULONG disposition, ULONG options) {
    // The length of a counted name is 16 bits of bytes.
    if (at.name.size() * sizeof(wchar_t) > 0xFFF0) return std::unexpected(error(ERROR_FILENAME_EXCED_RANGE));
    UNICODE_STRING name = counted(at.name);
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, at.folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const ACCESS_MASK granted = access | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    const NTSTATUS status =
        ::NtCreateFile(&handle, granted, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                       options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0) {
        if (status == kNameCollision && !(options & FILE_DIRECTORY_FILE)) {
            return std::unexpected(error(ERROR_FILE_EXISTS));
        }
        return std::unexpected(status_error(status));
    }
    return handed_out(handle);
}

std::expected<FILE_ATTRIBUTE_TAG_INFO, std::error_code> attribute_tag_info(HANDLE entry) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (auto error = query_information(entry, FileAttributeTagInfo, &info, sizeof info)) return std::unexpected(error);
    return info;
}

std::expected<EntryRecord, std::error_code> record_of(HANDLE entry) {
    auto info = information_of(entry);
    if (!info) return std::unexpected(info.error());
    if (!(info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return EntryRecord{*info, false};
    auto tagged = attribute_tag_info(entry);
    if (!tagged) return std::unexpected(tagged.error());
    return EntryRecord{*info, is_link(tagged->FileAttributes, tagged->ReparseTag)};
}

std::expected<Handle, std::error_code> open_by_file_id(HANDLE folder, std::uint64_t id, ACCESS_MASK access, ULONG share,
                                                       ULONG options) {
    // The name of an open by file id is the id's eight bytes.
    UNICODE_STRING name{};
    name.Buffer = reinterpret_cast<wchar_t*>(&id);
    name.Length = sizeof id;
    name.MaximumLength = sizeof id;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &name, 0, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status = ::NtCreateFile(
        &handle, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io, nullptr, 0, share, FILE_OPEN,
        (options & ~static_cast<ULONG>(FILE_OPEN_REPARSE_POINT)) | FILE_OPEN_BY_FILE_ID | FILE_SYNCHRONOUS_IO_NONALERT,
        nullptr, 0);
    if (status < 0) return std::unexpected(status_error(status));
    return handed_out(handle);
}

std::expected<CheckedEntry, std::error_code> reopen_by_id(HANDLE entry, HANDLE folder, ACCESS_MASK access, ULONG share,
                                                          ULONG options) {
    auto checked = information_of(entry);
    if (!checked) return std::unexpected(checked.error());
    const std::uint64_t id = (static_cast<std::uint64_t>(checked->nFileIndexHigh) << 32) | checked->nFileIndexLow;
    auto reopened = open_by_file_id(folder, id, access, share, options);
    if (!reopened) return std::unexpected(reopened.error());
    auto info = information_of(reopened->get());
    if (!info) return std::unexpected(info.error());
    // What the system cannot reach as the file that was checked, it does not reach at all.
    if (!same_file(*checked, *info)) return std::unexpected(error(ERROR_CANT_ACCESS_FILE));
    return CheckedEntry{std::move(*reopened), *info, false};
}

std::expected<CheckedEntry, std::error_code> check_entry(Handle opened, const NativeName& at, ACCESS_MASK access,
                                                         ULONG share, ULONG options) {
    auto entry = record_of(opened.get());
    if (!entry) return std::unexpected(entry.error());
    if (entry->link || !(entry->info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return CheckedEntry{std::move(opened), entry->info, entry->link};
    }
    // Opened as its reparse point, the file may not show its data: the filter that serves it
    // takes no part. The very file is opened again, with the filter, while this handle keeps it.
    if (at.folder != nullptr) return reopen_by_id(opened.get(), at.folder, access, share, options);
    auto folder = open_folder_holding(at.name);
    if (!folder) return std::unexpected(folder.error());
    return reopen_by_id(opened.get(), folder->get(), access, share, options);
}

std::expected<CheckedEntry, std::error_code> open_checked(const NativeName& at, ACCESS_MASK access, ULONG share,
                                                          ULONG disposition, ULONG options) {
    auto opened = open_native(at, access, share, disposition, options);
    if (!opened) return std::unexpected(opened.error());
    return check_entry(std::move(*opened), at, access, share, options);
}

NTSTATUS set_name_information(HANDLE file, const NativeName& to, FILE_INFORMATION_CLASS kind, ULONG flags) {
    if (check_handle_access(file, HandleCall::SetInformationNative, kind)) return kAccessDenied;
    const std::size_t bytes = to.name.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(NameInformation, file_name) + bytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<NameInformation*>(buffer.data());
    if (kind == kFileRenameInformationEx) {
        info->flags = flags;
    } else {
        info->replace_if_exists = flags != 0;
    }
    info->root_directory = to.folder;
    info->file_name_length = static_cast<ULONG>(bytes);
    std::memcpy(info->file_name, to.name.c_str(), bytes);
    IO_STATUS_BLOCK io{};
    return ::NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()), kind);
}

NTSTATUS set_disposition_information(HANDLE file, FILE_INFORMATION_CLASS kind, ULONG flags) {
    if (check_handle_access(file, HandleCall::SetInformationNative, kind)) return kAccessDenied;
    IO_STATUS_BLOCK io{};
    if (kind == FileDispositionInformation) {
        BOOLEAN delete_file = flags != 0;
        return ::NtSetInformationFile(file, &io, &delete_file, sizeof delete_file, kind);
    }
    return ::NtSetInformationFile(file, &io, &flags, sizeof flags, kind);
}

std::error_code set_attributes(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO basic{};  // times of zero are kept as they are
    // Attributes of zero would be kept as they are too: no attribute at all is "normal".
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return set_information(file, FileBasicInfo, &basic, sizeof basic);
}

std::error_code set_reparse_point(HANDLE entry, const std::vector<std::byte>& data) {
    DWORD returned = 0;
    return file_system_control(entry, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr, 0,
                               returned);
}

std::error_code change_name(HANDLE file, const NativeName& to, NameChange change) {
    if (change != NameChange::Rename) {
        const auto kind = change == NameChange::HardLink ? FileLinkInformation : FileRenameInformation;
        const NTSTATUS status = set_name_information(file, to, kind, FALSE);
        return status < 0 ? status_error(status) : std::error_code();
    }
    // The launcher's own file is replaced whatever its attribute (Windows 10 1809 on), and the
    // POSIX way: a file that others hold open with delete sharing goes from its name at once.
    NTSTATUS status = set_name_information(file, to, kFileRenameInformationEx,
                                           kRenameReplaceIfExists | kRenamePosixSemantics | kRenameIgnoreReadOnly);
    if (class_refused(status)) status = rename_replacing_without_ignore_flag(file, to);
    if (status >= 0) return {};
    // The system says "access denied" both for a replacement it refuses and for one that an open
    // of the file stands in the way of: only the second passes by waiting.
    if (status == kAccessDenied && !refused_for_good(to)) return status_error(kSharingViolation);
    return status_error(status);
}

std::error_code delete_open_entry(HANDLE file) {
    NTSTATUS status = set_disposition_information(
        file, kFileDispositionInformationEx, kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly);
    if (class_refused(status)) {
        // Older systems: the flag that ignores the attribute came after POSIX deletion, which came
        // after the class itself. The attribute is taken off first and put back when the deletion
        // is refused all the same.
        const auto cleared = clear_read_only(file);
        status = set_disposition_information(file, kFileDispositionInformationEx,
                                             kDispositionDelete | kDispositionPosixSemantics);
        if (class_refused(status)) status = set_disposition_information(file, FileDispositionInformation, TRUE);
        if (status < 0 && cleared) (void)set_attributes(file, *cleared);
    }
    return status < 0 ? status_error(status) : std::error_code();
}

std::error_code delete_and_close(Handle file) {
    if (auto error = delete_open_entry(file.get())) return error;
    return file.close();
}

std::error_code delete_entry(const NativeName& at, ULONG options) {
    auto entry = open_native(at, kDeleteAccess, kShareAll, FILE_OPEN, options);
    if (!entry) return entry.error();
    return delete_and_close(std::move(*entry));
}

std::error_code for_each_entry(HANDLE folder,
                               const std::function<void(std::wstring_view, const FILE_ID_BOTH_DIR_INFO&)>& each) {
    // A listing keeps its read position in the handle: one of its own, opened in the folder
    // itself, so that listings of one folder on several threads never share one.
    auto listing = open_native(NativeName{folder, std::wstring(), {}}, FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN,
                               FILE_DIRECTORY_FILE);
    if (!listing) return listing.error();
    alignas(8) std::byte buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (auto failed = query_information(listing->get(), kind, buffer, sizeof buffer)) {
            return failed == error(ERROR_NO_MORE_FILES) ? std::error_code() : failed;
        }
        kind = FileIdBothDirectoryInfo;
        for (std::size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(WCHAR));
            if (name != L"." && name != L"..") each(name, *entry);
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
}

std::expected<BY_HANDLE_FILE_INFORMATION, std::error_code> information_of(HANDLE file) {
    if (auto refused = check_handle_access(file, HandleCall::FileInformation)) return std::unexpected(refused);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return std::unexpected(last_error());
    return info;
}

std::error_code query_information(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* out, DWORD size) {
    if (auto refused = check_handle_access(file, HandleCall::QueryInformationByHandle, kind)) return refused;
    return ::GetFileInformationByHandleEx(file, kind, out, size) ? std::error_code() : last_error();
}

std::error_code set_information(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, const void* in, DWORD size) {
    if (auto refused = check_handle_access(file, HandleCall::SetInformationByHandle, kind)) return refused;
    return ::SetFileInformationByHandle(file, kind, const_cast<void*>(in), size) ? std::error_code() : last_error();
}

std::error_code file_system_control(HANDLE file, DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                                    DWORD& returned) {
    returned = 0;
    if (auto refused = check_handle_access(file, HandleCall::FileSystemControl, code)) return refused;
    return ::DeviceIoControl(file, code, const_cast<void*>(in), in_size, out, out_size, &returned, nullptr)
               ? std::error_code()
               : last_error();
}

std::expected<DWORD, std::error_code> read_some(HANDLE file, void* buffer, DWORD size) {
    if (auto refused = check_handle_access(file, HandleCall::Read)) return std::unexpected(refused);
    DWORD got = 0;
    if (!::ReadFile(file, buffer, size, &got, nullptr)) return std::unexpected(last_error());
    return got;
}

std::expected<DWORD, std::error_code> write_some(HANDLE file, const void* data, DWORD size) {
    if (auto refused = check_handle_access(file, HandleCall::Write)) return std::unexpected(refused);
    DWORD written = 0;
    if (!::WriteFile(file, data, size, &written, nullptr)) return std::unexpected(last_error());
    return written;
}

std::expected<DWORD, std::error_code> volume_information(HANDLE file) {
    if (auto refused = check_handle_access(file, HandleCall::VolumeInformation)) return std::unexpected(refused);
    DWORD flags = 0;
    if (!::GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
        return std::unexpected(last_error());
    }
    return flags;
}

std::error_code write_all(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max() / 2));
        auto written = write_some(file, data, chunk);
        if (!written) return written.error();
        if (*written == 0) return std::error_code(EIO, std::generic_category());
        data += *written;
        size -= *written;
    }
    return {};
}

std::error_code flush(HANDLE file) {
    if (auto refused = check_handle_access(file, HandleCall::Flush)) return refused;
    return ::FlushFileBuffers(file) ? std::error_code() : last_error();
}

std::error_code set_end_of_file(HANDLE file) {
    if (auto refused = check_handle_access(file, HandleCall::SetEndOfFile)) return refused;
    return ::SetEndOfFile(file) ? std::error_code() : last_error();
}

std::error_code set_position(HANDLE file, LONGLONG offset) {
    if (auto refused = check_handle_access(file, HandleCall::SetPosition)) return refused;
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    return ::SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) ? std::error_code() : last_error();
}

std::expected<std::uint64_t, std::error_code> file_size(HANDLE file) {
    if (auto refused = check_handle_access(file, HandleCall::FileSize)) return std::unexpected(refused);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::error_code lock_range(HANDLE file, DWORD flags, DWORD low, DWORD high, OVERLAPPED& at) {
    if (auto refused = check_handle_access(file, HandleCall::Lock)) return refused;
    return ::LockFileEx(file, flags, 0, low, high, &at) ? std::error_code() : last_error();
}

DWORD file_type(HANDLE file) {
    // The call asks nothing of the handle; the check still finds its rule.
    (void)check_handle_access(file, HandleCall::FileType);
    return ::GetFileType(file);
}

std::expected<DWORD, std::error_code> bytes_in_pipe(HANDLE pipe) {
    if (auto refused = check_handle_access(pipe, HandleCall::PeekPipe)) return std::unexpected(refused);
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return std::unexpected(last_error());
    return available;
}

std::expected<std::wstring, std::error_code> final_path_name(HANDLE file, DWORD flags) {
    if (auto refused = check_handle_access(file, HandleCall::FinalPathName)) return std::unexpected(refused);
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(file, text.data(), static_cast<DWORD>(text.size()), flags);
        if (length == 0) return std::unexpected(last_error());
        if (length < text.size()) {
            text.resize(length);
            return text;
        }
        text.resize(length + 1);  // too small: `length` is the size needed, end mark included
    }
}

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

std::optional<std::wstring> environment_value(const std::wstring& name) {
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);  // too small: `length` is the size needed, end mark included
    }
}

}  // namespace launcher_core::platform::win32
