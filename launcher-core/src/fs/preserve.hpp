// Preserve patterns: the paths under the install root that an update never overwrites or deletes.
#pragma once

#include <string_view>

namespace launcher_core {

// True when the relative path is covered by the preserve pattern, ignoring ASCII case:
// "dir/**" covers dir and everything under it, "*suffix" every path ending in suffix, any other
// pattern only the equal path.
bool preserve_pattern_matches(std::string_view rel_path, std::string_view pattern);

}  // namespace launcher_core
