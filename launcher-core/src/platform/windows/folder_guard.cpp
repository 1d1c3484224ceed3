// The folder guard on Windows: the root and each folder on the way to a path below it are opened
// once, each in the one above it (the root by its path), checked through the open handle not to
// be a link (`win32::is_link_tag`), and kept open for the rest of the run without delete sharing, so that
// nobody can rename or delete them (and so put a junction in their place) while the run lasts.
// Every call then reaches its entry by name in the held folder that holds it, never by the
// path again. The run lets go of a folder just before removing it itself.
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
    std::shared_ptr<const win32::Handle> root_handle;
    std::mutex mutex;
    // Held folders by their root-relative path, '/'-separated and lower-cased (the file system
    // ignores letter case). Shared with the calls using one, so that a folder let go of while a
    // call still works in it stays open until that call is done.
    std::map<std::wstring, std::shared_ptr<const win32::Handle>> held;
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

constexpr ACCESS_MASK kHeldAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
// Everyone may read and write in a held folder, but nobody may rename or delete it.
constexpr ULONG kHeldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool not_found(const std::error_code& error) { return error == std::errc::no_such_file_or_directory; }

// The folder `name` in the held folder `parent`, opened itself (never what a reparse point there
// leads to) to be held; created first when missing and `create_missing`.
std::expected<Handle, std::error_code> open_to_hold(const Handle& parent, const std::wstring& name,
                                                    bool create_missing) {
    const NativeName at{parent.get(), name, {}};
    auto folder = open_native(at, kHeldAccess, kHeldSharing, FILE_OPEN, 0);
    if (folder || !create_missing || !not_found(folder.error())) return folder;
    auto made = open_native(at, kHeldAccess, kHeldSharing, FILE_CREATE, FILE_DIRECTORY_FILE);
    if (made || made.error() != std::errc::file_exists) return made;
    // Made meanwhile by someone else: whatever it is, it is checked as any existing entry.
    return open_native(at, kHeldAccess, kHeldSharing, FILE_OPEN, 0);
}

}  // namespace

std::error_code hold_one(NativeGuard& guard, const std::filesystem::path& rel, bool create_missing) {
    const auto key = key_of(rel);
    if (guard.held.contains(key)) return {};
    const auto parent_rel = rel.parent_path();
    const auto parent = parent_rel.empty() ? guard.root_handle : guard.held.at(key_of(parent_rel));
    auto opened = open_to_hold(*parent, rel.filename().native(), create_missing);
    if (!opened) return opened.error();
    // A folder that carries a reparse point of another kind than a link (a cloud placeholder) is
    // held, and its entries reached, through the filter that serves them.
    auto folder = check_entry(std::move(*opened), NativeName{parent->get(), rel.filename().native(), {}}, kHeldAccess,
                              kHeldSharing, 0);
    if (!folder) return folder.error();
    if (folder->link) return folder_link_error();
    if (!(folder->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return error(ERROR_DIRECTORY);
    guard.held.emplace(key, std::make_shared<const Handle>(std::move(folder->handle)));
    return {};
}

HeldChain hold_folders_of(const std::filesystem::path& path, bool include_last, bool create_missing) {
    auto found = guarded_path(path);
    if (!found) return {true, found.error(), {}, {}};
    if (!*found) return {};
    HeldChain result{true, {}, {}, (*found)->rel};
    const auto& rel = result.rel;
    auto last = rel.end();
    if (!include_last) --last;
    NativeGuard& guard = *(*found)->native;
    std::lock_guard lock(guard.mutex);
    result.last = guard.root_handle;
    std::filesystem::path prefix;
    for (auto part = rel.begin(); part != last; ++part) {
        prefix /= *part;
        if (auto error = hold_one(guard, prefix, create_missing)) {
            result.error = error;
            result.last.reset();
            break;
        }
        result.last = guard.held.at(key_of(prefix));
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
        it = guard.held.erase(it);
    }
}

std::expected<EntryPlace, std::error_code> entry_place(const std::filesystem::path& path) {
    auto held = hold_folders_of(path, false, false);
    if (held.error) return std::unexpected(held.error);
    if (!held.below_held_root) return EntryPlace{NativeName{nullptr, nt_path(path), {}}, false};
    HANDLE folder = held.last->get();
    return EntryPlace{NativeName{folder, held.rel.filename().native(), std::move(held.last)}, true};
}

std::expected<Handle, std::error_code> open_for_writing(const EntryPlace& place, DWORD access, bool truncate) {
    // A file that carries a reparse point of another kind than a link (a compressed one) is
    // written through the filter that serves its data, which writes it as the file it is.
    auto file = open_checked(place.native, access, kShareAll, FILE_OPEN_IF, 0);
    // A file that a copy from a disc or Explorer's "Read-only" box marked read-only is still the
    // launcher's own to write: Windows refuses the open for writing until the attribute is off.
    if (!file && file.error() == error(ERROR_ACCESS_DENIED) && clear_read_only_at(place.native)) {
        file = open_checked(place.native, access, kShareAll, FILE_OPEN_IF, 0);
    }
    if (!file) return std::unexpected(file.error());
    if (file->link) {
        return std::unexpected(place.below_held_root ? folder_link_error() : error(ERROR_CANT_RESOLVE_FILENAME));
    }
    // What the plain open of a folder as a file gives.
    if (file->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(error(ERROR_ACCESS_DENIED));
    if (file->info.nNumberOfLinks > 1) return std::unexpected(std::make_error_code(std::errc::too_many_links));
    if (truncate) {
        if (auto failed = set_end_of_file(file->handle.get())) return std::unexpected(failed);
    }
    return std::move(file->handle);
}

}  // namespace win32

std::expected<bool, std::error_code> native_guard_holds_junctions(const NativeGuard& guard) {
    // A junction is a reparse point: a file system that keeps none (FAT32, exFAT) cannot hold one.
    auto flags = win32::volume_information(guard.root_handle->get());
    if (!flags) return std::unexpected(flags.error());
    return (*flags & FILE_SUPPORTS_REPARSE_POINTS) != 0;
}

std::expected<std::shared_ptr<NativeGuard>, std::error_code> open_native_guard(const std::filesystem::path& root) {
    auto guard = std::make_shared<NativeGuard>();
    guard->root = root;
    // The root is where the path leads, a junction on the way followed.
    win32::Handle held(::CreateFileW(win32::native_path(root).c_str(),
                                     FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!held.valid()) return std::unexpected(win32::last_error());
    guard->root_handle = std::make_shared<const win32::Handle>(std::move(held));
    return guard;
}

}  // namespace launcher_core::platform
