// The folder guard on Windows: the root and each folder on the way to a path below it are opened
// once, checked through the open handle not to be a reparse point, and kept open for the rest of
// the run without delete sharing, so that nobody can rename or delete them (and so put a junction
// in their place) while the run lasts. The run lets go of a folder just before removing it itself.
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
    // The root itself, held like every folder below it: nobody may rename or delete it meanwhile.
    HANDLE root_handle = INVALID_HANDLE_VALUE;
    std::mutex mutex;
    // Held folders by their root-relative path, '/'-separated and lower-cased (the file system
    // ignores letter case).
    std::map<std::wstring, HANDLE> held;

    ~NativeGuard() {
        for (const auto& [key, handle] : held) ::CloseHandle(handle);
        if (root_handle != INVALID_HANDLE_VALUE) ::CloseHandle(root_handle);
    }
};

bool same_component_name(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto& x = a.native();
    const auto& y = b.native();
    return x.size() == y.size() &&
           ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
               CSTR_EQUAL;
}

std::filesystem::path without_verbatim_prefix(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (text.starts_with(LR"(\\?\UNC\)")) return std::filesystem::path(LR"(\\)" + text.substr(8));
    if (text.starts_with(LR"(\\?\)")) return std::filesystem::path(text.substr(4));
    return path;
}

namespace win32 {
namespace {

std::wstring key_of(const std::filesystem::path& rel) {
    std::wstring key = rel.generic_wstring();
    for (auto& c : key) c = static_cast<wchar_t>(std::towlower(c));
    return key;
}

// Opens the folder itself (never what a reparse point there leads to), with an access that takes
// part in sharing checks, and without delete sharing: nobody may rename or delete it meanwhile.
HANDLE open_held(const std::filesystem::path& path, DWORD reparse_flag = FILE_FLAG_OPEN_REPARSE_POINT) {
    return ::CreateFileW(native_path(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | reparse_flag, nullptr);
}

bool not_found(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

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

HeldChain hold_folders_of(const std::filesystem::path& path, bool include_last, bool create_missing) {
    auto found = guarded_path(path);
    if (!found) return {true, found.error()};
    if (!*found) return {};
    HeldChain result{true, {}};
    const auto& rel = (*found)->rel;
    auto last = rel.end();
    if (!include_last) --last;
    NativeGuard& guard = *(*found)->native;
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
    if (!found || !*found) return;
    NativeGuard& guard = *(*found)->native;
    const auto key = key_of((*found)->rel);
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

std::expected<HANDLE, std::error_code> open_for_writing(const std::filesystem::path& path, DWORD access, bool truncate,
                                                        bool no_reparse) {
    HANDLE file = ::CreateFileW(native_path(path).c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | (no_reparse ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    BY_HANDLE_FILE_INFORMATION info{};
    std::error_code failure;
    if (!::GetFileInformationByHandle(file, &info)) {
        failure = last_error();
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        failure = folder_link_error();
    } else if (info.nNumberOfLinks > 1) {
        failure = std::make_error_code(std::errc::too_many_links);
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

std::expected<std::shared_ptr<NativeGuard>, std::error_code> open_native_guard(const std::filesystem::path& root) {
    auto guard = std::make_shared<NativeGuard>();
    guard->root = root;
    // The root is where the path leads, a junction on the way followed.
    guard->root_handle = win32::open_held(root, 0);
    if (guard->root_handle == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    return guard;
}

}  // namespace launcher_core::platform
