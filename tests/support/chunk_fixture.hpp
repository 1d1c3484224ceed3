// Chunks as a release publishes them: raw bytes, their reference and the stored (served) form.
#pragma once

#include "records/file_entry.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher_test {

struct StoredChunk {
    launcher_core::ChunkRef ref;  // offset 0; set it where the chunk sits in a file
    std::string raw;
    std::string stored;  // the bytes of the chunk file and of the mirror's reply
};

// `raw` stored with `compression` (zstd at level 3, or as it is).
StoredChunk make_chunk(std::string_view raw,
                       launcher_core::ChunkCompression compression = launcher_core::ChunkCompression::zstd);

// `size` bytes of a deterministic pseudo-random sequence of `seed` (incompressible, and
// different for different seeds).
std::string pseudo_random_bytes(std::uint64_t seed, std::size_t size);

}  // namespace launcher_test
