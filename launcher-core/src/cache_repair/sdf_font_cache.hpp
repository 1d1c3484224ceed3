// The game client's glyph cache ("SdfFontCache" in a client folder): signed-distance-field
// atlases in ".sdfc" files, plus ".tmp" leftovers of interrupted writes. Invalid atlases and
// leftovers are deleted (the client rebuilds them); nothing is ever repaired in place.
#pragma once

#include "cache_repair/shader_cache.hpp"
#include "error.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

namespace launcher_core {

inline constexpr std::uint64_t kSdfFontFileMaxBytes = 16777216;

// The table of the CRC-32 used by zlib (reflected polynomial 0xEDB88320), built once on first
// use and shared.
const std::array<std::uint32_t, 256>& crc32_table();

// CRC-32 of bytes (initial value and final XOR 0xFFFFFFFF); 0 for no bytes.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// Checks one glyph cache file: size 84 bytes to 16 MiB, the "ZGSF" header (version, header
// size, atlas size, shelf geometry, counts), the exact file size those fields give, the CRC-32
// of everything after the header, and each glyph record (flags, rectangle, unique index).
CacheFileCheck validate_sdf_font_file(const std::filesystem::path& path);

// In `client_folder`'s SdfFontCache (when that is a real folder, not a link): deletes every
// ".tmp" file (a failed deletion is ignored and the file not listed), validates every ".sdfc"
// file and deletes each one that fails, with a warning naming the path and the reason; other
// files, folders and links are left alone. Fails when the folder cannot be listed
// (`CoreError::IoPath`), an entry cannot be read (`CoreError::Io`) or an invalid file cannot
// be deleted (`CoreError::IoPath` on it).
Result<CacheFilesRepaired> repair_sdf_font_cache(const std::filesystem::path& client_folder);

}  // namespace launcher_core
