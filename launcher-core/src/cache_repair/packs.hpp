// Verification and pruning of the game client's pack folders: a folder P with the pointer
// P/Index/current.txt, the index it names in P/Index, the shards in P/Packs and the client's
// own list of verified packs, P/Index/pack-verified.tsv.
//
// Everything in a folder is verified before anything in it is deleted, so a folder with a bad
// pointer, index or shard is left exactly as it was. Shards and indexes are never rewritten;
// only the verified-pack list is, atomically. A pack folder, Packs or Index folder reached
// through a link is verified but nothing in it is deleted or rewritten.
#pragma once

#include "error.hpp"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace launcher_core {

// The pack part of a cache repair report.
struct PackRepairPart {
    std::vector<std::filesystem::path> packs_removed;  // stray ".pak" and ".idx" files, in deletion order
    std::uint64_t pack_indexes_verified = 0;
    std::uint64_t pack_shards_verified = 0;
    std::uint64_t pack_list_lines_dropped = 0;
};

// Lower-cased file names of the ".pak" files that this run rewrote; the client must verify
// those again, so they are dropped from its verified-pack list.
using RewrittenPackNames = std::set<std::string>;

// Verifies the pointer, the index and every shard of `folder` (nothing to do without
// Index/current.txt), then deletes the ".pak" files in Packs and the ".idx" files in Index that
// the current index does not name, and drops from pack-verified.tsv every line naming a pack
// that is not verified or was rewritten. Adds to `report`. Format failures are
// `CoreError::InvalidManifest` naming the file and the reason; file failures `CoreError::IoPath`
// (`CoreError::Io` for an entry while listing a folder).
Result<void> verify_and_prune_packs(const std::filesystem::path& folder, const RewrittenPackNames& rewritten,
                                    PackRepairPart& report);

// `verify_and_prune_packs` on `folder`, then on its Skin3D sub-folder when that holds a pointer.
Result<PackRepairPart> repair_packs_in_dir(const std::filesystem::path& folder, const RewrittenPackNames& rewritten);

}  // namespace launcher_core
