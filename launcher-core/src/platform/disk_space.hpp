// Free-space figures of a volume and the existence test that picks which folder to measure.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace launcher_core::platform {

// True when the path's metadata can be read, following links.
bool metadata_readable(const std::filesystem::path& path);

// Bytes that the calling user may still write on the volume holding `path` (quota and
// reserved blocks taken into account, not the volume's total free bytes).
std::expected<std::uint64_t, std::error_code> user_free_bytes(const std::filesystem::path& path);

}  // namespace launcher_core::platform
