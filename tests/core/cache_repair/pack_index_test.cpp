// The byte cursor and the ZIDX index parser: every reason text at its boundary, in field order.
#include "cache_repair/pack_index.hpp"

#include "cache_repair/byte_cursor.hpp"
#include "support/cache_fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace launcher_core {
namespace {

using namespace launcher_test::cache_fixtures;

TEST(ByteCursor, IntegersAreLittleEndianAndNeverReadPastTheEnd) {
    const std::string bytes = Bytes().u8(1).u16(0x0302).u32(0x07060504).i32(-2).u64(0x0f0e0d0c0b0a0908).raw("xyz").bytes();
    ByteCursor cursor(bytes);
    EXPECT_EQ(cursor.u8(), 1);
    EXPECT_EQ(cursor.u16(), 0x0302);
    EXPECT_EQ(cursor.u32(), 0x07060504u);
    EXPECT_EQ(cursor.i32(), -2);
    EXPECT_EQ(cursor.u64(), 0x0f0e0d0c0b0a0908u);
    // 1 + 2 + 4 + 4 + 8 = 19 bytes have been read, which leaves only the 3 bytes of "xyz". The
    // failed 4-byte read reports both the count it needs and the count left.
    EXPECT_EQ(cursor.u32().error(), "unexpected EOF (need 4 bytes, 3 left)");
    // The failed read left the position at 19, so the three bytes can still be taken.
    EXPECT_EQ(cursor.position(), 19u);
    EXPECT_EQ(cursor.take(3), "xyz");
    EXPECT_EQ(cursor.take(1).error(), "unexpected EOF (need 1 bytes, 0 left)");
}

TEST(ByteCursor, Strings) {
    struct Row {
        std::string name;
        std::string bytes;
        std::string result;  // the text read, or the reason
    };
    // Lengths use a prefix of 7 bits per byte: 3 fits in one byte, 200 needs two, and 16384 is the
    // largest length accepted.
    const std::vector<Row> rows = {
        {"one-byte prefix", "\x03" "abc", "abc"},
        {"two-byte prefix", length_prefix(200) + std::string(200, 'q'), std::string(200, 'q')},
        {"16384 bytes", length_prefix(16384) + std::string(16384, 'a'), std::string(16384, 'a')},
        {"16385 bytes", length_prefix(16385) + std::string(16385, 'a'), "string length 16385 exceeds limit"},
        {"sixth prefix byte needed", std::string("\x80\x80\x80\x80\x80\x00", 6), "malformed 7-bit string length"},
        {"fifth byte's high bits fall outside 32 bits", std::string("\x80\x80\x80\x80\x10", 5), ""},
        {"prefix cut short", "\x80", "unexpected EOF (need 1 bytes, 0 left)"},
        {"bytes cut short", "\x05" "ab", "unexpected EOF (need 5 bytes, 2 left)"},
        {"invalid UTF-8", "\x02\xc3\x28", "invalid UTF-8 string in ZIDX"},
        {"UTF-8", "\x04" "\xc4\x91\xc3\xa0", "\xc4\x91\xc3\xa0"},
    };
    for (const auto& row : rows) {
        ByteCursor cursor(row.bytes);
        auto text = cursor.read_string();
        // Each row's result is the decoded text on success, or the reason on failure. In the
        // fifth-byte row, the only set bit lands at bit 32, beyond a 32-bit length, so the
        // expected result is empty.
        EXPECT_EQ(text ? std::string(*text) : text.error(), row.result) << row.name;
    }
}

// A valid version-1 index of one shard "a.pak" of 74 bytes, one archive and one entry.
IndexSpec base_index(std::int32_t version = 1) {
    // The folder holds one shard of pack type 6 with ten body bytes. Its single entry starts at
    // offset 64 and runs 10 bytes, so the shard is 74 bytes long.
    auto folder = PackFolder::make({{"a.pak", 6, "0123456789"}}, version);
    return folder.index;
}

std::string parse_reason(const IndexSpec& spec) {
    // Encodes the spec and parses it against build id "build-1", returning "ok" or the parser's
    // reason.
    auto parsed = parse_pack_index(spec.encode(), "build-1");
    return parsed ? std::string("ok") : parsed.error();
}

// Many rows break two fields at once. The expected reason names only the earlier field, which pins
// down the order in which the checks run.
TEST(PackIndex, ReasonsInFieldOrder) {
    struct Row {
        std::string name;
        std::int32_t version;
        std::function<void(IndexSpec&)> change;
        std::string reason;
    };
    // For example, the bad magic is reported over version 9, the unsafe name over pack_type 9,
    // archive_count -1 over entry_count -1, archive 1 over shard 5, and offset 63 over uncomp_len
    // -1. byte_length and offset are refused at 63 and accepted at 64.
    const std::vector<Row> rows = {
        {"valid v1", 1, [](IndexSpec&) {}, "ok"},
        {"valid v2", 2, [](IndexSpec&) {}, "ok"},
        {"magic", 1, [](IndexSpec& s) { s.magic = "ABCD"; s.version = 9; }, "invalid ZIDX magic 0x44434241"},
        {"version 0", 1, [](IndexSpec& s) { s.version = 0; }, "unsupported ZIDX version 0"},
        {"version 3", 1, [](IndexSpec& s) { s.version = 3; }, "unsupported ZIDX version 3"},
        {"build id", 1, [](IndexSpec& s) { s.build_id = "build-2"; }, "ZIDX build_id 'build-2' != current.txt 'build-1'"},
        {"shard_count -1", 1, [](IndexSpec& s) { s.shard_count = -1; }, "invalid shard_count -1"},
        {"shard_count 65537", 1, [](IndexSpec& s) { s.shard_count = 65537; }, "invalid shard_count 65537"},
        {"unsafe shard name", 1, [](IndexSpec& s) { s.shards[0].name = "..pak"; s.shards[0].pack_type = 9; },
         "shard 0 has unsafe filename '..pak'"},
        {"shard pack_type 8", 1, [](IndexSpec& s) { s.shards[0].pack_type = 8; s.shards[0].byte_length = 0; },
         "shard 0 has invalid pack_type 8"},
        {"byte_length 63", 1, [](IndexSpec& s) { s.shards[0].byte_length = 63; }, "shard 0 ('a.pak') has invalid byte_length 63"},
        {"byte_length negative", 1, [](IndexSpec& s) { s.shards[0].byte_length = -5; },
         "shard 0 ('a.pak') has invalid byte_length -5"},
        {"byte_length 64", 1, [](IndexSpec& s) { s.shards[0].byte_length = 64; s.entries[0].length = 0; }, "ok"},
        {"archive_count", 1, [](IndexSpec& s) { s.archive_count = -1; s.entry_count = -1; }, "invalid archive_count -1"},
        {"entry_count read before the archives", 1, [](IndexSpec& s) { s.entry_count = 16777217; },
         "invalid entry_count 16777217"},
        {"archive out of range", 1, [](IndexSpec& s) { s.entries[0].archive = 1; s.entries[0].shard = 5; },
         "entry 0 has out-of-range archive 1"},
        {"archive negative", 1, [](IndexSpec& s) { s.entries[0].archive = -1; }, "entry 0 has out-of-range archive -1"},
        {"entry pack_type", 1, [](IndexSpec& s) { s.entries[0].pack_type = 8; s.entries[0].shard = 5; },
         "entry 0 has invalid pack_type 8"},
        {"codec before shard", 2, [](IndexSpec& s) { s.entries[0].codec = 3; s.entries[0].shard = 5; },
         "entry 0 has unknown codec 3"},
        {"codec 2", 2, [](IndexSpec& s) { s.entries[0].codec = 2; }, "ok"},
        {"shard out of range", 1, [](IndexSpec& s) { s.entries[0].shard = 1; s.entries[0].offset = 0; },
         "entry 0 has out-of-range shard 1"},
        {"offset 63", 2, [](IndexSpec& s) { s.entries[0].offset = 63; s.entries[0].uncomp_len = -1; },
         "entry 0 has invalid offset/length (63/10)"},
        {"offset 64, length 0", 1, [](IndexSpec& s) { s.entries[0].length = 0; }, "ok"},
        {"negative length", 1, [](IndexSpec& s) { s.entries[0].length = -1; }, "entry 0 has invalid offset/length (64/-1)"},
        {"negative offset", 1, [](IndexSpec& s) { s.entries[0].offset = -64; }, "entry 0 has invalid offset/length (-64/10)"},
        {"uncomp_len", 2, [](IndexSpec& s) { s.entries[0].uncomp_len = -1; s.entries[0].last = -1; },
         "entry 0 has negative uncomp_len -1"},
        {"last i32", 1, [](IndexSpec& s) { s.entries[0].last = -1; s.entries[0].length = 1000; },
         "entry 0 has invalid offset/length (64/1000)"},
        {"extent equal to byte_length", 1, [](IndexSpec& s) { s.entries[0].offset = 65; s.entries[0].length = 9; }, "ok"},
        {"extent one past", 1, [](IndexSpec& s) { s.entries[0].offset = 65; s.entries[0].length = 10; },
         "entry 0 extends past shard a.pak (75 > 74)"},
        {"extent at the largest offset", 1,
         [](IndexSpec& s) { s.entries[0].offset = INT64_MAX; s.entries[0].length = INT32_MAX; },
         "entry 0 extends past shard a.pak (9223372039002259454 > 74)"},
        {"second entry counted from 0", 1, [](IndexSpec& s) { s.entries.push_back(s.entries[0]); s.entries[1].shard = 2; },
         "entry 1 has out-of-range shard 2"},
        {"end marker", 1, [](IndexSpec& s) { s.end_magic = "ZENd"; }, "invalid ZEND magic 0x644e455a"},
        {"one byte after the end marker", 1, [](IndexSpec& s) { s.trailing = "x"; }, "1 trailing bytes after ZEND"},
        {"v2 reserved table", 2, [](IndexSpec& s) { s.reserved_count = 3; }, "ok"},
    };
    for (const auto& row : rows) {
        // Each row starts from a fresh valid index of its version, so one row's change never
        // carries into the next.
        IndexSpec spec = base_index(row.version);
        row.change(spec);
        // In the extent rows, 65 + 9 = 74 equals byte_length and passes, while 65 + 10 = 75 fails.
        // INT64_MAX + INT32_MAX is reported as 9223372039002259454, so the sum is formed without
        // wrapping.
        EXPECT_EQ(parse_reason(spec), row.reason) << row.name;
    }
    const std::string whole = base_index(1).encode();
    // Dropping the last byte leaves 3 of the 4 bytes that the final read needs, so a truncated
    // index shows up as the cursor's EOF reason.
    EXPECT_EQ(parse_pack_index(whole.substr(0, whole.size() - 1), "build-1").error(), "unexpected EOF (need 4 bytes, 3 left)");
}

TEST(PackIndex, ExpectedShardTags) {
    auto v1 = parse_pack_index(base_index(1).encode(), "build-1");
    ASSERT_TRUE(v1);
    // For shard 0, a version-1 index expects the build id it was given.
    EXPECT_EQ(v1->expected_tag(0, "build-1"), "build-1");
    IndexSpec typed = base_index(2);
    typed.flags = 2;
    auto v2 = parse_pack_index(typed.encode(), "build-1");
    ASSERT_TRUE(v2);
    // In version 2, flags 2 selects the "zpak_v2_texture" tag, while flags 1 | 4, which lacks that
    // bit, falls back to the build id.
    EXPECT_EQ(v2->expected_tag(0, "build-1"), "zpak_v2_texture");
    typed.flags = 1 | 4;
    v2 = parse_pack_index(typed.encode(), "build-1");
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->expected_tag(0, "build-1"), "build-1");
}

TEST(PackIndex, SafePackNames) {
    // Names of up to 128 bytes from the pack-name class pass. The empty name, dot-only names,
    // names containing "..", path separators, spaces and non-ASCII bytes fail.
    for (std::string_view name : {"a", "a.pak", "A-b_c.9", "x.y.z"}) EXPECT_TRUE(is_safe_pack_name(name)) << name;
    EXPECT_TRUE(is_safe_pack_name(std::string(128, 'a')));
    EXPECT_FALSE(is_safe_pack_name(std::string(129, 'a')));
    for (std::string_view name : {"", ".", "..", "a..b", "a/b", "a\\b", "a b", "\xc3\xa0"}) {
        EXPECT_FALSE(is_safe_pack_name(name)) << name;
    }
}

}  // namespace
}  // namespace launcher_core
