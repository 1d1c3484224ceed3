// File entries, chunk references, chunk parameters and chunk compression: their object and array
// forms, from text and from a parsed value, the error texts, and the writer.
#include "records/file_entry.hpp"

#include "support/json_outcome.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace launcher_core {
namespace {

using launcher_test::json_error;
using launcher_test::outcome;
using launcher_test::read_text;
using launcher_test::read_value;
using launcher_test::record_fixture;

constexpr std::string_view kHash = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

const std::string kChunk =
    R"({"blake3":"c1","raw_size":4,"compressed_size":3,"compression":"zstd","offset":0})";

using Case = launcher_test::ReadCase;

class FileEntryRead : public testing::TestWithParam<Case> {};

TEST_P(FileEntryRead, FromTextAndFromValue) {
    const Case& c = GetParam();
    EXPECT_EQ(read_text<FileEntry>(c.text), c.from_text);
    EXPECT_EQ(read_value<FileEntry>(c.text), c.from_value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileEntryRead,
    testing::Values(
        Case{"ObjectWithoutExecutable", R"({"path":"a","size":4,"sha256":"s","blake3":"b","chunks":[)" + kChunk + "]}",
             "ok", "ok"},
        Case{"ExecutableNull", R"({"path":"a","size":4,"sha256":"s","blake3":"b","executable":null,"chunks":[]})",
             "invalid type: null, expected a boolean at line 1 column 61",
             "invalid type: null, expected a boolean"},
        Case{"ChunksNull", R"({"path":"a","size":4,"sha256":"s","blake3":"b","chunks":null})",
             "invalid type: null, expected a sequence at line 1 column 57", "invalid type: null, expected a sequence"},
        Case{"ChunksMissing", R"({"path":"a","size":4,"sha256":"s","blake3":"b"})",
             "missing field `chunks` at line 1 column 47", "missing field `chunks`"},
        Case{"FirstMissingInDeclarationOrder", R"({"chunks":[],"path":"a"})",
             "missing field `size` at line 1 column 24", "missing field `size`"},
        Case{"DuplicatePath", R"({"path":"a","path":"b","size":4,"sha256":"s","blake3":"b","chunks":[]})",
             "duplicate field `path` at line 1 column 13", "ok"},
        Case{"UnknownKeySkippedWithNestedValue",
             R"({"path":"a","extra":{"x":[1,{"y":null}]},"size":0,"sha256":"s","blake3":"b","chunks":[]})", "ok",
             "ok"},
        Case{"EmptyChunks", R"({"path":"a","size":0,"sha256":"s","blake3":"b","chunks":[]})", "ok", "ok"},
        Case{"PathNotString", R"({"path":1,"size":0,"sha256":"s","blake3":"b","chunks":[]})",
             "invalid type: integer `1`, expected a string at line 1 column 9",
             "invalid type: integer `1`, expected a string"},
        Case{"SizeNegative", R"({"path":"a","size":-1,"sha256":"s","blake3":"b","chunks":[]})",
             "invalid value: integer `-1`, expected u64 at line 1 column 20",
             "invalid value: integer `-1`, expected u64"},
        Case{"SizeAsFloat", R"({"path":"a","size":1.0,"sha256":"s","blake3":"b","chunks":[]})",
             "invalid type: floating point `1.0`, expected u64 at line 1 column 20",
             "invalid type: floating point `1.0`, expected u64"},
        Case{"NotARecord", R"("file")", R"(invalid type: string "file", expected struct FileEntry at line 1 column 1)",
             R"(invalid type: string "file", expected struct FileEntry)"},
        Case{"ArraySix", R"(["a",4,"s","b",true,[)" + kChunk + "]]", "ok", "ok"},
        Case{"ArrayFourFailsAtChunks", R"(["a",4,"s","b"])",
             "invalid length 5, expected struct FileEntry with 6 elements at line 1 column 15",
             "invalid length 5, expected struct FileEntry with 6 elements"},
        Case{"ArrayFiveWithBooleanFailsAtChunks", R"(["a",4,"s","b",false])",
             "invalid length 5, expected struct FileEntry with 6 elements at line 1 column 21",
             "invalid length 5, expected struct FileEntry with 6 elements"},
        Case{"ArrayFiveWithListIsWrongTypeForExecutable", R"(["a",4,"s","b",[]])",
             "invalid type: sequence, expected a boolean at line 1 column 16",
             "invalid type: sequence, expected a boolean"},
        Case{"ArraySeven", R"(["a",4,"s","b",true,[],1])", "trailing characters at line 1 column 24",
             "invalid length 7, expected fewer elements in array"},
        Case{"ArraySixTrailingComma", R"(["a",4,"s","b",true,[],])", "trailing comma at line 1 column 24",
             "unparsable: trailing comma at line 1 column 24"},
        Case{"ChunkInvalid", R"({"path":"a","size":4,"sha256":"s","blake3":"b","chunks":[{"blake3":"c"}]})",
             "missing field `raw_size` at line 1 column 71", "missing field `raw_size`"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class ChunkRefRead : public testing::TestWithParam<Case> {};

TEST_P(ChunkRefRead, FromTextAndFromValue) {
    const Case& c = GetParam();
    EXPECT_EQ(read_text<ChunkRef>(c.text), c.from_text);
    EXPECT_EQ(read_value<ChunkRef>(c.text), c.from_value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkRefRead,
    testing::Values(
        Case{"Valid", kChunk, "ok", "ok"},
        Case{"RawSizeNull", R"({"blake3":"c","raw_size":null,"compressed_size":1,"compression":"none","offset":0})",
             "invalid type: null, expected u32 at line 1 column 26", "invalid type: null, expected u32"},
        Case{"RawSizeMaxU32", R"({"blake3":"c","raw_size":4294967295,"compressed_size":1,"compression":"none","offset":0})",
             "ok", "ok"},
        Case{"RawSizeAboveU32", R"({"blake3":"c","raw_size":4294967296,"compressed_size":1,"compression":"none","offset":0})",
             "invalid value: integer `4294967296`, expected u32 at line 1 column 26",
             "invalid value: integer `4294967296`, expected u32"},
        Case{"RawSizeNegative", R"({"blake3":"c","raw_size":-4,"compressed_size":1,"compression":"none","offset":0})",
             "invalid value: integer `-4`, expected u32 at line 1 column 26",
             "invalid value: integer `-4`, expected u32"},
        Case{"RawSizeFraction", R"({"blake3":"c","raw_size":1.0,"compressed_size":1,"compression":"none","offset":0})",
             "invalid type: floating point `1.0`, expected u32 at line 1 column 26",
             "invalid type: floating point `1.0`, expected u32"},
        Case{"RawSizeExponent", R"({"blake3":"c","raw_size":1e3,"compressed_size":1,"compression":"none","offset":0})",
             "invalid type: floating point `1000.0`, expected u32 at line 1 column 26",
             "invalid type: floating point `1000.0`, expected u32"},
        Case{"OffsetMaxU64",
             R"({"blake3":"c","raw_size":1,"compressed_size":1,"compression":"none","offset":18446744073709551615})",
             "ok", "ok"},
        Case{"OffsetBeyondU64IsFloat",
             R"({"blake3":"c","raw_size":1,"compressed_size":1,"compression":"none","offset":18446744073709551616})",
             "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 78",
             "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        Case{"CompressionWrongCase", R"({"blake3":"c","raw_size":1,"compressed_size":1,"compression":"ZSTD","offset":0})",
             "unknown variant `ZSTD`, expected `zstd` or `none` at line 1 column 62",
             "unknown variant `ZSTD`, expected `zstd` or `none`"},
        Case{"CompressionObjectForm",
             R"({"blake3":"c","raw_size":1,"compressed_size":1,"compression":{"none":null},"offset":0})", "ok", "ok"},
        Case{"CompressionObjectWithValue",
             R"({"blake3":"c","raw_size":1,"compressed_size":1,"compression":{"none":0},"offset":0})",
             "invalid type: integer `0`, expected unit variant at line 1 column 70",
             "invalid type: integer `0`, expected unit variant"},
        Case{"CompressionEmptyObject",
             R"({"blake3":"c","raw_size":1,"compressed_size":1,"compression":{},"offset":0})",
             "invalid length 0, expected map with a single key at line 1 column 63",
             "invalid length 0, expected map with a single key"},
        Case{"CompressionTwoKeys",
             R"({"blake3":"c","raw_size":1,"compressed_size":1,"compression":{"none":null,"zstd":null},"offset":0})",
             "expected `}` at line 1 column 75", "expected `}`"},
        Case{"CompressionNumber", R"({"blake3":"c","raw_size":1,"compressed_size":1,"compression":1,"offset":0})",
             "invalid type: integer `1`, expected variant identifier at line 1 column 62",
             "invalid type: integer `1`, expected variant identifier"},
        Case{"DuplicateBlake3",
             R"({"blake3":"c","blake3":"d","raw_size":1,"compressed_size":1,"compression":"none","offset":0})",
             "duplicate field `blake3` at line 1 column 15", "ok"},
        Case{"WithoutOffset", R"({"blake3":"c","raw_size":1,"compressed_size":1,"compression":"none"})",
             "missing field `offset` at line 1 column 68", "missing field `offset`"},
        Case{"WithoutRawSizeAndOffset", R"({"blake3":"c","compressed_size":1,"compression":"none"})",
             "missing field `raw_size` at line 1 column 55", "missing field `raw_size`"},
        Case{"UnknownKeySkipped",
             R"({"blake3":"c","raw_size":1,"note":[1,2],"compressed_size":1,"compression":"none","offset":0})", "ok",
             "ok"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class ChunkParamsRead : public testing::TestWithParam<Case> {};

TEST_P(ChunkParamsRead, FromTextAndFromValue) {
    const Case& c = GetParam();
    EXPECT_EQ(read_text<ChunkParams>(c.text), c.from_text);
    EXPECT_EQ(read_value<ChunkParams>(c.text), c.from_value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkParamsRead,
    testing::Values(Case{"ArrayOfThree", "[1,2,3]", "ok", "ok"},
                    Case{"ArrayOfTwo", "[1,2]", "invalid length 2, expected struct ChunkParams with 3 elements at line 1 column 5",
                         "invalid length 2, expected struct ChunkParams with 3 elements"},
                    Case{"ArrayOfFour", "[1,2,3,4]", "trailing characters at line 1 column 8",
                         "invalid length 4, expected fewer elements in array"},
                    Case{"EmptyArray", "[]", "invalid length 0, expected struct ChunkParams with 3 elements at line 1 column 2",
                         "invalid length 0, expected struct ChunkParams with 3 elements"},
                    Case{"Null", "null", "invalid type: null, expected struct ChunkParams at line 1 column 1",
                         "invalid type: null, expected struct ChunkParams"},
                    Case{"Object", R"({"max_size":3,"min_size":1,"avg_size":2})", "ok", "ok"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(FileEntryValues, ReadFieldsAsGiven) {
    const auto entry = json::from_json<FileEntry>(
        R"({"path":"bin/Game.exe","size":10,"sha256":"S","blake3":"B","executable":true,"chunks":[)"
        R"({"blake3":"c1","raw_size":4,"compressed_size":3,"compression":"zstd","offset":0},)"
        R"(["c2",6,6,{"none":null},4]]})");
    ASSERT_TRUE(entry.has_value()) << json_error(entry.error());
    const FileEntry expected{"bin/Game.exe", 10, "S", "B", true,
                             {ChunkRef{"c1", 4, 3, ChunkCompression::zstd, 0},
                              ChunkRef{"c2", 6, 6, ChunkCompression::none, 4}}};
    EXPECT_EQ(*entry, expected);

    const auto defaults = json::from_json<FileEntry>(R"(["p",0,"s","b"  ,  false, [] ])");
    ASSERT_TRUE(defaults.has_value());
    EXPECT_FALSE(defaults->executable);
    const auto ended = json::from_json<ChunkParams>(R"({"min_size":4294967295,"avg_size":0,"max_size":7})");
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, (ChunkParams{4294967295U, 0, 7}));
}

TEST(FileEntryWrite, PrettyFormByteExactAndReadsBack) {
    const FileEntry entry{"data/a.pak", 18446744073709551615ULL, std::string(kHash), "b\"q\\", false,
                          {ChunkRef{"c1", 4, 3, ChunkCompression::zstd, 0},
                           ChunkRef{"c2", 6, 6, ChunkCompression::none, 4}}};
    const std::string expected = R"({
  "path": "data/a.pak",
  "size": 18446744073709551615,
  "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "blake3": "b\"q\\",
  "executable": false,
  "chunks": [
    {
      "blake3": "c1",
      "raw_size": 4,
      "compressed_size": 3,
      "compression": "zstd",
      "offset": 0
    },
    {
      "blake3": "c2",
      "raw_size": 6,
      "compressed_size": 6,
      "compression": "none",
      "offset": 4
    }
  ]
})";
    const std::string text = json::to_pretty_json(entry);
    EXPECT_EQ(text, expected);
    const auto back = json::from_json<FileEntry>(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, entry);
}

TEST(FileEntryWrite, AbsentExecutableAndUnknownKeysAreNormalisedOnWrite) {
    const auto entry = json::from_json<FileEntry>(
        R"({"path":"a","size":0,"sha256":"s","blake3":"b","chunks":[],"comment":"dropped"})");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(json::to_compact_json(*entry),
              R"({"path":"a","size":0,"sha256":"s","blake3":"b","executable":false,"chunks":[]})");
    EXPECT_EQ(json::to_pretty_json(*entry), R"({
  "path": "a",
  "size": 0,
  "sha256": "s",
  "blake3": "b",
  "executable": false,
  "chunks": []
})");
}

TEST(FileEntryCopy, IsDeep) {
    FileEntry original{"a", 4, "s", "b", false, {ChunkRef{"c", 4, 4, ChunkCompression::none, 0}}};
    FileEntry copy = original;
    copy.chunks[0].blake3 = "changed";
    copy.path = "other";
    EXPECT_EQ(original.chunks[0].blake3, "c");
    EXPECT_EQ(original.path, "a");
}

}  // namespace
}  // namespace launcher_core
