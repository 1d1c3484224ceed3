// The repair of the game client's own caches at the end of a repair run: the pack folders of
// the data components (index and shards verified byte for byte, strays deleted, the client's
// verified-pack list pruned) and the shader and glyph caches of the client components.
// Synchronous and blocking; it only verifies and deletes, never rewrites a cache file.
#pragma once

#include "error.hpp"
#include "records/installed_state.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace launcher_core {

// What a cache repair did. The update task does not read it; it serves logs and tests.
struct CacheRepairReport {
    std::vector<std::filesystem::path> shader_removed;
    std::uint64_t shader_checked = 0;
    std::vector<std::filesystem::path> glyph_removed;
    std::uint64_t glyph_checked = 0;
    std::vector<std::filesystem::path> packs_removed;  // in deletion order
    std::uint64_t pack_indexes_verified = 0;
    std::uint64_t pack_shards_verified = 0;
    std::uint64_t pack_list_lines_dropped = 0;
};

// Repairs the caches of `components` (names looked up in `active.manifest`; unknown names are
// skipped), in the given order, each folder at most once:
// - a data component (no launch descriptor) whose folder holds Index/current.txt: its packs;
// - a client component: its shader cache, then its glyph cache, then the packs of its
//   `data_mount_component` when the manifest holds that component (pointer or not).
// `written_files` are the release-relative paths of the files this run wrote; the ".pak" files
// among them are dropped from the client's verified-pack lists. The first error ends the repair
// and is returned unchanged; folders repaired before it keep their changes.
Result<CacheRepairReport> repair_player_caches(const std::filesystem::path& install_root, const ActiveState& active,
                                               std::span<const std::string> components,
                                               std::span<const std::string> written_files);

}  // namespace launcher_core
