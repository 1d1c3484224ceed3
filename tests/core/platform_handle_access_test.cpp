// The Windows back end's calls on an open handle refuse a handle that lacks the access Windows
// asks for the call, with the error Windows gives, and leave everything as it was; a handle with
// that access passes. Wine, where these tests run, checks the access of few of these calls itself.
#ifdef _WIN32

#include "platform/windows/handle_access.hpp"
#include "platform/windows/win32.hpp"

#include "support/folder_swap.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <winioctl.h>

#include <array>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace launcher_core::platform::win32 {
namespace {

namespace fs = std::filesystem;
using launcher_test::TempDir;
using launcher_test::tree_snapshot;
using launcher_test::write_file;

// A second handle to what `full` has open, with exactly `access` and SYNCHRONIZE (which every
// handle of the back end has).
Handle narrowed(const Handle& full, ACCESS_MASK access) {
    HANDLE out = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), full.get(), ::GetCurrentProcess(), &out, access | SYNCHRONIZE, FALSE,
                           0)) {
        ADD_FAILURE() << last_error().message();
        return Handle(INVALID_HANDLE_VALUE);
    }
    return Handle(out);
}

// A mount point's reparse data leading to `target`, as the junction calls write it.
std::vector<std::byte> mount_point_data(const std::wstring& target) {
    const std::wstring substitute = L"\\??\\" + target;
    const std::size_t names = (substitute.size() + 1 + target.size() + 1) * sizeof(wchar_t);
    std::vector<std::byte> data(16 + names);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const WORD header[6] = {static_cast<WORD>(8 + names), 0, 0, static_cast<WORD>(substitute.size() * sizeof(wchar_t)),
                            static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t)),
                            static_cast<WORD>(target.size() * sizeof(wchar_t))};
    std::memcpy(data.data(), &tag, sizeof tag);
    std::memcpy(data.data() + 4, header, sizeof header);
    std::memcpy(data.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(data.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), target.c_str(),
                (target.size() + 1) * sizeof(wchar_t));
    return data;
}

enum class On { File, Folder, PipeReadEnd };

struct CallCase {
    const char* name;
    On on;
    // A handle with all but what the call needs (none for a call that needs nothing), and one
    // with what it needs and no more.
    std::optional<ACCESS_MASK> without;
    ACCESS_MASK with;
    std::function<std::error_code(HANDLE, const fs::path& dir)> call;
    // Whether the call itself succeeds under Wine once the check lets it through (Wine makes no
    // reparse point, and reads none from a plain file).
    bool succeeds = true;
};

std::error_code ok_if(bool done) { return done ? std::error_code() : error(ERROR_GEN_FAILURE); }

template <typename T>
std::error_code error_of(const std::expected<T, std::error_code>& result) {
    return result ? std::error_code() : result.error();
}

TEST(HandleAccess, EachCallRefusesAHandleWithoutTheAccessWindowsAsksForIt) {
    if (!kHandleAccessChecked) GTEST_SKIP() << "this build does not check the access of calls on a handle";
    constexpr ACCESS_MASK kEverySpecificRight = 0x1FF | DELETE;  // the file rights and DELETE
    const auto but = [](ACCESS_MASK needed) { return kEverySpecificRight & ~needed; };
    const std::vector<CallCase> cases = {
        {"GetFileInformationByHandle", On::File, but(FILE_READ_ATTRIBUTES), FILE_READ_ATTRIBUTES,
         [](HANDLE h, const fs::path&) { return error_of(information_of(h)); }},
        {"GetFileSizeEx", On::File, but(FILE_READ_ATTRIBUTES), FILE_READ_ATTRIBUTES,
         [](HANDLE h, const fs::path&) { return error_of(file_size(h)); }},
        {"listing (GetFileInformationByHandleEx)", On::Folder, but(FILE_LIST_DIRECTORY), FILE_LIST_DIRECTORY,
         [](HANDLE h, const fs::path&) {
             alignas(8) std::array<std::byte, 4096> buffer{};
             return query_information(h, FileIdBothDirectoryRestartInfo, buffer.data(), buffer.size());
         }},
        {"ReadFile", On::File, but(FILE_READ_DATA), FILE_READ_DATA,
         [](HANDLE h, const fs::path&) {
             char byte = 0;
             return error_of(read_some(h, &byte, 1));
         }},
        {"WriteFile", On::File, but(FILE_WRITE_DATA | FILE_APPEND_DATA), FILE_WRITE_DATA,
         [](HANDLE h, const fs::path&) { return write_all(h, "x", 1); }},
        {"WriteFile, appending", On::File, but(FILE_WRITE_DATA | FILE_APPEND_DATA), FILE_APPEND_DATA,
         [](HANDLE h, const fs::path&) { return write_all(h, "x", 1); }},
        {"FlushFileBuffers", On::File, but(FILE_WRITE_DATA | FILE_APPEND_DATA), FILE_WRITE_DATA,
         [](HANDLE h, const fs::path&) { return flush(h); }},
        {"SetEndOfFile", On::File, but(FILE_WRITE_DATA), FILE_WRITE_DATA,
         [](HANDLE h, const fs::path&) { return set_end_of_file(h); }},
        {"SetFilePointerEx", On::File, but(FILE_READ_DATA | FILE_WRITE_DATA), FILE_READ_DATA,
         [](HANDLE h, const fs::path&) { return set_position(h, 1); }},
        {"LockFileEx", On::File, but(FILE_READ_DATA | FILE_WRITE_DATA), FILE_WRITE_DATA,
         [](HANDLE h, const fs::path&) {
             OVERLAPPED at{};
             return lock_range(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 1, 0, at);
         }},
        {"delete mark (FileDispositionInfo)", On::File, but(DELETE), DELETE,
         [](HANDLE h, const fs::path&) { return delete_open_entry(h); }},
        {"rename (FileRenameInformation)", On::File, but(DELETE), DELETE,
         [](HANDLE h, const fs::path& dir) {
             return change_name(h, NativeName{nullptr, nt_path(dir / "renamed"), {}}, NameChange::Rename);
         }},
        {"hard link (FileLinkInformation)", On::File, std::nullopt, 0,
         [](HANDLE h, const fs::path& dir) {
             return change_name(h, NativeName{nullptr, nt_path(dir / "second name"), {}}, NameChange::HardLink);
         }},
        {"FSCTL_GET_REPARSE_POINT", On::File, std::nullopt, 0,
         [](HANDLE h, const fs::path&) {
             std::array<std::byte, 1024> buffer{};
             DWORD returned = 0;
             return file_system_control(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), buffer.size(), returned);
         },
         false},
        {"FSCTL_SET_REPARSE_POINT", On::Folder, but(FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES), FILE_WRITE_ATTRIBUTES,
         [](HANDLE h, const fs::path& dir) {
             const auto data = mount_point_data(full_path(dir).substr(4));
             DWORD returned = 0;
             return file_system_control(h, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                        nullptr, 0, returned);
         },
         false},
        {"FSCTL_DELETE_REPARSE_POINT", On::Folder, but(FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES), FILE_WRITE_DATA,
         [](HANDLE h, const fs::path&) {
             std::array<std::byte, 8> request{};
             const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
             std::memcpy(request.data(), &tag, sizeof tag);
             DWORD returned = 0;
             return file_system_control(h, FSCTL_DELETE_REPARSE_POINT, request.data(), request.size(), nullptr, 0,
                                        returned);
         },
         false},
        {"GetFileType", On::File, std::nullopt, 0,
         [](HANDLE h, const fs::path&) { return ok_if(file_type(h) == FILE_TYPE_DISK); }},
        {"PeekNamedPipe", On::PipeReadEnd, FILE_READ_ATTRIBUTES, FILE_READ_DATA,
         [](HANDLE h, const fs::path&) { return error_of(bytes_in_pipe(h)); }},
        {"GetFinalPathNameByHandleW", On::File, std::nullopt, 0,
         [](HANDLE h, const fs::path&) {
             return error_of(final_path_name(h, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS));
         }},
    };
    const std::error_code access_denied = error(ERROR_ACCESS_DENIED);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        for (const bool has_access : {false, true}) {
            if (!has_access && !row.without) continue;
            SCOPED_TRACE(has_access ? "with the access" : "without it");
            TempDir dir;
            const fs::path entry = dir / "entry";
            if (row.on == On::Folder) {
                fs::create_directory(entry);
            } else {
                write_file(entry, "bytes");
            }
            const auto before = tree_snapshot(dir.path());
            std::error_code result;
            {
                HANDLE pipe_read = nullptr;
                HANDLE pipe_write = nullptr;
                std::optional<Handle> pipe_writer;
                if (row.on == On::PipeReadEnd) {
                    ASSERT_TRUE(::CreatePipe(&pipe_read, &pipe_write, nullptr, 0));
                    pipe_writer.emplace(pipe_write);
                }
                const Handle full(row.on == On::PipeReadEnd
                                      ? pipe_read
                                      : ::CreateFileW(entry.c_str(), kEverySpecificRight | SYNCHRONIZE, kShareAll,
                                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
                ASSERT_TRUE(full.valid()) << last_error().message();
                const Handle handle = narrowed(full, has_access ? row.with : *row.without);
                ASSERT_TRUE(handle.valid());
                result = row.call(handle.get(), dir.path());
            }
            if (!has_access) {
                EXPECT_EQ(result, access_denied) << result.message();
                EXPECT_EQ(tree_snapshot(dir.path()), before) << "the refused call changed something";
            } else if (row.succeeds) {
                EXPECT_FALSE(result) << result.message();
            } else {
                EXPECT_NE(result, access_denied);
            }
        }
    }
}

}  // namespace
}  // namespace launcher_core::platform::win32

#endif
