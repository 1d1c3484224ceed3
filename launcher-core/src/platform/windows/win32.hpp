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

#include <expected>
#include <filesystem>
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

// Writes every byte to an open file; a write that accepts nothing is an I/O error.
std::error_code write_all(HANDLE file, const char* data, std::size_t size);

// Text between UTF-8 and UTF-16; invalid sequences are replaced, never dropped silently.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The value of the environment variable `name` as the wide environment holds it; none when it is
// not set, an empty value when it is set but cannot be read.
std::optional<std::wstring> environment_value(const std::wstring& name);

}  // namespace launcher_core::platform::win32
