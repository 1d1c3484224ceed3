// The game client's pack index ("Index/(build id).idx", magic "ZIDX", version 1 or 2): the list
// of pack shards with their sizes and digests, and the entries that locate each asset in a
// shard. Only what verification needs is kept; the rest is checked for form and skipped.
#pragma once

#include "crypto.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core {

inline constexpr std::int32_t kMaxPackShards = 65536;
inline constexpr std::int32_t kMaxPackArchives = 65536;
inline constexpr std::int32_t kMaxPackEntries = 16777216;
inline constexpr std::int64_t kPackShardHeaderBytes = 64;

// One shard the index names.
struct PackShard {
    std::string file_name;
    std::uint8_t pack_type = 0;
    std::uint64_t byte_length = 0;  // the file's exact size
    Digest32 sha256{};
};

struct PackIndex {
    std::int32_t version = 0;
    std::uint32_t flags = 0;  // version 2 only
    std::vector<PackShard> shards;

    // The tag that the header of the shard at `position` must carry: the build id, or for a
    // version-2 index with typed tags (flags bit 1) "zpak_v2_" and the shard's pack type name.
    std::string expected_tag(std::size_t position, std::string_view build_id) const;
};

// The name of a pack type 0 to 7 ("animation" ... "ui").
std::string_view pack_type_name(std::uint8_t pack_type);

// True for 1 to 128 bytes of ASCII letters, digits, "-", "." and "_", other than "." and "..",
// and without "..": a name that stays inside its folder.
bool is_safe_pack_name(std::string_view name);

// Parses a whole index file whose build id must be `build_id`, checking every field's rule as
// it is read and that nothing follows the end marker. Returns the reason of the first failure.
std::expected<PackIndex, std::string> parse_pack_index(std::string_view bytes, std::string_view build_id);

}  // namespace launcher_core
