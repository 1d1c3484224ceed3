#include "fs/preserve.hpp"

#include "byte_class.hpp"

#include <string>

namespace launcher_core {

bool preserve_pattern_matches(std::string_view rel_path, std::string_view pattern) {
    auto path = ascii_lowercase(rel_path);
    auto pat = ascii_lowercase(pattern);
    if (pat.ends_with("/**")) {
        std::string_view prefix(pat.data(), pat.size() - 3);
        // With prefix "dir", "dir" and "dir/a" match, but "dirx/a" does not, because the byte
        // right after the prefix must be '/'.
        return path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
    }
    if (pat.starts_with('*')) return path.ends_with(std::string_view(pat).substr(1));
    return path == pat;
}

}  // namespace launcher_core
