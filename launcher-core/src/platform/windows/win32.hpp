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

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/file_handle.hpp"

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

// What the file system records for an open file or folder.
std::expected<BY_HANDLE_FILE_INFORMATION, std::error_code> information_of(HANDLE file);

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

// Opens the entry at `at` with the native open (NtCreateFile), for synchronous use. A reparse
// point at the name itself is never followed (FILE_OPEN_REPARSE_POINT): an open gets the reparse
// point, for the caller to refuse by its attributes, and a creation (FILE_CREATE) where one
// stands fails as any existing entry does, dangling or not, so that nothing is ever created
// where it leads. `disposition` is FILE_OPEN, FILE_CREATE or FILE_OPEN_IF; `options` adds to
// the native open's options (FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE, FILE_WRITE_THROUGH,
// ...). A file that could not be created because the name is taken fails with
// ERROR_FILE_EXISTS, as CreateFileW reports it; a folder with ERROR_ALREADY_EXISTS.
std::expected<Handle, std::error_code> open_native(const NativeName& at, ACCESS_MASK access, ULONG share,
                                                   ULONG disposition, ULONG options);

// Gives the open `file` the name `to`: a move that replaces what stands there (`Rename`, the file
// opened with DELETE access), a move where nothing stands (`RenameNoReplace`, likewise), or a
// second name where nothing stands (`HardLink`). Either way the entry at `to` is replaced or
// refused as it stands, never followed; a taken name is refused with ERROR_ALREADY_EXISTS.
enum class NameChange { Rename, RenameNoReplace, HardLink };
std::error_code change_name(HANDLE file, const NativeName& to, NameChange change);

// Deletes the entry open as `file` (opened with DELETE access); it goes once the handle closes.
std::error_code delete_open_entry(HANDLE file);
// Deletes the entry open as `file` (opened with DELETE access) and closes it, so that it goes.
std::error_code delete_and_close(Handle file);
// Deletes the entry at `at` itself, never what a reparse point there leads to; `options` as for
// `open_native` say what it may be (FILE_NON_DIRECTORY_FILE: no folder; FILE_DIRECTORY_FILE: a
// folder, which the deletion refuses while it has content).
std::error_code delete_entry(const NativeName& at, ULONG options);

// Calls `each` with the name and the record of every entry of the open folder `folder` ("." and
// ".." left out), from its first entry on, through a handle of the listing's own. An entry
// removed meanwhile may be left out.
std::error_code for_each_entry(HANDLE folder,
                               const std::function<void(std::wstring_view, const FILE_ID_BOTH_DIR_INFO&)>& each);

// GetFinalPathNameByHandleW: the final path of the open `file`, its volume named as `flags` asks
// (VOLUME_NAME_DOS or VOLUME_NAME_GUID, with FILE_NAME_NORMALIZED), whatever its length.
std::expected<std::wstring, std::error_code> get_final_path_name_by_handle(HANDLE file, DWORD flags);

// GetVolumeInformationByHandleW: the flags of the file system that holds the open `file`
// (FILE_SUPPORTS_REPARSE_POINTS, ...). The call asks for no particular access to the handle.
std::expected<DWORD, std::error_code> get_volume_information_by_handle(HANDLE file);

// Writes every byte to an open file; a write that accepts nothing is an I/O error.
std::error_code write_all(HANDLE file, const char* data, std::size_t size);

// Text between UTF-8 and UTF-16; invalid sequences are replaced, never dropped silently.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The value of the environment variable `name` as the wide environment holds it; none when it is
// not set, an empty value when it is set but cannot be read.
std::optional<std::wstring> environment_value(const std::wstring& name);

}  // namespace launcher_core::platform::win32
