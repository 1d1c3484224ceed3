// Content-defined chunking: FastCDC (2020 variant) with normalisation level 1 and the standard
// gear table. Releases are cut by the publisher with exactly this algorithm, and an installed
// file's chunk can be reused only when we find the same cut points, so the cut rule is fixed
// bit for bit (the gear table, the mask table and the order of the tests).
#pragma once

#include "error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <system_error>
#include <vector>

namespace launcher_core {

// Chunk lengths in bytes.
struct ChunkSizes {
    std::uint32_t min_size = 0;
    std::uint32_t avg_size = 0;
    std::uint32_t max_size = 0;
};

// One chunk: bytes [offset, offset + length) of the input.
struct ChunkSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    bool operator==(const ChunkSpan&) const = default;
};

// Reads the next bytes of a stream into `buffer` and returns how many; 0 means the end.
using ChunkSource = std::function<std::expected<std::size_t, std::error_code>(std::span<std::uint8_t> buffer)>;

// Receives each chunk in order: its offset in the stream and its bytes, which stay valid only
// during the call. An error ends the chunking with that error.
using ChunkSink = std::function<Result<void>(std::uint64_t offset, std::span<const std::uint8_t> bytes)>;

// The largest max_size accepted (also the cap that release manifests put on chunk sizes).
inline constexpr std::uint32_t kChunkSizeCap = 16777216;

class Chunker {
public:
    // Accepts 1 <= min_size <= avg_size <= max_size <= kChunkSizeCap with an avg_size whose
    // rounded log2 lies in 6..24 (so that both normalised masks exist: avg_size >= 46).
    // Anything else: CoreError::InvalidManifest naming the sizes and the rule broken.
    static Result<Chunker> create(ChunkSizes sizes);

    const ChunkSizes& sizes() const { return sizes_; }

    // Cuts a whole buffer; an empty buffer has no chunks.
    std::vector<ChunkSpan> split(std::span<const std::uint8_t> data) const;

    // Cuts a stream read through one buffer of `buffer_size` bytes (0 picks a default; a size
    // below max_size is raised to max_size, the most that one cut looks at). The chunks, passed
    // to `sink` in order, are exactly those of `split` over the same bytes.
    // Failures: a read failure gives CoreError::InvalidManifest with the text
    // "chunker read failed: " and the system error; an error of the sink is returned unchanged.
    Result<void> split_stream(const ChunkSource& source, const ChunkSink& sink, std::size_t buffer_size = 0) const;

private:
    Chunker(ChunkSizes sizes, std::uint64_t mask_small, std::uint64_t mask_large)
        : sizes_(sizes), mask_small_(mask_small), mask_large_(mask_large) {}

    // Length of the chunk that starts at data[0] (data is not empty; all of it is available
    // up to max_size bytes, or it is the rest of the input).
    std::size_t cut(std::span<const std::uint8_t> data) const;

    ChunkSizes sizes_;
    std::uint64_t mask_small_;  // stricter mask, before avg_size
    std::uint64_t mask_large_;  // looser mask, from avg_size on
};

}  // namespace launcher_core
