// The content-defined chunker against the published FastCDC (2020, level 1) vectors, whole and
// streamed through buffers of several sizes, and its refusal of sizes the algorithm cannot use.
#include "chunker.hpp"

#include "chunker_gear_table.hpp"
#include "crypto.hpp"
#include "support/temp_dir.hpp"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace launcher_core {
namespace {

// The minimum, average and maximum chunk sizes that every vector below is cut with; the expected
// spans hold only for these.
constexpr ChunkSizes kVectorSizes{4096, 16384, 65535};

// The self-contained vector's input: 4 MiB of SplitMix64 (seed 0), each output little-endian.
std::vector<std::uint8_t> splitmix_input() {
    // 4194304 bytes is a multiple of 8, so the loop fills whole 64-bit words and never writes past
    // the end.
    std::vector<std::uint8_t> out(4194304);
    std::uint64_t state = 0;
    for (std::size_t at = 0; at < out.size(); at += 8) {
        // The SplitMix64 step: the state only ever grows by the fixed increment, and a copy of it
        // is mixed to give each output.
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        // Byte b takes bits 8b to 8b+7, lowest first, which is the little-endian order named
        // above. The whole-buffer test pins the first eight bytes.
        for (int b = 0; b < 8; ++b) out[at + b] = static_cast<std::uint8_t>(z >> (8 * b));
    }
    return out;
}

Chunker make_chunker(ChunkSizes sizes) {
    // Records a test failure with the error text if the sizes are refused; every caller passes
    // sizes the rules accept.
    auto chunker = Chunker::create(sizes);
    EXPECT_TRUE(chunker) << core_error_to_string(chunker.error());
    return *chunker;
}

// A source over bytes in memory that hands out at most `max_read` bytes per call.
ChunkSource memory_source(std::span<const std::uint8_t> data, std::size_t max_read) {
    // mutable lets the captured position advance across calls. Each call copies the smallest of
    // the buffer size, max_read and the bytes left, so once every byte is served it returns 0.
    return [data, max_read, at = std::size_t{0}](std::span<std::uint8_t> buffer) mutable
           -> std::expected<std::size_t, std::error_code> {
        const std::size_t n = std::min({buffer.size(), max_read, data.size() - at});
        if (n > 0) std::memcpy(buffer.data(), data.data() + at, n);
        at += n;
        return n;
    };
}

// Streams `data` and checks that every chunk's bytes are the input's bytes at its offset.
std::vector<ChunkSpan> streamed(const Chunker& chunker, std::span<const std::uint8_t> data, std::size_t max_read,
                                std::size_t buffer_size) {
    // The sink compares each chunk's bytes with the input at its offset and then keeps only its
    // span, so a streamed result can be compared with split() directly.
    std::vector<ChunkSpan> chunks;
    const auto result = chunker.split_stream(
        memory_source(data, max_read),
        [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) -> Result<void> {
            EXPECT_LE(offset + bytes.size(), data.size());
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset)))
                << "bytes of the chunk at " << offset;
            chunks.push_back({offset, bytes.size()});
            return {};
        },
        buffer_size);
    EXPECT_TRUE(result) << core_error_to_string(result.error());
    return chunks;
}

std::string listing_sha256(const std::vector<ChunkSpan>& chunks) {
    std::string listing;
    // One "offset,length" line per chunk, so one digest covers every span and their order.
    for (const auto& c : chunks) listing += std::to_string(c.offset) + "," + std::to_string(c.length) + "\n";
    return sha256_hex(listing);
}

// Each gear entry must be the first 8 bytes of the MD5 of 64 copies of its index. Entries 0 and 1
// are also pinned as literals.
TEST(ChunkerGear, TableFollowsTheMd5Rule) {
    EXPECT_EQ(chunker_tables::kGear[0], 0x3b5d3c7d207e37dcULL);
    EXPECT_EQ(chunker_tables::kGear[1], 0x784d68ba91123086ULL);
    for (unsigned i = 0; i < 256; ++i) {
        std::array<std::uint8_t, 64> block;
        block.fill(static_cast<std::uint8_t>(i));
        std::array<std::uint8_t, 16> md5{};
        ASSERT_EQ(EVP_Digest(block.data(), block.size(), md5.data(), nullptr, EVP_md5(), nullptr), 1);
        std::uint64_t expected = 0;
        // Each new byte is shifted in at the bottom, so md5[0] ends up as the highest byte: a
        // big-endian read.
        for (int b = 0; b < 8; ++b) expected = (expected << 8) | md5[b];
        EXPECT_EQ(chunker_tables::kGear[i], expected) << "entry " << i;
    }
}

TEST(ChunkerVector, GeneratedInputWholeBuffer) {
    const auto data = splitmix_input();
    ASSERT_EQ(to_hex(std::span(data).first(8)), "afcd1d7b39a820e2");
    const auto chunks = make_chunker(kVectorSizes).split(data);
    // The 208 spans tile the 4194304 bytes. The last starts at 4194243 and is 61 bytes long, so it
    // ends exactly at the input's end while being shorter than the 4096 minimum, as only a final
    // chunk may be.
    ASSERT_EQ(chunks.size(), 208u);
    EXPECT_EQ(chunks[0], (ChunkSpan{0, 23429}));
    EXPECT_EQ(chunks[1], (ChunkSpan{23429, 19811}));
    EXPECT_EQ(chunks[2], (ChunkSpan{43240, 22802}));
    EXPECT_EQ(chunks.back(), (ChunkSpan{4194243, 61}));
    EXPECT_EQ(listing_sha256(chunks), "0922390d564769034ad788c003545016dc059c88d3723b1a5513202a0d2b288e");
}

TEST(ChunkerVector, GeneratedInputStreamedThroughSeveralBuffers) {
    const auto data = splitmix_input();
    const Chunker chunker = make_chunker(kVectorSizes);
    const auto whole = chunker.split(data);
    struct Row {
        std::size_t buffer_size;
        std::size_t max_read;
    };
    // Each row streams with a different buffer and read size. Every one must give exactly the
    // spans of the whole-buffer split, so cut points never depend on where a read or a refill
    // ends.
    const std::vector<Row> rows = {
        {0, SIZE_MAX},       // default buffer
        {65535, SIZE_MAX},   // exactly max_size: refills after every chunk
        {65536, 4096},
        {100000, 777},       // short reads that straddle cut points
        {1000, SIZE_MAX},    // below max_size: raised to max_size
        {1 << 22, SIZE_MAX}, // the whole input fits
        {(1 << 22) + 5, 1},  // one byte per read
    };
    for (const auto& row : rows) {
        EXPECT_EQ(streamed(chunker, data, row.max_read, row.buffer_size), whole)
            << "buffer " << row.buffer_size << ", reads of at most " << row.max_read;
    }
}

TEST(ChunkerVector, ImageWholeAndStreamed) {
    // The test is skipped, not failed, when the shared reference image is absent. Its size and
    // SHA-256 are pinned so that the expected spans refer to that exact file.
    const std::filesystem::path image = ZOKA_SHARED_REFERENCE_DIR "/SekienAkashita.jpg";
    if (!std::filesystem::exists(image)) GTEST_SKIP() << "reference image not present at " << image;
    const std::string content = launcher_test::read_file(image);
    ASSERT_EQ(content.size(), 109466u);
    ASSERT_EQ(sha256_hex(content), "d9e749d9367fc908876749d6502eb212fee88c9a94892fb07da5ef3ba8bc39ed");
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());

    struct Expected {
        ChunkSpan span;
        std::string blake3;
    };
    // The five spans tile the file: 21325+17140=38465, and so on up to 84766+24700=109466, the
    // file's size. Each span also carries the BLAKE3 of its bytes.
    const std::vector<Expected> expected = {
        {{0, 21325}, "261930e84e14c240210ae8c459acc4bb85dd52f1b91c868f2106dbc1ceb3acca"},
        {{21325, 17140}, "a01747cf21202f0068b8897d2be92aa4479b7ac7207b3baa5057b8ec75fa1c10"},
        {{38465, 28084}, "01e5305fb8f54d214ed2946843ea360fb9bb3f5df66ef3e34fb024d32ebcaee1"},
        {{66549, 18217}, "fc28c67b6ef846a841452a215bf704058f65cba5c1d78160398d3c2e046642f9"},
        {{84766, 24700}, "f6996300fce24d3da56c81ea52e5f4f461ce6adb4496f65252996e1082471aac"},
    };
    const Chunker chunker = make_chunker(kVectorSizes);
    const auto whole = chunker.split(data);
    ASSERT_EQ(whole.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(whole[i], expected[i].span) << "chunk " << i;
        EXPECT_EQ(blake3_hex(data.subspan(whole[i].offset, whole[i].length)), expected[i].blake3) << "chunk " << i;
    }
    // Reads of at most 10000 bytes, smaller than the average chunk, through the default buffer,
    // one of exactly max_size and one above it.
    for (const std::size_t buffer_size : {std::size_t{0}, std::size_t{65535}, std::size_t{70001}}) {
        EXPECT_EQ(streamed(chunker, data, 10000, buffer_size), whole) << "buffer " << buffer_size;
    }
}

TEST(ChunkerShapes, ShortInputsAndFixedSizes) {
    const auto data = splitmix_input();
    const Chunker chunker = make_chunker(kVectorSizes);
    const std::span<const std::uint8_t> all(data);

    // Empty input gives no chunk, whole or streamed.
    EXPECT_TRUE(chunker.split({}).empty());
    EXPECT_TRUE(streamed(chunker, {}, SIZE_MAX, 0).empty());  // the sink is never called
    // Inputs up to the 4096-byte minimum come back as one chunk covering them, whole and streamed
    // alike.
    for (const std::size_t n : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}}) {
        const std::vector<ChunkSpan> one = {{0, n}};
        EXPECT_EQ(chunker.split(all.first(n)), one) << n;
        EXPECT_EQ(streamed(chunker, all.first(n), SIZE_MAX, 0), one) << n;
    }

    // Every chunk but the last lies within [min_size, max_size]; they tile the input.
    const Chunker small = make_chunker({64, 256, 1024});
    const auto chunks = small.split(data);
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].offset, next);
        EXPECT_LE(chunks[i].length, 1024u);
        if (i + 1 < chunks.size()) {
            EXPECT_GE(chunks[i].length, 64u);
        }
        next += chunks[i].length;
    }
    EXPECT_EQ(next, data.size());
    // Reads of 3000 bytes are longer than this chunker's 1024 maximum, so one read spans several
    // cut points.
    EXPECT_EQ(streamed(small, data, 3000, 0), chunks);

    // Equal sizes leave no choice: fixed-size chunks and a short tail.
    const auto fixed = make_chunker({100, 100, 100}).split(all.first(1050));
    // With min, average and max all 100, 1050 bytes give ten chunks of 100 and an eleventh of 50
    // at offset 1000.
    ASSERT_EQ(fixed.size(), 11u);
    EXPECT_EQ(fixed[9], (ChunkSpan{900, 100}));
    EXPECT_EQ(fixed[10], (ChunkSpan{1000, 50}));
}

TEST(ChunkerSizes, OnlySizesTheAlgorithmCanUseAreAccepted) {
    struct Row {
        ChunkSizes sizes;
        bool accepted;
    };
    const std::vector<Row> rows = {
        {{0, 0, 0}, false},
        {{0, 16384, 65535}, false},
        {{1, 1, 1}, false},                 // no mask for so small an average
        {{40, 45, 100}, false},             // log2(45) rounds to 5
        {{40, 46, 100}, true},              // log2(46) rounds to 6
        {{5000, 4096, 65535}, false},       // min above avg
        {{4096, 16384, 8192}, false},       // avg above max
        {{1, 16777216, 16777216}, true},    // the largest average and maximum
        {{1, 1000, 16777217}, false},       // max above the cap
        {{4096, 16384, 65535}, true},
    };
    // A refused size set comes back as InvalidManifest, and its detail contains the size text with
    // the given minimum. Only that part is matched.
    for (const auto& row : rows) {
        const auto chunker = Chunker::create(row.sizes);
        const std::string label = std::to_string(row.sizes.min_size) + "/" + std::to_string(row.sizes.avg_size) +
                                  "/" + std::to_string(row.sizes.max_size);
        EXPECT_EQ(chunker.has_value(), row.accepted) << label;
        if (!chunker) {
            const auto* invalid = chunker.error().get_if<CoreError::InvalidManifest>();
            ASSERT_NE(invalid, nullptr) << label;
            EXPECT_NE(invalid->detail.find("invalid chunk sizes (min " + std::to_string(row.sizes.min_size)),
                      std::string::npos)
                << invalid->detail;
        }
    }
}

TEST(ChunkerStream, ReadFailureAndSinkErrorEndTheStream) {
    const auto data = splitmix_input();
    const Chunker chunker = make_chunker(kVectorSizes);

    // The source fails after the first 200000 bytes: chunks before that are delivered.
    std::size_t served = 0;
    // The failing source wraps a 50000-byte reader. After four reads it has served 200000 bytes,
    // and every later call fails with io_error.
    auto inner = memory_source(data, 50000);
    ChunkSource failing = [&](std::span<std::uint8_t> buffer) -> std::expected<std::size_t, std::error_code> {
        if (served >= 200000) return std::unexpected(std::make_error_code(std::errc::io_error));
        auto n = inner(buffer);
        served += *n;
        return n;
    };
    std::size_t delivered = 0;
    // With a 100000-byte buffer, chunks are cut from the bytes read before the failure, so the
    // sink has been called when the error arrives.
    const auto failed = chunker.split_stream(
        failing, [&](std::uint64_t, std::span<const std::uint8_t>) -> Result<void> {
            ++delivered;
            return {};
        },
        100000);
    ASSERT_FALSE(failed);
    const auto* invalid = failed.error().get_if<CoreError::InvalidManifest>();
    ASSERT_NE(invalid, nullptr);
    // The read error is wrapped as InvalidManifest, with a fixed prefix before the error's text.
    EXPECT_EQ(invalid->detail, "chunker read failed: " + io_error_text(std::make_error_code(std::errc::io_error)));
    EXPECT_GT(delivered, 0u);

    // The sink's own error comes back unchanged and no further chunk is cut.
    std::size_t calls = 0;
    // The sink accepts the chunk at offset 0 and refuses the next one. Two calls in all show the
    // chunker stops at the first refusal and returns that DownloadCancelled as it came.
    const auto stopped = chunker.split_stream(
        memory_source(data, SIZE_MAX), [&](std::uint64_t offset, std::span<const std::uint8_t>) -> Result<void> {
            ++calls;
            if (offset > 0) return fail(CoreError::DownloadCancelled{});
            return {};
        });
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is<CoreError::DownloadCancelled>());
    EXPECT_EQ(calls, 2u);
}

}  // namespace
}  // namespace launcher_core
