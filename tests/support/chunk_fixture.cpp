/*
 * Builds chunks as a release stores them. The raw bytes are compressed with zstd at level 3 when
 * asked, and the result is described in a ChunkRef whose BLAKE3 hash comes from the raw bytes and
 * whose sizes come from the raw and stored bytes. Also makes seeded filler data.
 */
#include "support/chunk_fixture.hpp"

#include "crypto.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

namespace launcher_test {

StoredChunk make_chunk(std::string_view raw, launcher_core::ChunkCompression compression) {
    StoredChunk chunk;
    chunk.raw = std::string(raw);
    if (compression == launcher_core::ChunkCompression::zstd) {
        // The buffer is sized to ZSTD_compressBound, then shrunk to the bytes written; a
        // compression error fails the test and leaves `stored` empty.
        chunk.stored.resize(ZSTD_compressBound(raw.size()));
        const std::size_t n = ZSTD_compress(chunk.stored.data(), chunk.stored.size(), raw.data(), raw.size(), 3);
        EXPECT_EQ(ZSTD_isError(n), 0u) << ZSTD_getErrorName(n);
        chunk.stored.resize(ZSTD_isError(n) != 0 ? 0 : n);
    } else {
        chunk.stored = chunk.raw;
    }
    chunk.ref = launcher_core::ChunkRef{
        .blake3 = launcher_core::blake3_hex(raw),
        .raw_size = static_cast<std::uint32_t>(raw.size()),
        .compressed_size = static_cast<std::uint32_t>(chunk.stored.size()),
        .compression = compression,
        .offset = 0,
    };
    return chunk;
}

std::string pseudo_random_bytes(std::uint64_t seed, std::size_t size) {
    std::string out(size, '\0');
    // An xorshift generator over a seed-derived state; the +1 keeps seed 0 from starting at zero,
    // and each byte takes bits 24 to 31 of the state.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (char& c : out) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state >> 24);
    }
    return out;
}

}  // namespace launcher_test
