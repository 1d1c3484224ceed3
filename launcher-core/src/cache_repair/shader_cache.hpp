// The game client's compiled-shader cache ("ShaderCache" in a client folder): the shader pack
// "v3_cache.pack" and the warm-up list "warmup.list". Files that fail their format check are
// deleted (the client rebuilds them); nothing is ever repaired in place.
#pragma once

#include "error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace launcher_core {

// Ok, or the reason a cache file is not sound.
using CacheFileCheck = std::expected<void, std::string>;

// What one cache pass did: the files it deleted, in order, and how many files it validated.
struct CacheFilesRepaired {
    std::vector<std::filesystem::path> removed;
    std::uint64_t checked = 0;
};

inline constexpr std::uint64_t kShaderPackMaxBytes = 536870912;
inline constexpr std::uint64_t kWarmupListMaxBytes = 16777216;

// Checks a shader pack: size 16 to 512 MiB, header "ZSCP" version 3, then records up to the end
// of the file, each "ZSCR" with a stage 0 to 3 and a "DXBC" payload of 4 to 16 MiB whose
// FNV-1a 32-bit value matches. Reads the file through a 64 KiB buffer, never whole.
CacheFileCheck validate_shader_pack(const std::filesystem::path& path);

// Checks a warm-up list: at most 16 MiB, no NUL byte, and every line that is not empty or a
// "#" comment has at least 5 tab-separated columns, the fifth "0" or "1".
CacheFileCheck validate_warmup_list(const std::filesystem::path& path);

// Validates the shader pack and then the warm-up list of `client_folder`'s ShaderCache (when
// that is a real folder, not a link) and deletes each one that fails, with a warning naming the
// path and the reason. Fails only when an invalid file cannot be deleted
// (`CoreError::IoPath` on it).
Result<CacheFilesRepaired> repair_shader_cache(const std::filesystem::path& client_folder);

}  // namespace launcher_core
