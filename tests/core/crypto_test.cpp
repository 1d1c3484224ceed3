// Digests of bytes and files, hex text and key ids, checked against published vectors and
// against the b3sum and openssl command-line tools.
#include "crypto.hpp"

#include "support/temp_dir.hpp"
#include "support/system.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace launcher_core {
namespace {

using launcher_test::TempDir;

// Deterministic, incompressible-looking test content.
std::string pseudo_random_bytes(std::size_t size, std::uint64_t seed) {
    // The string starts as `size` zero bytes and every one is overwritten from the generator, so a
    // size of 0 gives an empty string.
    std::string out(size, '\0');
    std::uint64_t state = seed;
    for (auto& c : out) {
        // One 64-bit linear congruential step: unsigned arithmetic wraps modulo 2^64, so a given
        // seed always yields the same bytes on any platform.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Only the top eight bits of the state become the byte, because the low bits of such a
        // generator repeat with short periods.
        c = static_cast<char>(state >> 56);
    }
    return out;
}

// First whitespace-separated word printed by a shell command (the digest of b3sum and openssl).
std::string first_word_of(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // If popen fails, the result is an empty word, which then fails the digest comparison rather
    // than stopping the test.
    if (pipe == nullptr) return {};
    std::string out;
    // Reading stops at the first space or newline, so "openssl dgst -r" output (the digest, a
    // space, then the file name) yields only the digest.
    for (int c; (c = std::fgetc(pipe)) != EOF && c != ' ' && c != '\n';) out.push_back(static_cast<char>(c));
    ::pclose(pipe);
    return out;
}

bool is_lower_hex(const std::string& text) {
    // This also returns true for the empty string, so callers check the length separately, as the
    // key id test does.
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Hex, LowercaseTwoDigitsPerByteHighHalfFirst) {
    const std::array<std::uint8_t, 6> bytes = {0x00, 0x0f, 0xf0, 0xff, 0xab, 0x19};
    EXPECT_EQ(to_hex(bytes), "000ff0ffab19");
    // An empty span gives an empty string.
    EXPECT_EQ(to_hex({}), "");
}

TEST(Digests, PublishedVectorsOfBytesInMemory) {
    struct Row {
        std::string input;
        std::string sha256;
        std::string blake3;
    };
    const std::vector<Row> rows = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(sha256_hex(row.input), row.sha256) << '"' << row.input << '"';
        EXPECT_EQ(blake3_hex(row.input), row.blake3) << '"' << row.input << '"';
        // Views the same bytes as a byte span, so the string and span overloads are each checked
        // against every vector.
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(row.input.data()),
                                                  row.input.size());
        EXPECT_EQ(sha256_hex(bytes), row.sha256);
        EXPECT_EQ(blake3_hex(bytes), row.blake3);
    }
}

TEST(Digests, IncrementalFeedingEqualsOneShot) {
    const std::string data = pseudo_random_bytes(100000, 7);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    Sha256Hasher sha;
    Blake3Hasher blake;
    // Piece sizes run 1, 4, 13, 40, 121, … (step = 3·step + 1), putting boundaries at offsets 1,
    // 5, 18, 58, … that align with no block size; the min below trims the last piece to what
    // remains.
    for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1) {
        const std::size_t n = std::min(step, data.size() - at);
        sha.update({bytes + at, n});
        blake.update({bytes + at, n});
    }
    // finish() yields raw digest bytes, so they go through to_hex before they are matched with the
    // one-shot hex.
    EXPECT_EQ(to_hex(sha.finish()), sha256_hex(data));
    EXPECT_EQ(to_hex(blake.finish()), blake3_hex(data));
}

TEST(KeyId, FirstEightBytesOfSha256OfTheRawKey) {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    const std::string id = keyid_for_public_key(key);
    EXPECT_EQ(id, "630dcd2966c43366");
    // The id is the first 16 hex characters, that is, the first eight bytes of the digest.
    EXPECT_EQ(id, sha256_hex(key).substr(0, 16));
    EXPECT_NE(id, sha256_hex(to_hex(key)).substr(0, 16));  // not over the hex text

    key.fill(0xff);
    const std::string other = keyid_for_public_key(key);
    // For this second key only the shape is checked: 16 characters, all lowercase hex.
    EXPECT_EQ(other.size(), 16u);
    EXPECT_TRUE(is_lower_hex(other)) << other;
}

TEST(HashFile, EmptyFileHasSizeZeroAndTheDigestsOfNothing) {
    TempDir dir;
    launcher_test::write_file(dir / "empty", "");
    const auto hashes = hash_file(dir / "empty");
    // An empty file must still succeed, with size 0 and the digests of empty input.
    ASSERT_TRUE(hashes) << core_error_to_string(hashes.error());
    EXPECT_EQ(*hashes, (FileHashes{sha256_hex(""), blake3_hex(""), 0}));
}

TEST(HashFile, SizesAroundTheReadBufferMatchWholeContentDigests) {
    constexpr std::size_t kBuf = kHashReadBufferSize;
    // The sizes sit one below, at and one above single and double read-buffer boundaries, plus a
    // ragged multi-buffer size and one spanning 32 buffers.
    const std::vector<std::size_t> sizes = {1,        kBuf - 1,     kBuf,          kBuf + 1,
                                            2 * kBuf, 2 * kBuf + 1, 3 * kBuf + 12345, 32 * kBuf + 3};
    TempDir dir;
    for (const std::size_t size : sizes) {
        // Seeding by size gives each file different content, while the same file name is
        // overwritten on each round.
        const std::string content = pseudo_random_bytes(size, size);
        launcher_test::write_file(dir / "f", content);
        const auto hashes = hash_file(dir / "f");
        ASSERT_TRUE(hashes) << core_error_to_string(hashes.error());
        EXPECT_EQ(*hashes, (FileHashes{sha256_hex(content), blake3_hex(content), size})) << "size " << size;
    }
}

TEST(HashFile, AgreesWithTheCommandLineTools) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::LinuxTools);
    TempDir dir;
    const auto path = dir / "tool check.bin";
    // Five buffers plus 77 bytes, so both the tools and hash_file see several full reads and then
    // a short tail.
    launcher_test::write_file(path, pseudo_random_bytes(5 * kHashReadBufferSize + 77, 99));
    const auto hashes = hash_file(path);
    ASSERT_TRUE(hashes) << core_error_to_string(hashes.error());
    // The file name holds a space, and the single quotes keep the shell from splitting it into two
    // arguments.
    const std::string quoted = "'" + path.string() + "'";
    EXPECT_EQ(hashes->blake3, first_word_of("b3sum --no-names " + quoted));
    EXPECT_EQ(hashes->sha256, first_word_of("openssl dgst -sha256 -r " + quoted));
}

TEST(HashFile, UnreadablePathsAreIoErrorsNamingThePath) {
    TempDir dir;
    std::filesystem::create_directories(dir / "folder");
    // A missing file and a directory must both fail as IoPath errors that carry the path asked
    // for.
    for (const auto& path : {dir / "missing.bin", dir / "folder"}) {
        const auto hashes = hash_file(path);
        ASSERT_FALSE(hashes) << path;
        const auto* io = hashes.error().get_if<CoreError::IoPath>();
        ASSERT_NE(io, nullptr) << core_error_to_string(hashes.error());
        EXPECT_EQ(io->path, path);
        // The error_code converts to true only when an error value is set.
        EXPECT_TRUE(io->error) << path;
    }
}

}  // namespace
}  // namespace launcher_core
