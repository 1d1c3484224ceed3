// The file moves of an apply transaction and its rollback: every move lands on the disk, with
// the folders it created, before the next step starts, so the journal always describes files
// that exist after a power loss too.
#pragma once

#include "error.hpp"
#include "fs.hpp"  // remove_tree_quietly

#include <filesystem>

namespace launcher_core {

// Moves `source` over `target` with `replace_with_retry`, first creating the target's missing
// folders durably (`CoreError::IoPath` naming the folder).
Result<void> move_durably(const std::filesystem::path& source, const std::filesystem::path& target);

// True when `path` is a regular file, links followed; false when it is anything else, absent or
// unreadable.
bool is_regular_file_at(const std::filesystem::path& path);

// True when nothing at all has the name `path` (a dangling link is something).
bool nothing_at(const std::filesystem::path& path);

}  // namespace launcher_core
