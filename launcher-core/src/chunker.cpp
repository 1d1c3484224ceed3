/*
 * Implements the cut rule declared in chunker.hpp. create checks the sizes and picks two masks
 * from kMasks by the rounded log2 of avg_size. cut measures one chunk with a gear rolling
 * fingerprint, testing the mask with more bits up to avg_size and the one with fewer bits up to
 * max_size. split repeats cut over a whole buffer. split_stream keeps a refilled window and gives
 * cut the same bytes that split would.
 */
#include "chunker.hpp"

#include "chunker_gear_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace launcher_core {

namespace {

// Masks by number of bits; entries 0 to 4 are unused.
constexpr std::array<std::uint64_t, 26> kMasks = {
    0,
    0,
    0,
    0,
    0,
    0x0000000001804110,  // 5
    0x0000000001803110,  // 6
    0x0000000018035100,  // 7
    0x0000001800035300,  // 8
    0x0000019000353000,  // 9
    0x0000590003530000,  // 10
    0x0000d90003530000,  // 11
    0x0000d90103530000,  // 12
    0x0000d90303530000,  // 13
    0x0000d90313530000,  // 14
    0x0000d90f03530000,  // 15
    0x0000d90303537000,  // 16
    0x0000d90703537000,  // 17
    0x0000d90707537000,  // 18
    0x0000d91707537000,  // 19
    0x0000d91747537000,  // 20
    0x0000d91767537000,  // 21
    0x0000d93767537000,  // 22
    0x0000d93777537000,  // 23
    0x0000d93777577000,  // 24
    0x0000db3777577000,  // 25
};

// log2(value) rounded to the nearest integer, exactly: floor(log2 v) + 1 when v * v >= 2^(2b+1).
// (No integer lies on the halfway point, so there is no tie to break.)
unsigned rounded_log2(std::uint32_t value) {
    // create has already ensured avg_size >= min_size >= 1, so bit_width is at least 1 and this
    // never wraps.
    const unsigned floor_bits = static_cast<unsigned>(std::bit_width(value)) - 1;
    const std::uint64_t square = static_cast<std::uint64_t>(value) * value;
    // Example: 46 has floor_bits 5, and 46 * 46 = 2116 >= 2048, so the result is 6. For 45, 2025 <
    // 2048 gives 5. For 8192, 2^26 < 2^27 gives 13.
    return square >= (std::uint64_t{1} << (2 * floor_bits + 1)) ? floor_bits + 1 : floor_bits;
}

CoreError invalid_sizes(const ChunkSizes& sizes, std::string_view rule) {
    return CoreError::InvalidManifest{fmt::format("invalid chunk sizes (min {}, avg {}, max {}): {}", sizes.min_size,
                                                  sizes.avg_size, sizes.max_size, rule)};
}

constexpr std::size_t kDefaultStreamBuffer = std::size_t{1} << 20;

}  // namespace

Result<Chunker> Chunker::create(ChunkSizes sizes) {
    if (sizes.min_size < 1) return fail(invalid_sizes(sizes, "min_size must be at least 1"));
    if (sizes.min_size > sizes.avg_size || sizes.avg_size > sizes.max_size) {
        return fail(invalid_sizes(sizes, "expected min_size <= avg_size <= max_size"));
    }
    if (sizes.max_size > kChunkSizeCap) {
        return fail(invalid_sizes(sizes, fmt::format("max_size must be at most {}", kChunkSizeCap)));
    }
    // The 6..24 range is what keeps both indexes, bits - 1 and bits + 1, inside the table's 26
    // entries at 5..25.
    const unsigned bits = rounded_log2(sizes.avg_size);
    if (bits < 6 || bits > 24) return fail(invalid_sizes(sizes, "avg_size must be between 46 and 16777216"));
    // Example: avg_size 8192 gives bits 13, so mask_small_ is entry 14 and mask_large_ is entry
    // 12.
    return Chunker(sizes, kMasks[bits + 1], kMasks[bits - 1]);
}

std::size_t Chunker::cut(std::span<const std::uint8_t> data) const {
    const std::size_t n = data.size();
    const std::size_t min_size = sizes_.min_size;
    // An input no longer than min_size is a single chunk, and no fingerprint is computed.
    if (n <= min_size) return n;
    const std::size_t limit = std::min<std::size_t>(n, sizes_.max_size);
    // Both bounds are clamped to the input, so a short tail is scanned only up to its end and then
    // returned whole.
    const std::size_t center = std::min<std::size_t>(sizes_.avg_size, limit);
    const auto& gear = chunker_tables::kGear;
    const std::uint8_t* bytes = data.data();

    std::uint64_t fingerprint = 0;
    // Bytes before min_size never enter the fingerprint, so they cannot move the cut point.
    std::size_t i = min_size;
    for (; i < center; ++i) {
        // The shift drops each byte's contribution after 64 steps, so the fingerprint depends only
        // on the last 64 bytes scanned.
        fingerprint = (fingerprint << 1) + gear[bytes[i]];
        // Returning i as the length makes the byte that produced the zero test the first byte of
        // the next chunk.
        if ((fingerprint & mask_small_) == 0) return i;
    }
    for (; i < limit; ++i) {
        fingerprint = (fingerprint << 1) + gear[bytes[i]];
        if ((fingerprint & mask_large_) == 0) return i;
    }
    // No match: the chunk ends at max_size or at the end of the input.
    return limit;
}

std::vector<ChunkSpan> Chunker::split(std::span<const std::uint8_t> data) const {
    std::vector<ChunkSpan> chunks;
    std::size_t offset = 0;
    // cut returns at least 1 for a non-empty span (min_size >= 1), so the offset always advances.
    while (offset < data.size()) {
        const std::size_t length = cut(data.subspan(offset));
        chunks.push_back({offset, length});
        offset += length;
    }
    return chunks;
}

Result<void> Chunker::split_stream(const ChunkSource& source, const ChunkSink& sink, std::size_t buffer_size) const {
    const std::size_t max_size = sizes_.max_size;
    // The default holds at least two maximal chunks, so compaction happens only after at least
    // max_size bytes have been consumed.
    if (buffer_size == 0) buffer_size = std::max(kDefaultStreamBuffer, 2 * max_size);
    buffer_size = std::max(buffer_size, max_size);
    // The buffer is not zero-filled; only the bytes in [start, end) are ever read from it.
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[buffer_size]);

    std::size_t start = 0;  // first byte not yet cut
    std::size_t end = 0;    // end of the bytes read
    std::uint64_t offset = 0;
    bool at_end = false;
    for (;;) {
        // A cut looks at up to max_size bytes: refill until that much is held or the stream ends.
        if (end - start < max_size && !at_end) {
            if (start > 0) {
                // memmove because the remaining bytes and their new place at the front may
                // overlap.
                std::memmove(buffer.get(), buffer.get() + start, end - start);
                end -= start;
                start = 0;
            }
            // Short reads are retried until the buffer is full; only a 0 from the source ends the
            // stream.
            while (end < buffer_size) {
                const auto count = source({buffer.get() + end, buffer_size - end});
                if (!count) {
                    return fail(CoreError::InvalidManifest{"chunker read failed: " + io_error_text(count.error())});
                }
                if (*count == 0) {
                    at_end = true;
                    break;
                }
                end += *count;
            }
        }
        // With at_end set and the window drained, chunking is complete; an empty stream delivers
        // no chunk and succeeds.
        if (start == end) return {};
        const std::span<const std::uint8_t> held(buffer.get() + start, end - start);
        const std::size_t length = cut(held);
        // An error from the sink ends the chunking and is passed back as it stands.
        if (auto delivered = sink(offset, held.first(length)); !delivered) return delivered;
        start += length;
        offset += length;
    }
}

}  // namespace launcher_core
