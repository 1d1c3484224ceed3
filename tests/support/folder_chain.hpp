// A chain of nested folders deeper than any path may name, as someone who may write in a folder
// of the launcher can plant it: made and taken down by moves of short paths, so that neither step
// needs a long path nor a handle per level.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>

namespace launcher_test {

// Makes `top` (a new name) a folder with a chain of `levels` nested folders below it, each named
// "d" ("top/d/d/.../d"), and a file "f" in each folder of the chain, `top` included.
void plant_folder_chain(const std::filesystem::path& top, std::size_t levels);

// What was left of a chain: the folders below `top` (0 when only `top` was left, or nothing), and
// the levels whose file "f" was still there (`top` is level 0), counted from the first that had it.
struct FolderChainLeft {
    std::size_t levels = 0;
    std::size_t first_file = 0;  // the level of the first "f" left; `levels` + 1 when none
    std::size_t files = 0;
    bool operator==(const FolderChainLeft&) const = default;
};
std::ostream& operator<<(std::ostream& out, const FolderChainLeft& left);

// Removes what is left of a chain at `top`, however deep, and says what that was.
FolderChainLeft remove_folder_chain(const std::filesystem::path& top);

}  // namespace launcher_test
