// Joins of checked manifest paths under a root that refuse junctions, links and other reparse
// points below the root.
#pragma once

#include "error.hpp"
#include "platform/file_info.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace launcher_core {

// Appends a checked manifest path to `root`, refusing (`CoreError::PathEscapesRoot`) when any
// existing part at or below its first segment is a junction, link or other reparse point. The
// root itself is not examined. A part whose attributes cannot be read fails closed with
// `CoreError::IoPath` naming it, unless it simply does not exist yet.
Result<std::filesystem::path> safe_join(const std::filesystem::path& root, std::string_view rel);

// A joined path and what stands there: the entry's own attributes (never a link, those are
// refused), or none when nothing is there yet.
struct JoinedEntry {
    std::filesystem::path path;
    std::optional<platform::FileInfo> info;
};

// `safe_join` for many paths under one root. A folder found to be a real folder (neither a
// link nor below a part that was missing or a file) is remembered and not examined again, so
// a pass over a tree examines each folder once and each file once. Meant for one pass over a
// tree nothing else changes meanwhile: a folder replaced by a link after it was examined is not
// seen again. One joiner per thread.
class SafeJoiner {
public:
    explicit SafeJoiner(std::filesystem::path root) : root_(std::move(root)) {}

    // As `safe_join(root, rel)`, with the same path or the same error, except that the folders
    // it remembers are not examined again.
    Result<std::filesystem::path> join(std::string_view rel);

    // As `join`, and also what stands at the path, read without following a link: the
    // attributes `join` examined anyway, so nothing is read twice.
    Result<JoinedEntry> examine(std::string_view rel);

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::filesystem::path root_;
    // Install-relative folder paths, spelled as in the release paths, known to be real folders.
    std::unordered_set<std::string, TextHash, std::equal_to<>> real_folders_;
};

}  // namespace launcher_core
