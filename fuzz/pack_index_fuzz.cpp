// Arbitrary bytes into the pack index parser. Nothing may crash, hang, read out of bounds or
// trip a sanitizer; a parsed index must name only safe shard files and keep every entry's
// extent inside its shard (checked by the parser itself).
#include "cache_repair/pack_index.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace launcher_core;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto index = parse_pack_index(bytes, "build-1");
    if (!index) return 0;
    for (std::size_t position = 0; position < index->shards.size(); ++position) {
        const auto& shard = index->shards[position];
        if (!is_safe_pack_name(shard.file_name) || shard.byte_length < 64) {
            std::fprintf(stderr, "pack_index_fuzz: accepted an unsafe shard record\n");
            std::abort();
        }
        (void)index->expected_tag(position, "build-1");
    }
    return 0;
}
