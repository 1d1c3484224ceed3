#include "fs/safe_join.hpp"

#include "fs/path_rules.hpp"
#include "platform/fs.hpp"

#include <utility>

namespace launcher_core {
namespace {

// "Does not exist": also a folder missing under a part that is a file, which is a plain
// file-not-found on Windows.
bool is_not_found(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// What stands at one part of a join, read without following a link: none when it is not there
// yet; a link refuses the whole join (`rel`).
Result<std::optional<platform::FileInfo>> examine_part(const std::filesystem::path& part, std::string_view rel) {
    auto info = platform::entry_info(part);
    if (!info) {
        // Only a part that is not there yet is safe to pass; one that cannot be examined might
        // be a link, so the join fails closed.
        if (is_not_found(info.error())) return std::optional<platform::FileInfo>();
        return fail(io_path_error(part, info.error()));
    }
    if (info->is_reparse_point) return fail(CoreError::PathEscapesRoot{std::string(rel)});
    return std::optional(*info);
}

}  // namespace

Result<std::filesystem::path> safe_join(const std::filesystem::path& root, std::string_view rel) {
    return SafeJoiner(root).join(rel);
}

Result<std::filesystem::path> SafeJoiner::join(std::string_view rel) {
    auto entry = examine(rel);
    if (!entry) return fail(std::move(entry.error()));
    return std::move(entry->path);
}

Result<JoinedEntry> SafeJoiner::examine(std::string_view rel) {
    auto relative = validate_manifest_path(rel);
    if (!relative) return fail(std::move(relative.error()));

    // A known parent folder vouches for every part above the last: it was remembered only after
    // each of them had been found to be a real folder.
    const std::size_t last_slash = rel.rfind('/');
    if (last_slash != std::string_view::npos && real_folders_.contains(rel.substr(0, last_slash))) {
        auto joined = root_ / *relative;
        auto last = examine_part(joined, rel);
        if (!last) return fail(std::move(last.error()));
        return JoinedEntry{std::move(joined), *last};
    }

    auto joined = root_;
    std::optional<platform::FileInfo> last;
    bool real_so_far = true;  // every part so far is a real folder
    std::size_t segment_start = 0;
    for (const auto& segment : *relative) {
        // The checked path has one part per '/'-separated segment of `rel`.
        const std::size_t segment_end = rel.find('/', segment_start);
        segment_start = segment_end + 1;
        joined /= segment;
        auto part = examine_part(joined, rel);
        if (!part) return fail(std::move(part.error()));
        if (segment_end == std::string_view::npos) {
            last = *part;
        } else if (real_so_far && *part && (*part)->is_directory) {
            real_folders_.emplace(rel.substr(0, segment_end));
        } else {
            real_so_far = false;
        }
    }
    return JoinedEntry{std::move(joined), last};
}

}  // namespace launcher_core
