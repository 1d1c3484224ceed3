// What the Windows back end's files share: the system header, the error category of Windows
// error codes, and paths in the form the wide-character file functions take.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h: the native calls and their constants.
#include <winternl.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_handle.hpp"
#include "platform/windows/reparse_tag.hpp"

namespace launcher_core::platform::win32 {

// Windows error codes (GetLastError) as error codes that also compare equal to the portable
// conditions the core tests for (no such file, not a folder, exists, access denied, ...).
const std::error_category& error_category();
std::error_code error(DWORD code);
std::error_code last_error();

// The path as the wide-character functions take it. Paths too long for the classic limit get
// the "\\?\" form (absolute, backslashes only), which has no length limit.
std::wstring native_path(const std::filesystem::path& path);

// The path in the "\\?\" form (absolute, lexically normal, backslashes only), as the calls that
// take a full path name through a handle (a rename by handle) want it.
std::wstring full_path(const std::filesystem::path& path);

// The path in the form the native calls take a whole path in: the "\\?\" form with the
// object-manager prefix "\??\" in its place, without a trailing separator.
std::wstring nt_path(const std::filesystem::path& path);

// What the file system records for the file or folder at `path`, read through a handle opened
// for attributes only, so that a junction or link is followed to what it names.
std::expected<BY_HANDLE_FILE_INFORMATION, std::error_code> handle_information(const std::filesystem::path& path);

inline HANDLE to_handle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }
inline FileHandle from_handle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// A handle closed on drop: the platform layer's one owner (`OwnedHandle`), read as a HANDLE.
class Handle : public OwnedHandle {
public:
    explicit Handle(HANDLE handle) : OwnedHandle(from_handle(handle)) {}
    HANDLE get() const { return to_handle(OwnedHandle::get()); }
};

// Every sharing mode: the file stands in nobody's way, a replacing move or a deletion included.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Where a native call finds an entry: the name is looked up in the open folder `folder`, or,
// with no folder, is a whole path (`nt_path`) whose folders on the way are followed wherever
// they lead. `keep` keeps a folder that someone else holds open while the place is in use.
struct NativeName {
    HANDLE folder = nullptr;
    std::wstring name;
    std::shared_ptr<const void> keep;
};

// Opens the entry at `at` with the native open (NtCreateFile), for synchronous use. The handle
// gets `access` and, as CreateFileW gives every handle, FILE_READ_ATTRIBUTES and SYNCHRONIZE:
// every open entry's attributes are read before it is used. A reparse point at the name itself
// is never followed (FILE_OPEN_REPARSE_POINT): an open gets the reparse point, for the caller to
// judge by its tag (`check_entry`), and a creation (FILE_CREATE) where one stands fails as any
// existing entry does, dangling or not, so that nothing is ever created where it leads.
// `disposition` is FILE_OPEN, FILE_CREATE or FILE_OPEN_IF; `options` adds to the native open's
// options (FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE, FILE_WRITE_THROUGH, ...). A file that
// could not be created because the name is taken fails with ERROR_FILE_EXISTS, as CreateFileW
// reports it; a folder with ERROR_ALREADY_EXISTS.
std::expected<Handle, std::error_code> open_native(const NativeName& at, ACCESS_MASK access, ULONG share,
                                                   ULONG disposition, ULONG options);

// Takes the read-only attribute off the entry at `at` itself (a reparse point there is not
// followed); true when it had the attribute and lost it.
bool clear_read_only_at(const NativeName& at);

// The attributes and the reparse tag of the open `entry` (FileAttributeTagInfo; the handle needs
// FILE_READ_ATTRIBUTES).
std::expected<FILE_ATTRIBUTE_TAG_INFO, std::error_code> attribute_tag_info(HANDLE entry);

// What the open `entry` is: its record, and whether it is a link (`is_link_tag`; its tag is read
// only where the attributes show a reparse point).
struct EntryRecord {
    BY_HANDLE_FILE_INFORMATION info{};
    bool link = false;
};
std::expected<EntryRecord, std::error_code> record_of(HANDLE entry);

// Whether the entry a listing's record describes is a link: where the attributes show a reparse
// point, the record's EaSize field holds its tag.
inline bool is_link(const FILE_ID_BOTH_DIR_INFO& entry) { return is_link(entry.FileAttributes, entry.EaSize); }

// Opens the file or folder whose file id is `id`, on the volume of the open folder `folder`
// (NtCreateFile with FILE_OPEN_BY_FILE_ID), for synchronous use. No name is looked up, and the
// file is opened through the filters that serve its data, whatever reparse point it carries.
// `folder` holds the file: some systems look the id up only below the folder given.
std::expected<Handle, std::error_code> open_by_file_id(HANDLE folder, std::uint64_t id, ACCESS_MASK access, ULONG share,
                                                       ULONG options);

// An entry opened at its name itself, and what it is.
struct CheckedEntry {
    Handle handle;
    BY_HANDLE_FILE_INFORMATION info{};  // as the handle shows it
    bool link = false;                  // a link (`is_link_tag`): the handle is the link itself
};

// Opens again, by its file id, the file or folder open as `entry`, found in the open folder
// `folder`: for `access`, `share` and `options` (as `open_native` takes them), through the
// filters that serve its data. Whatever its name has come to hold meanwhile, the file reached is
// checked to be the very file of `entry` (its volume and file id), and refused otherwise.
std::expected<CheckedEntry, std::error_code> reopen_by_id(HANDLE entry, HANDLE folder, ACCESS_MASK access, ULONG share,
                                                          ULONG options);

// Says what the entry `opened` is, opened at `at` itself (never followed) for `access`, `share`
// and `options`. A link comes back as it was opened, for the caller to refuse. A file or folder
// that carries another reparse point (compressed by the overlay filter, deduplicated, a cloud
// placeholder) was opened as that reparse point, without the filter that serves its data: it
// is opened again by its file id (`reopen_by_id`, from the folder `at` names it in, or else the
// folder its whole path names), never by its name again. Anything else comes back as it was.
std::expected<CheckedEntry, std::error_code> check_entry(Handle opened, const NativeName& at, ACCESS_MASK access,
                                                         ULONG share, ULONG options);

// `open_native`, then `check_entry`: the entry at `at`, a link there reported rather than
// followed, and any other entry opened for its data.
std::expected<CheckedEntry, std::error_code> open_checked(const NativeName& at, ACCESS_MASK access, ULONG share,
                                                          ULONG disposition, ULONG options);

// Gives the open `file` the name `to`: a move that replaces what stands there (`Rename`, the file
// opened with DELETE access), a move where nothing stands (`RenameNoReplace`, likewise), or a
// second name where nothing stands (`HardLink`). Either way the entry at `to` is replaced or
// refused as it stands, never followed; a taken name is refused with ERROR_ALREADY_EXISTS.
//
// A rename replaces a read-only file as any other (the launcher's files are its own, whatever
// attribute a copy or Explorer gave them), and a file that others hold open with delete sharing
// (a scanner, an indexer) where the system can. A replacement refused because the file there is
// in use fails with ERROR_SHARING_VIOLATION, even where the system itself says "access denied";
// ERROR_ACCESS_DENIED is then a refusal that waiting does not lift.
enum class NameChange { Rename, RenameNoReplace, HardLink };
std::error_code change_name(HANDLE file, const NativeName& to, NameChange change);

// Deletes the entry open as `file` (opened with DELETE, FILE_READ_ATTRIBUTES and
// FILE_WRITE_ATTRIBUTES access), a read-only one included. Where the system deletes the POSIX
// way (Windows 10 1709 on, on NTFS), the name goes as soon as this handle closes, whoever else
// still holds the file open; elsewhere it stays taken until every handle to the file is closed.
std::error_code delete_open_entry(HANDLE file);
// Deletes the entry open as `file` (opened as for `delete_open_entry`) and closes it, so that it goes.
std::error_code delete_and_close(Handle file);
// Deletes the entry at `at` itself, never what a reparse point there leads to; `options` as for
// `open_native` say what it may be (FILE_NON_DIRECTORY_FILE: no folder; FILE_DIRECTORY_FILE: a
// folder, which the deletion refuses while it has content).
std::error_code delete_entry(const NativeName& at, ULONG options);

// The access a handle needs for `delete_open_entry`.
inline constexpr ACCESS_MASK kDeleteAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// The native calls on an open file that the functions above make, one class each, with the access
// Microsoft documents for it (ZwSetInformationFile): NTSTATUS as the system answers.
// FileRenameInformation / FileLinkInformation (`flags` is ReplaceIfExists: 0 or 1) and
// FileRenameInformationEx (FILE_RENAME_* flags): DELETE on `file` for a rename.
NTSTATUS set_name_information(HANDLE file, const NativeName& to, FILE_INFORMATION_CLASS kind, ULONG flags);
// FileDispositionInformation (`flags` is DeleteFile: 0 or 1) and FileDispositionInformationEx
// (FILE_DISPOSITION_* flags): DELETE.
NTSTATUS set_disposition_information(HANDLE file, FILE_INFORMATION_CLASS kind, ULONG flags);
// FileBasicInformation with the attributes alone (every time kept): FILE_WRITE_ATTRIBUTES.
std::error_code set_attributes(HANDLE file, DWORD attributes);
// FSCTL_SET_REPARSE_POINT with a whole reparse data buffer: FILE_WRITE_DATA or FILE_WRITE_ATTRIBUTES.
std::error_code set_reparse_point(HANDLE entry, const std::vector<std::byte>& data);

// Calls `each` with the name and the record of every entry of the open folder `folder` ("." and
// ".." left out), from its first entry on, through a handle of the listing's own. An entry
// removed meanwhile may be left out.
std::error_code for_each_entry(HANDLE folder,
                               const std::function<void(std::wstring_view, const FILE_ID_BOTH_DIR_INFO&)>& each);

// --- Calls on an open handle -----------------------------------------------------------------
// Every call the back end makes on an open handle goes through one of these thin wrappers, which
// first checks that the handle has the access Windows asks for the call
// (platform/windows/handle_access.hpp, which says how to add one). Each gives the system's error.

// What the file system records for an open file or folder (GetFileInformationByHandle).
std::expected<BY_HANDLE_FILE_INFORMATION, std::error_code> information_of(HANDLE file);

// GetFileInformationByHandleEx and SetFileInformationByHandle with the class `kind`.
std::error_code query_information(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* out, DWORD size);
std::error_code set_information(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, const void* in, DWORD size);


// DeviceIoControl with the file-system control code `code`; `returned` gets the bytes written to
// `out`.
std::error_code file_system_control(HANDLE file, DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                                    DWORD& returned);

// One ReadFile or WriteFile: the bytes it moved.
std::expected<DWORD, std::error_code> read_some(HANDLE file, void* buffer, DWORD size);
std::expected<DWORD, std::error_code> write_some(HANDLE file, const void* data, DWORD size);

// GetVolumeInformationByHandleW: the flags of the file system that holds the open `file`
// (FILE_SUPPORTS_REPARSE_POINTS, ...). The call asks for no particular access to the handle.
std::expected<DWORD, std::error_code> volume_information(HANDLE file);

// Writes every byte to an open file; a write that accepts nothing is an I/O error.
std::error_code write_all(HANDLE file, const char* data, std::size_t size);

// FlushFileBuffers, SetEndOfFile, SetFilePointerEx from the start, GetFileSizeEx.
std::error_code flush(HANDLE file);
std::error_code set_end_of_file(HANDLE file);
std::error_code set_position(HANDLE file, LONGLONG offset);
std::expected<std::uint64_t, std::error_code> file_size(HANDLE file);

// LockFileEx of `low` + 2^32 `high` bytes from the offset in `at`, as `flags` ask.
std::error_code lock_range(HANDLE file, DWORD flags, DWORD low, DWORD high, OVERLAPPED& at);

// GetFileType.
DWORD file_type(HANDLE file);

// The bytes waiting in the pipe `pipe` to be read, without reading them (PeekNamedPipe).
std::expected<DWORD, std::error_code> bytes_in_pipe(HANDLE pipe);

// GetFinalPathNameByHandleW with `flags`, whatever its length.
std::expected<std::wstring, std::error_code> final_path_name(HANDLE file, DWORD flags);

// Text between UTF-8 and UTF-16; invalid sequences are replaced, never dropped silently.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The value of the environment variable `name` as the wide environment holds it; none when it is
// not set, an empty value when it is set but cannot be read.
std::optional<std::wstring> environment_value(const std::wstring& name);

}  // namespace launcher_core::platform::win32
