#include "fs/junction.hpp"

#include "byte_class.hpp"
#include "fs/path_rules.hpp"
#include "platform/fs.hpp"
#include "platform/open_folder.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace launcher_core {
namespace {

std::optional<CoreError> create_folders(const std::filesystem::path& folder) {
    if (auto error = platform::create_folders(folder)) return io_path_error(folder, error);
    return std::nullopt;
}

// True when the junction at `link` already resolves to the same folder as `target`.
bool junction_leads_to(const std::filesystem::path& link, const std::filesystem::path& target) {
    auto stored = platform::read_junction(link);
    if (!stored) return false;
    // A stored relative target counts from the link's folder, as the system follows it.
    auto stored_from_here = stored->is_absolute() ? *stored : link.parent_path() / *stored;
    // Both compared with their volume named the same way: by drive letter, or where the volume
    // has none (mounted only in a folder), by its GUID name.
    for (const auto volume : {platform::VolumeName::Dos, platform::VolumeName::Guid}) {
        auto stored_final = platform::final_path(stored_from_here, volume);
        auto target_final = platform::final_path(target, volume);
        if (!stored_final || !target_final) continue;
        return equal_ignoring_ascii_case(path_display(strip_verbatim_prefix(*stored_final)),
                                         path_display(strip_verbatim_prefix(*target_final)));
    }
    return false;
}

// None when the folder cannot be listed.
std::optional<bool> folder_is_empty(const std::filesystem::path& folder) {
    auto opened = platform::OpenFolder::open_no_follow(folder);
    if (!opened) return std::nullopt;
    auto entries = opened->entries();
    if (!entries) return std::nullopt;
    return entries->empty();
}

// How far below the removed entry `remove_tree_quietly` goes. The deepest tree the launcher
// makes is a transaction's staging folder: "files", then a file's install path, which is a
// component's mount folder and the file's path in it, each at most 1024 bytes of segments of one
// byte or more by the manifest's path rules: at most 512 folders of the mount folder and 511
// folders above the file, so 1024 levels in all. A backup folder (the install path alone) is
// shallower. Anything deeper is no tree the launcher wrote: it is left rather than walked.
constexpr std::size_t kTreeRemovalDepth = 1024;

}  // namespace

void remove_tree_quietly(const std::filesystem::path& path) {
    // Not std::filesystem::remove_all, nor a walk by paths: where a folder on the way is swapped
    // for a link between listing it and removing its entries, a path leads through the link.
    // Everything is removed by name through folders held open from the parent on.
    const auto entry = path.has_filename() ? path : path.parent_path();  // "a/b/" names "a/b"
    const auto name = entry.filename();
    if (name.empty() || name == "." || name == "..") return;
    auto parent = platform::OpenFolder::open_no_follow(entry.has_parent_path() ? entry.parent_path()
                                                                              : std::filesystem::path("."));
    if (!parent) return;
    const std::u8string text = name.u8string();
    const std::string_view entry_name(reinterpret_cast<const char*>(text.data()), text.size());
    (void)parent->remove_tree(entry_name, kTreeRemovalDepth);
}

Result<void> ensure_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    if (auto error = create_folders(target)) return fail(std::move(*error));
    auto link_folder = link.parent_path();
    if (!link_folder.empty()) {
        if (auto error = create_folders(link_folder)) return fail(std::move(*error));
    }

    // An empty plain folder at the name is turned into the junction rather than removed and made
    // again (`platform::turn_folder_into_junction`): on Windows a removed folder's name stays
    // taken while anyone still holds the folder open.
    bool folder_in_place = false;
    auto kind = platform::entry_kind(link);
    if (kind && *kind == platform::EntryKind::ReparsePoint) {
        if (junction_leads_to(link, target)) return {};
        if (auto error = platform::delete_reparse_point(link)) return fail(io_path_error(link, error));
        // Where a junction leaves a plain empty folder behind, that folder is used; where the
        // link was the whole entry there is nothing left.
        auto left = platform::entry_kind(link);
        folder_in_place = left && *left == platform::EntryKind::Directory;
    } else if (kind && *kind == platform::EntryKind::Directory) {
        auto empty = folder_is_empty(link);
        if (!empty.value_or(false)) {
            return fail(CoreError::InvalidLaunchState{
                "layout",
                fmt::format("cannot create junction at '{}': non-empty regular directory exists", path_display(link))});
        }
        folder_in_place = true;
    }
    // Nothing there, or a file: in the latter case the creation below fails and says so.

    auto resolved = platform::final_path(target);
    auto destination = strip_verbatim_prefix(resolved ? *resolved : target);
    const auto error = folder_in_place ? platform::turn_folder_into_junction(link, destination)
                                       : platform::create_junction(link, destination);
    if (error) return fail(io_path_error(link, error));
    return {};
}

}  // namespace launcher_core
