// File-system steps shared by the cache checks: judging entries without following links,
// listing a folder's regular files, and the texts the checks print.
#pragma once

#include "error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace launcher_core::cache_files {

// True when the path itself (not a link's target) is a plain folder.
bool is_real_folder(const std::filesystem::path& path);

// True when the path itself (not a link's target) is a regular file.
bool is_regular_file(const std::filesystem::path& path);

// The regular files directly in `folder` (links, junctions and folders left out), sorted by
// name so that deletions happen in a stable order. A folder that cannot be opened or listed
// (a link at the folder itself included) is `CoreError::IoPath` on it.
Result<std::vector<std::filesystem::path>> regular_files_in(const std::filesystem::path& folder);

// The size the file system reports for the path, following links.
std::expected<std::uint64_t, std::error_code> file_size(const std::filesystem::path& path);

// Deletes one file (never a folder) through the platform layer, so that below a held install
// root no link on the way is followed (platform/folder_guard.hpp). See `ScopedRemoveHook`
// (platform/test_hooks.hpp) for the test seam in front of it.
[[nodiscard]] std::error_code remove_file(const std::filesystem::path& path);

// The file name with its ASCII letters lower-cased (names are compared without case, as the
// game client does).
std::string lower_file_name(const std::filesystem::path& path);

// Four magic bytes read as a little-endian u32, printed as 8 lower-case hex digits:
// "ABCD" gives "44434241".
std::string magic_hex(std::string_view four_bytes);

// Little-endian integers of the cache files' headers and records; the caller has checked that
// the bytes are there.
inline std::uint32_t le32(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
inline std::uint32_t le32(std::string_view bytes, std::size_t at) {
    return le32(reinterpret_cast<const std::uint8_t*>(bytes.data() + at));
}
inline std::uint16_t le16(std::string_view bytes, std::size_t at) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

}  // namespace launcher_core::cache_files
