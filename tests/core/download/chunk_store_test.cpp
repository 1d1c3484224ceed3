// Mirror paths of chunks, the decoding that proves a stored chunk, and the store's reuse test.
#include "download/chunk_store.hpp"

#include "crypto.hpp"
#include "support/chunk_fixture.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace launcher_core {
namespace {

using launcher_test::make_chunk;
using launcher_test::pseudo_random_bytes;
using launcher_test::read_file;
using launcher_test::TempDir;
using launcher_test::write_file;

const std::string kLowerHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string manifest_detail(const CoreError& error) {
    const auto* manifest = error.get_if<CoreError::InvalidManifest>();
    return manifest != nullptr ? manifest->detail : "not InvalidManifest: " + core_error_to_string(error);
}

TEST(ChunkRelPath, ShardsByTheLowerCasedHash) {
    EXPECT_EQ(chunk_rel_path(kLowerHash).value(), "chunks/01/23/" + kLowerHash + ".chk");
    EXPECT_EQ(chunk_rel_path("ABCDEF" + kLowerHash.substr(6)).value(),
              "chunks/ab/cd/abcdef" + kLowerHash.substr(6) + ".chk");
}

TEST(ChunkRelPath, RefusesAnythingButSixtyFourHexDigits) {
    for (const std::string& bad : {kLowerHash.substr(1), kLowerHash + "0", "g" + kLowerHash.substr(1),
                                  "../" + kLowerHash.substr(3), std::string()}) {
        const auto result = chunk_rel_path(bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(manifest_detail(result.error()), "invalid blake3 hash '" + bad + "'");
    }
}

TEST(DecodeChunk, ReturnsTheRawBytesOfBothEncodings) {
    const std::string raw = pseudo_random_bytes(1, 5000) + std::string(5000, 'x');
    for (const auto compression : {ChunkCompression::zstd, ChunkCompression::none}) {
        const auto chunk = make_chunk(raw, compression);
        const auto decoded = decode_chunk(chunk.stored, chunk.ref);
        ASSERT_TRUE(decoded) << core_error_to_string(decoded.error());
        EXPECT_EQ(*decoded, raw);
    }
    const auto empty = make_chunk("");
    EXPECT_EQ(decode_chunk(empty.stored, empty.ref).value(), "");
}

TEST(DecodeChunk, RawSizeCapIsCheckedBeforeTheData) {
    ChunkRef ref = make_chunk("abc", ChunkCompression::none).ref;
    ref.raw_size = kMaxChunkRawSize + 1;
    const auto refused = decode_chunk("not even the right length", ref);
    ASSERT_FALSE(refused);
    EXPECT_EQ(manifest_detail(refused.error()),
              "chunk " + ref.blake3 + " raw_size 16777217 exceeds cap 16777216");

    const auto at_cap = make_chunk(std::string(kMaxChunkRawSize, 'z'));
    EXPECT_TRUE(decode_chunk(at_cap.stored, at_cap.ref));
}

TEST(DecodeChunk, RefusesWhatDoesNotMatchItsReference) {
    const auto chunk = make_chunk(pseudo_random_bytes(2, 4096) + std::string(4096, 'y'));
    const std::string& h = chunk.ref.blake3;

    // Stored length first.
    auto shorter = decode_chunk(chunk.stored.substr(1), chunk.ref);
    ASSERT_FALSE(shorter);
    const auto* size = shorter.error().get_if<CoreError::SizeMismatch>();
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->what, "chunk " + h);
    EXPECT_EQ(size->expected, chunk.ref.compressed_size);
    EXPECT_EQ(size->got, chunk.stored.size() - 1);

    // A damaged frame.
    std::string damaged = chunk.stored;
    damaged[0] = static_cast<char>(damaged[0] ^ 0x55);
    auto bad_frame = decode_chunk(damaged, chunk.ref);
    ASSERT_FALSE(bad_frame);
    EXPECT_TRUE(manifest_detail(bad_frame.error()).starts_with("zstd decompress failed: "));

    // A frame that would produce more than raw_size bytes is stopped by the buffer's size, also
    // a small one, whose buffer the string would make larger than asked.
    const auto tiny = make_chunk("twenty raw bytes....");
    for (const auto* c : {&chunk, &tiny}) {
        ChunkRef too_small = c->ref;
        too_small.raw_size -= 1;
        auto overflow = decode_chunk(c->stored, too_small);
        ASSERT_FALSE(overflow);
        EXPECT_TRUE(manifest_detail(overflow.error()).starts_with("zstd decompress failed: "))
            << core_error_to_string(overflow.error());
    }

    // A frame that produces fewer bytes than declared.
    ChunkRef too_large = chunk.ref;
    too_large.raw_size += 1;
    auto short_raw = decode_chunk(chunk.stored, too_large);
    ASSERT_FALSE(short_raw);
    const auto* raw_size = short_raw.error().get_if<CoreError::SizeMismatch>();
    ASSERT_NE(raw_size, nullptr);
    EXPECT_EQ(raw_size->what, "chunk " + h + " (raw)");
    EXPECT_EQ(raw_size->expected, chunk.ref.raw_size + 1);
    EXPECT_EQ(raw_size->got, chunk.ref.raw_size);

    // Right size, other content.
    ChunkRef other_hash = chunk.ref;
    other_hash.blake3 = kLowerHash;
    auto mismatch = decode_chunk(chunk.stored, other_hash);
    ASSERT_FALSE(mismatch);
    const auto* hash = mismatch.error().get_if<CoreError::HashMismatch>();
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(hash->what, "chunk " + kLowerHash);
    EXPECT_EQ(hash->expected, kLowerHash);
    EXPECT_EQ(hash->got, h);

    // Decoding state is kept from chunk to chunk on a thread: a frame that breaks off halfway
    // must leave nothing behind for the next one.
    std::string cut_inside = chunk.stored;
    cut_inside[cut_inside.size() / 2] = static_cast<char>(cut_inside[cut_inside.size() / 2] ^ 0x55);
    EXPECT_FALSE(decode_chunk(cut_inside, chunk.ref));
    EXPECT_EQ(decode_chunk(chunk.stored, chunk.ref).value(), chunk.raw);
}

// The streaming check confirms exactly the stored chunks that `decode_chunk` accepts, in
// whatever pieces the bytes arrive.
TEST(ChunkStreamCheck, ConfirmsExactlyWhatDecodeChunkAccepts) {
    struct Case {
        const char* name;
        std::string stored;
        ChunkRef ref;
    };
    const auto zstd = make_chunk(pseudo_random_bytes(3, 20'000) + std::string(60'000, 'k'));
    const auto none = make_chunk(pseudo_random_bytes(4, 5'000), ChunkCompression::none);
    const auto empty = make_chunk("");
    // Decodes to more than one output block from a few input bytes.
    const auto dense = make_chunk(std::string(1'000'000, 'd'));
    const auto second = make_chunk(pseudo_random_bytes(5, 3'000));
    const auto changed = [](const auto& chunk, auto change) {
        Case c{"", chunk.stored, chunk.ref};
        change(c);
        return c;
    };
    std::vector<Case> cases = {
        {"zstd", zstd.stored, zstd.ref},
        {"none", none.stored, none.ref},
        {"empty", empty.stored, empty.ref},
        {"dense", dense.stored, dense.ref},
    };
    const auto add = [&](const char* name, Case c) {
        c.name = name;
        cases.push_back(std::move(c));
    };
    add("two frames back to back", changed(zstd, [&](Case& c) {
            c.stored += second.stored;
            c.ref.compressed_size += second.ref.compressed_size;
            c.ref.raw_size += second.ref.raw_size;
            c.ref.blake3 = blake3_hex(zstd.raw + second.raw);
        }));
    add("a skippable frame after the data", changed(zstd, [](Case& c) {
            c.stored += std::string("\x50\x2a\x4d\x18\x04\x00\x00\x00skip", 12);
            c.ref.compressed_size += 12;
        }));
    add("one byte short", changed(zstd, [](Case& c) { c.stored.pop_back(); }));
    add("one byte short of a declared size", changed(zstd, [](Case& c) {
            c.stored.pop_back();
            c.ref.compressed_size -= 1;
        }));
    add("one byte more", changed(zstd, [](Case& c) { c.stored += 'x'; }));
    add("one byte more, declared", changed(zstd, [](Case& c) {
            c.stored += 'x';
            c.ref.compressed_size += 1;
        }));
    add("damaged header", changed(zstd, [](Case& c) { c.stored[0] = static_cast<char>(c.stored[0] ^ 0x55); }));
    add("damaged data", changed(zstd, [](Case& c) { c.stored[c.stored.size() / 2] ^= 0x20; }));
    add("raw size one less", changed(zstd, [](Case& c) { c.ref.raw_size -= 1; }));
    add("raw size one more", changed(zstd, [](Case& c) { c.ref.raw_size += 1; }));
    add("dense, raw size one less", changed(dense, [](Case& c) { c.ref.raw_size -= 1; }));
    add("other hash", changed(zstd, [](Case& c) { c.ref.blake3 = kLowerHash; }));
    add("hash in upper case", changed(zstd, [](Case& c) {
            for (char& ch : c.ref.blake3) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }));
    add("none, raw size differs", changed(none, [](Case& c) { c.ref.raw_size -= 1; }));
    add("none, other hash", changed(none, [](Case& c) { c.ref.blake3 = kLowerHash; }));
    add("zstd bytes declared as none", changed(zstd, [](Case& c) { c.ref.compression = ChunkCompression::none; }));
    add("raw size above the cap", changed(none, [](Case& c) { c.ref.raw_size = kMaxChunkRawSize + 1; }));

    for (const Case& c : cases) {
        const bool accepted = decode_chunk(c.stored, c.ref).has_value();
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, c.stored.size() + 1}) {
            ChunkStreamCheck check(c.ref);
            for (std::size_t at = 0; at < c.stored.size(); at += piece) {
                check.update(std::string_view(c.stored).substr(at, piece));
            }
            EXPECT_EQ(check.verified(), accepted) << c.name << ", pieces of " << piece;
        }
    }
    // Bytes that could not all be fed are never confirmed.
    ChunkStreamCheck abandoned(zstd.ref);
    abandoned.update(zstd.stored);
    abandoned.abandon();
    EXPECT_FALSE(abandoned.verified());
}

// Decoding state is reused from check to check on a thread: a check that ends halfway through a
// frame leaves nothing behind for the next one, and two checks alive at once never share it.
TEST(ChunkStreamCheck, StartsAfreshAfterACheckThatStoppedInsideAFrame) {
    const auto first = make_chunk(pseudo_random_bytes(6, 30'000) + std::string(40'000, 'q'));
    const auto second = make_chunk(pseudo_random_bytes(7, 25'000));
    {
        ChunkStreamCheck stopped(first.ref);
        stopped.update(std::string_view(first.stored).substr(0, first.stored.size() / 2));
    }
    for (const auto* chunk : {&first, &second}) {
        ChunkStreamCheck check(chunk->ref);
        check.update(chunk->stored);
        EXPECT_TRUE(check.verified());
    }

    ChunkStreamCheck a(first.ref);
    ChunkStreamCheck b(second.ref);
    const std::size_t half_a = first.stored.size() / 2;
    const std::size_t half_b = second.stored.size() / 2;
    a.update(std::string_view(first.stored).substr(0, half_a));
    b.update(std::string_view(second.stored).substr(0, half_b));
    a.update(std::string_view(first.stored).substr(half_a));
    b.update(std::string_view(second.stored).substr(half_b));
    EXPECT_TRUE(a.verified());
    EXPECT_TRUE(b.verified());
}

TEST(ChunkStore, NamesFilesAfterTheHash) {
    const ChunkStore store("/root/staging/chunks");
    EXPECT_EQ(store.chunk_path(kLowerHash), std::filesystem::path("/root/staging/chunks") / (kLowerHash + ".chk"));
    EXPECT_EQ(store.partial_path(kLowerHash), std::filesystem::path("/root/staging/chunks") / (kLowerHash + ".part"));
}

TEST(ChunkStore, KeepsValidChunksAndDeletesInvalidOnes) {
    TempDir dir;
    const ChunkStore store(dir.path());
    const auto good = make_chunk("good chunk bytes");
    const auto bad = make_chunk("bad chunk bytes");
    const auto absent = make_chunk("never stored");
    write_file(store.chunk_path(good.ref.blake3), good.stored);
    write_file(store.chunk_path(bad.ref.blake3), bad.stored + "!");

    EXPECT_TRUE(store.has_chunk(good.ref.blake3));
    EXPECT_EQ(store.read_chunk(good.ref).value(), good.raw);
    EXPECT_TRUE(store.keep_if_valid(good.ref));
    EXPECT_TRUE(std::filesystem::exists(store.chunk_path(good.ref.blake3)));

    EXPECT_FALSE(store.keep_if_valid(bad.ref));
    EXPECT_FALSE(std::filesystem::exists(store.chunk_path(bad.ref.blake3)));

    EXPECT_FALSE(store.has_chunk(absent.ref.blake3));
    EXPECT_FALSE(store.keep_if_valid(absent.ref));
    const auto missing = store.read_chunk(absent.ref);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is<CoreError::IoPath>());

    // A stored file of another length is refused with the length found; a longer one is not
    // read, however long it is (a sparse file of a terabyte is not allocated for), and is deleted
    // when planning meets it.
    const auto big = make_chunk(pseudo_random_bytes(3, 200000));
    for (const std::string& stored : {big.stored.substr(0, big.stored.size() - 1), big.stored + big.stored}) {
        write_file(store.chunk_path(big.ref.blake3), stored);
        const auto refused = store.read_chunk(big.ref);
        ASSERT_FALSE(refused);
        const auto* size = refused.error().get_if<CoreError::SizeMismatch>();
        ASSERT_NE(size, nullptr);
        EXPECT_EQ(size->got, stored.size());
    }
    constexpr std::uint64_t kTerabyte = std::uint64_t{1} << 40;
    ASSERT_FALSE(launcher_test::make_sparse_file(store.chunk_path(big.ref.blake3), kTerabyte));
    const auto refused = store.read_chunk(big.ref);
    ASSERT_FALSE(refused);
    const auto* size = refused.error().get_if<CoreError::SizeMismatch>();
    ASSERT_NE(size, nullptr) << core_error_to_string(refused.error());
    EXPECT_EQ(size->got, kTerabyte);
    EXPECT_FALSE(store.keep_if_valid(big.ref));
    EXPECT_FALSE(std::filesystem::exists(store.chunk_path(big.ref.blake3)));
    write_file(store.chunk_path(big.ref.blake3), big.stored);
    EXPECT_TRUE(store.read_chunk(big.ref).value() == big.raw);
}

TEST(ChunkStore, AFolderOrABadHashIsNoChunk) {
    TempDir dir;
    const ChunkStore store(dir.path() / "chunks");
    const auto chunk = make_chunk("in a folder's way");
    std::filesystem::create_directories(store.chunk_path(chunk.ref.blake3));
    EXPECT_FALSE(store.has_chunk(chunk.ref.blake3));
    EXPECT_FALSE(store.keep_if_valid(chunk.ref));
    EXPECT_TRUE(std::filesystem::is_directory(store.chunk_path(chunk.ref.blake3)));

    // A hash that is a path must never reach the file system.
    write_file(dir.path() / "outside.chk", chunk.stored);
    ChunkRef escaping = chunk.ref;
    escaping.blake3 = "../outside";
    EXPECT_FALSE(store.has_chunk(escaping.blake3));
    EXPECT_FALSE(store.keep_if_valid(escaping));
    EXPECT_FALSE(store.read_chunk(escaping));
    store.remove_chunk(escaping.blake3);
    EXPECT_EQ(read_file(dir.path() / "outside.chk"), chunk.stored);
}

std::string hash_starting(char first) { return std::string(1, first) + kLowerHash.substr(1); }

TEST(ChunkStore, AListingRulesOutOnlyTheChunksItDidNotSee) {
    TempDir dir;
    const ChunkStore store(dir.path() / "chunks");
    // Before the folder exists nothing is held; a path that is no folder holds nothing either.
    EXPECT_FALSE(store.list().may_hold(kLowerHash));
    write_file(dir.path() / "file", "x");
    EXPECT_FALSE(ChunkStore(dir.path() / "file").list().may_hold(kLowerHash));

    std::filesystem::create_directories(store.dir());
    write_file(store.chunk_path(hash_starting('1')), "plain");
    std::filesystem::create_directories(store.chunk_path(hash_starting('2')));
    std::string upper = hash_starting('3');
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    write_file(store.dir() / (upper + ".CHK"), "upper-case name");
    write_file(store.dir() / (upper + ".PART"), "upper-case name");
    write_file(store.partial_path(hash_starting('4')), "partial");
    write_file(store.dir() / (hash_starting('5') + ".chk.tmp"), "other");
    write_file(store.dir() / (hash_starting('5') + ".chk.part"), "other");
    write_file(store.dir() / ("x" + hash_starting('6').substr(1) + ".chk"), "not a hash");

    const auto listing = store.list();
    const struct {
        std::string hash;
        bool chunk;
        bool partial;
    } cases[] = {
        {hash_starting('1'), true, false},   // a chunk file
        {hash_starting('2'), true, false},   // a folder: left to the look-up, which refuses it
        {hash_starting('3'), true, true},    // names in capitals, asked in small letters
        {upper, true, true},                 // and in capitals
        {hash_starting('4'), false, true},   // only a partial download
        {hash_starting('5'), false, false},  // another name that starts with the chunk's
        {hash_starting('6'), false, false},
        {hash_starting('7'), false, false},  // nothing at all
        {"not a hash", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listing.may_hold(c.hash), c.chunk) << c.hash;
        EXPECT_EQ(listing.may_hold_partial(c.hash), c.partial) << c.hash;
    }
}

TEST(ChunkStore, AListingCountsLinksAsTheLookUpDoes) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    TempDir dir;
    const ChunkStore store(dir.path() / "chunks");
    std::filesystem::create_directories(store.dir());
    write_file(dir.path() / "elsewhere", "target");
    std::filesystem::create_symlink(dir.path() / "elsewhere", store.chunk_path(hash_starting('1')));
    std::filesystem::create_symlink(dir.path() / "nowhere", store.chunk_path(hash_starting('2')));

    const auto listing = store.list();
    EXPECT_TRUE(listing.may_hold(hash_starting('1')));
    EXPECT_TRUE(listing.may_hold(hash_starting('2')));
    EXPECT_FALSE(listing.may_hold_partial(hash_starting('1')));
    EXPECT_TRUE(store.has_chunk(hash_starting('1')));
    EXPECT_FALSE(store.has_chunk(hash_starting('2')));
}

}  // namespace
}  // namespace launcher_core
