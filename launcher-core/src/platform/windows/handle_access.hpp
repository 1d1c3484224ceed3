// What Windows asks of an open handle before a call may act through it: the access the handle
// must have been granted, as Microsoft documents it for each call (and for each information class
// or control code the call takes). This is the one table of it, and the check that the back end's
// thin call wrappers (win32.hpp) make against it in the builds that ask for it.
//
// Windows refuses such a call with ERROR_ACCESS_DENIED when the handle lacks the access; Wine,
// the only Windows the tests run on, checks it for few calls. A build with
// ZOKA_CHECK_HANDLE_ACCESS (the builds with tests) reads each handle's granted access
// (NtQueryObject, which Wine reports truthfully) before every wrapped call and refuses the call
// as Windows would. Every other build compiles the check away.
//
// Adding a call on a handle to the back end:
//  1. Give it a thin wrapper in win32.hpp/.cpp (one per call) whose first step is
//     `check_handle_access(handle, HandleCall::..., kind)`, and call only the wrapper. A call
//     that is new to the table gets its `HandleCall` below.
//  2. Add its row to the table in handle_access.cpp: the call, the information class or control
//     code it is made with (`kind`; 0 for a call that takes none), the access documented for it
//     (every bit of `all`, and at least one of `any` where that is set; none for a call that
//     needs nothing, which still gets its row), and where Microsoft documents it.
//  A checked build stops at the first wrapped call whose row is missing, naming the call and the
//  kind, so that no call goes unchecked.
#pragma once

#include "platform/windows/win32.hpp"

#include <cstdint>
#include <optional>
#include <system_error>

namespace launcher_core::platform::win32 {

enum class HandleCall : std::uint8_t {
    FileInformation,          // GetFileInformationByHandle
    QueryInformationByHandle, // GetFileInformationByHandleEx; kind: FILE_INFO_BY_HANDLE_CLASS
    SetInformationByHandle,   // SetFileInformationByHandle; kind: FILE_INFO_BY_HANDLE_CLASS
    SetInformationNative,     // NtSetInformationFile; kind: FILE_INFORMATION_CLASS
    FileSystemControl,        // DeviceIoControl with a file-system control code; kind: the code
    Read,                     // ReadFile
    Write,                    // WriteFile
    Flush,                    // FlushFileBuffers
    SetEndOfFile,             // SetEndOfFile
    SetPosition,              // SetFilePointerEx
    FileSize,                 // GetFileSizeEx
    Lock,                     // LockFileEx
    FileType,                 // GetFileType
    FinalPathName,            // GetFinalPathNameByHandleW
    PeekPipe,                 // PeekNamedPipe
    VolumeInformation,        // GetVolumeInformationByHandleW
};

// The access a handle needs for a call: every bit of `all`, and at least one bit of `any` when
// `any` is not empty.
struct AccessNeed {
    ACCESS_MASK all = 0;
    ACCESS_MASK any = 0;
};

// The access documented for `call` made with `kind`; none when the table has no row for it.
std::optional<AccessNeed> documented_access(HandleCall call, unsigned long kind = 0);

// Whether `granted` holds what `need` asks.
bool grants(ACCESS_MASK granted, AccessNeed need);

// Windows refuses to open an existing read-only file (FILE_ATTRIBUTE_READONLY) for writing its
// data: the open fails with ERROR_ACCESS_DENIED when the access holds FILE_WRITE_DATA or
// FILE_APPEND_DATA (File Attribute Constants: "Applications can read the file, but cannot write
// to it or delete it"; CreateFileW: a read-only file opened for writing fails). Wine lets a user
// whom the Unix side allows to write (root) open it so. `check_read_only_open`, called on every
// handle the native opens return, refuses such a handle in the checked builds as Windows would.
#ifdef ZOKA_CHECK_HANDLE_ACCESS
std::error_code check_read_only_open(HANDLE opened);
#else
inline std::error_code check_read_only_open(HANDLE) { return {}; }
#endif

#ifdef ZOKA_CHECK_HANDLE_ACCESS
inline constexpr bool kHandleAccessChecked = true;
// ERROR_ACCESS_DENIED when `handle` lacks the access documented for `call` with `kind`. A handle
// whose granted access cannot be read (an invalid one) passes: the call itself then fails as it
// does on Windows.
std::error_code check_handle_access(HANDLE handle, HandleCall call, unsigned long kind = 0);
#else
inline constexpr bool kHandleAccessChecked = false;
inline std::error_code check_handle_access(HANDLE, HandleCall, unsigned long = 0) { return {}; }
#endif

}  // namespace launcher_core::platform::win32
