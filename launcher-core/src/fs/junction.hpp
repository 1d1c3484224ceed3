// Junctions (directory links) and the removal of trees that may hold them: a link is always
// one entry, never followed.
#pragma once

#include "error.hpp"

#include <filesystem>

namespace launcher_core {

// Removes `path` with everything below it; failures are ignored. A link or junction, at `path` or
// below it, is removed as one entry and never followed, also when a folder is swapped for one
// during the removal. Its parent folder is held open without following a link there (none at
// the parent itself: nothing is removed then). The removal goes 1024 levels below `path`, as deep
// as the launcher's own staging and backup trees can go: a folder deeper than that stays, with
// the folders on the way to it (`platform::OpenFolder::remove_tree`).
void remove_tree_quietly(const std::filesystem::path& path);

// Makes `link` a directory junction to `target`, creating both folders' ancestors (and the
// target) as needed. A junction already pointing there is left untouched; another junction or
// an empty folder is replaced. A folder with content is refused with
// `CoreError::InvalidLaunchState` and left as it is; other failures are `CoreError::IoPath`.
Result<void> ensure_junction(const std::filesystem::path& link, const std::filesystem::path& target);

}  // namespace launcher_core
