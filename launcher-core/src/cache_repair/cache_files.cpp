#include "cache_repair/cache_files.hpp"

#include "byte_class.hpp"
#include "platform/file_info.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/test_hooks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace launcher_core::cache_files {

namespace {

enum class Entry { Link, Folder, File, Other };

// What the entry at `path` is itself. The link test goes through the platform layer: the
// standard library's symlink_status follows junctions on Windows, where they are the usual
// linked folder.
std::expected<Entry, std::error_code> entry_at(const std::filesystem::path& path) {
    const auto kind = platform::entry_kind(path);
    if (!kind) return std::unexpected(kind.error());
    switch (*kind) {
        case platform::EntryKind::ReparsePoint: return Entry::Link;
        case platform::EntryKind::Directory: return Entry::Folder;
        case platform::EntryKind::File: return Entry::File;
        case platform::EntryKind::Other: break;
    }
    return Entry::Other;
}

}  // namespace

// A path that is missing or cannot be read is neither a folder nor a file.
bool is_real_folder(const std::filesystem::path& path) { return entry_at(path).value_or(Entry::Other) == Entry::Folder; }

bool is_regular_file(const std::filesystem::path& path) { return entry_at(path).value_or(Entry::Other) == Entry::File; }

Result<std::vector<std::filesystem::path>> regular_files_in(const std::filesystem::path& folder) {
    const auto opened = platform::FileFolder::open(folder);
    if (!opened) return fail(io_path_error(folder, opened.error()));
    const auto names = opened->file_names();
    if (!names) return fail(io_path_error(folder, names.error()));
    std::vector<std::filesystem::path> files;
    files.reserve(names->size());
    for (const auto& name : *names) files.push_back(folder / name);
    std::ranges::sort(files);
    return files;
}

std::expected<std::uint64_t, std::error_code> file_size(const std::filesystem::path& path) {
    const auto info = platform::file_info(path);
    if (!info) return std::unexpected(info.error());
    if (info->is_directory) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    return info->size;
}

HookSlot<RemoveHook>& remove_hook_slot() {
    static HookSlot<RemoveHook> slot;
    return slot;
}

std::error_code remove_file(const std::filesystem::path& path) {
    if (auto hook = remove_hook_slot().get()) {
        if (auto injected = hook(path)) return injected;
    }
    return platform::remove_file(path);
}

std::string lower_file_name(const std::filesystem::path& path) { return ascii_lowercase(platform::path_text(path.filename())); }

std::string magic_hex(std::string_view four_bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < four_bytes.size(); ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(four_bytes[i])) << (8 * i);
    }
    return fmt::format("{:08x}", value);
}

}  // namespace launcher_core::cache_files
