#include "platform/windows/handle_access.hpp"

#include <winioctl.h>

#include <cstdio>
#include <cstdlib>

namespace launcher_core::platform::win32 {
namespace {

struct Rule {
    HandleCall call;
    unsigned long kind;
    AccessNeed need;
};

constexpr AccessNeed kNothing{};
constexpr AccessNeed all_of(ACCESS_MASK access) { return AccessNeed{access, 0}; }
constexpr AccessNeed one_of(ACCESS_MASK access) { return AccessNeed{0, access}; }

// The access Microsoft documents for each call the back end makes on a handle. A Win32 call
// documented as needing GENERIC_READ or GENERIC_WRITE is taken to need the data right that the
// generic right grants on a file (FILE_READ_DATA; FILE_WRITE_DATA, or FILE_APPEND_DATA where the
// file protocol documents appending as enough), not every right the generic right stands for.
constexpr Rule kRules[] = {
    // BY_HANDLE_FILE_INFORMATION carries the attributes and times: the basic information, which
    // ZwQueryInformationFile gives only to a handle opened with FILE_READ_ATTRIBUTES
    // (FileBasicInformation, and FileAllInformation, which holds it).
    {HandleCall::FileInformation, 0, all_of(FILE_READ_ATTRIBUTES)},

    // GetFileInformationByHandleEx: the classes as ZwQueryInformationFile documents them; a
    // directory listing (NtQueryDirectoryFile) is what FILE_LIST_DIRECTORY grants ("the right to
    // list the contents of the directory", File Access Rights Constants).
    {HandleCall::QueryInformationByHandle, FileBasicInfo, all_of(FILE_READ_ATTRIBUTES)},
    {HandleCall::QueryInformationByHandle, FileStandardInfo, kNothing},
    {HandleCall::QueryInformationByHandle, FileNameInfo, kNothing},
    {HandleCall::QueryInformationByHandle, FileAttributeTagInfo, all_of(FILE_READ_ATTRIBUTES)},
    {HandleCall::QueryInformationByHandle, FileIdBothDirectoryInfo, all_of(FILE_LIST_DIRECTORY)},
    {HandleCall::QueryInformationByHandle, FileIdBothDirectoryRestartInfo, all_of(FILE_LIST_DIRECTORY)},

    // SetFileInformationByHandle: the classes as ZwSetInformationFile documents them.
    {HandleCall::SetInformationByHandle, FileBasicInfo, all_of(FILE_WRITE_ATTRIBUTES)},
    {HandleCall::SetInformationByHandle, FileRenameInfo, all_of(DELETE)},
    {HandleCall::SetInformationByHandle, FileDispositionInfo, all_of(DELETE)},
    {HandleCall::SetInformationByHandle, FileEndOfFileInfo, all_of(FILE_WRITE_DATA)},

    // NtSetInformationFile (ZwSetInformationFile). A new hard link asks nothing of the handle of
    // the file it names (neither ZwSetInformationFile nor the file system algorithms for
    // FileLinkInformation name an access right).
    {HandleCall::SetInformationNative, FileRenameInformation, all_of(DELETE)},
    {HandleCall::SetInformationNative, FileLinkInformation, kNothing},
    {HandleCall::SetInformationNative, FileDispositionInformation, all_of(DELETE)},
    // FileDispositionInformationEx (64) and FileRenameInformationEx (65), which mingw's headers
    // name only for newer targets: DELETE, as their classic forms.
    {HandleCall::SetInformationNative, 64, all_of(DELETE)},
    {HandleCall::SetInformationNative, 65, all_of(DELETE)},

    // Reparse data: reading it asks nothing; setting and deleting it need the right to write the
    // file's data or its attributes (the file system algorithms for FSCTL_SET_REPARSE_POINT and
    // FSCTL_DELETE_REPARSE_POINT).
    {HandleCall::FileSystemControl, FSCTL_GET_REPARSE_POINT, kNothing},
    {HandleCall::FileSystemControl, FSCTL_SET_REPARSE_POINT, one_of(FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES)},
    {HandleCall::FileSystemControl, FSCTL_DELETE_REPARSE_POINT, one_of(FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES)},

    // ReadFile: read access. WriteFile: write access, appending included. FlushFileBuffers:
    // GENERIC_WRITE; the file protocol (a flush of an open file) asks FILE_WRITE_DATA or
    // FILE_APPEND_DATA.
    {HandleCall::Read, 0, all_of(FILE_READ_DATA)},
    {HandleCall::Write, 0, one_of(FILE_WRITE_DATA | FILE_APPEND_DATA)},
    {HandleCall::Flush, 0, one_of(FILE_WRITE_DATA | FILE_APPEND_DATA)},
    // SetEndOfFile: GENERIC_WRITE, as FileEndOfFileInformation asks FILE_WRITE_DATA.
    {HandleCall::SetEndOfFile, 0, all_of(FILE_WRITE_DATA)},
    // SetFilePointerEx and LockFileEx: GENERIC_READ or GENERIC_WRITE.
    {HandleCall::SetPosition, 0, one_of(FILE_READ_DATA | FILE_WRITE_DATA)},
    {HandleCall::Lock, 0, one_of(FILE_READ_DATA | FILE_WRITE_DATA)},
    // GetFileSizeEx: FILE_READ_ATTRIBUTES.
    {HandleCall::FileSize, 0, all_of(FILE_READ_ATTRIBUTES)},
    // GetFileType and GetFinalPathNameByHandleW ask nothing of the handle.
    {HandleCall::FileType, 0, kNothing},
    {HandleCall::FinalPathName, 0, kNothing},
    // PeekNamedPipe: GENERIC_READ.
    {HandleCall::PeekPipe, 0, all_of(FILE_READ_DATA)},
    // GetVolumeInformationByHandleW reads the file system's attributes (ZwQueryVolumeInformationFile,
    // FileFsAttributeInformation), which ask nothing of the handle.
    {HandleCall::VolumeInformation, 0, kNothing},
};

}  // namespace

std::optional<AccessNeed> documented_access(HandleCall call, unsigned long kind) {
    for (const Rule& rule : kRules) {
        if (rule.call == call && rule.kind == kind) return rule.need;
    }
    return std::nullopt;
}

bool grants(ACCESS_MASK granted, AccessNeed need) {
    return (granted & need.all) == need.all && (need.any == 0 || (granted & need.any) != 0);
}

#ifdef ZOKA_CHECK_HANDLE_ACCESS
std::error_code check_handle_access(HANDLE handle, HandleCall call, unsigned long kind) {
    const auto need = documented_access(call, kind);
    if (!need) {
        std::fprintf(stderr, "handle access: no rule for call %u with kind %lu (platform/windows/handle_access.cpp)\n",
                     static_cast<unsigned>(call), kind);
        std::abort();
    }
    if (need->all == 0 && need->any == 0) return {};
    PUBLIC_OBJECT_BASIC_INFORMATION info{};
    if (::NtQueryObject(handle, ObjectBasicInformation, &info, sizeof info, nullptr) < 0) return {};
    return grants(info.GrantedAccess, *need) ? std::error_code() : error(ERROR_ACCESS_DENIED);
}

std::error_code check_read_only_open(HANDLE opened) {
    PUBLIC_OBJECT_BASIC_INFORMATION info{};
    if (::NtQueryObject(opened, ObjectBasicInformation, &info, sizeof info, nullptr) < 0) return {};
    if (!(info.GrantedAccess & (FILE_WRITE_DATA | FILE_APPEND_DATA))) return {};
    // Read straight from the handle, which the native open always grants FILE_READ_ATTRIBUTES.
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(opened, FileBasicInfo, &basic, sizeof basic)) return {};
    const bool read_only_file =
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) && !(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    return read_only_file ? error(ERROR_ACCESS_DENIED) : std::error_code();
}
#endif

}  // namespace launcher_core::platform::win32
