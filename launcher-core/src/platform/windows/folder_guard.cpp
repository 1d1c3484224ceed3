// The folder guard on Windows: each folder on the way to a guarded path is opened once, checked
// through the open handle not to be a reparse point, and kept open for the rest of the run
// without delete sharing, so that nobody can rename or delete it (and so put a junction in its
// place) while the run lasts. The run lets go of a folder just before removing it itself.
#include "platform/folder_guard.hpp"
#include "platform/windows/guarded.hpp"
#include "platform/windows/win32.hpp"

#include <cwctype>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace launcher_core::platform {

struct NativeGuard {
    std::filesystem::path root;
    std::mutex mutex;
    // Held folders by their root-relative path, '/'-separated and lower-cased (the file system
    // ignores letter case).
    std::map<std::wstring, HANDLE> held;

    ~NativeGuard() {
        for (const auto& [key, handle] : held) ::CloseHandle(handle);
    }
};

namespace win32 {
namespace {

std::wstring key_of(const std::filesystem::path& rel) {
    std::wstring key = rel.generic_wstring();
    for (auto& c : key) c = static_cast<wchar_t>(std::towlower(c));
    return key;
}

// Opens the folder itself (never what a reparse point there leads to), with an access that takes
// part in sharing checks, and without delete sharing: nobody may rename or delete it meanwhile.
HANDLE open_held(const std::filesystem::path& path) {
    return ::CreateFileW(native_path(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool not_found(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

// Holds one folder of the chain; `create_missing` creates it first when it is not there.
std::error_code hold_one(NativeGuard& guard, const std::filesystem::path& rel, bool create_missing) {
    const auto key = key_of(rel);
    if (guard.held.contains(key)) return {};
    const auto path = guard.root / rel;
    HANDLE folder = open_held(path);
    if (folder == INVALID_HANDLE_VALUE && create_missing && not_found(::GetLastError())) {
        if (!::CreateDirectoryW(native_path(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return last_error();
        }
        folder = open_held(path);
    }
    if (folder == INVALID_HANDLE_VALUE) return last_error();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder, &info)) {
        const auto error = last_error();
        ::CloseHandle(folder);
        return error;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        ::CloseHandle(folder);
        return folder_link_error();
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(folder);
        return error(ERROR_DIRECTORY);
    }
    guard.held.emplace(key, folder);
    return {};
}

Guarded hold_folders_of(const std::filesystem::path& path, bool include_last, bool create_missing) {
    auto found = guarded_path(path);
    if (!found) return {};
    Guarded result{true, {}};
    const auto& rel = found->rel;
    auto last = rel.end();
    if (!include_last) --last;
    NativeGuard& guard = *found->native;
    std::lock_guard lock(guard.mutex);
    std::filesystem::path prefix;
    for (auto part = rel.begin(); part != last; ++part) {
        prefix /= *part;
        if (auto error = hold_one(guard, prefix, create_missing)) {
            result.error = error;
            break;
        }
    }
    return result;
}

void release_folders_below(const std::filesystem::path& path) {
    auto found = guarded_path(path);
    if (!found) return;
    NativeGuard& guard = *found->native;
    const auto key = key_of(found->rel);
    std::lock_guard lock(guard.mutex);
    // Every key that starts with `key` sorts right after it.
    for (auto it = guard.held.lower_bound(key); it != guard.held.end() && it->first.starts_with(key);) {
        if (it->first.size() > key.size() && it->first[key.size()] != L'/') {
            ++it;
            continue;
        }
        ::CloseHandle(it->second);
        it = guard.held.erase(it);
    }
}

std::expected<HANDLE, std::error_code> open_no_reparse(const std::filesystem::path& path, DWORD access, bool truncate) {
    HANDLE file = ::CreateFileW(native_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    BY_HANDLE_FILE_INFORMATION info{};
    std::error_code failure;
    if (!::GetFileInformationByHandle(file, &info)) {
        failure = last_error();
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        failure = folder_link_error();
    } else if (truncate && !::SetEndOfFile(file)) {
        failure = last_error();
    }
    if (failure) {
        ::CloseHandle(file);
        return std::unexpected(failure);
    }
    return file;
}

}  // namespace win32

std::expected<std::shared_ptr<NativeGuard>, std::error_code> open_native_guard(
    const std::filesystem::path& root, const std::vector<std::filesystem::path>& folders) {
    auto guard = std::make_shared<NativeGuard>();
    guard->root = root;
    // The launcher's folders that exist already are held at once; the others once a call
    // creates or uses them. One that is a reparse point already ends the run here.
    std::lock_guard lock(guard->mutex);
    for (const auto& folder : folders) {
        const auto error = win32::hold_one(*guard, folder, false);
        if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(error);
    }
    return guard;
}

}  // namespace launcher_core::platform
