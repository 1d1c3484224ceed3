// The installed-state records: the installed release with its manifest, the verified-files cache
// and its entries, read from the bytes of their files in object and array form, the error texts with their positions, and the pretty
// writer's exact layout.
#include "records/installed_state.hpp"

#include "support/json_outcome.hpp"

#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace launcher_core {
namespace {

using launcher_test::case_name;
using launcher_test::json_error;
using launcher_test::outcome;
using launcher_test::read_text;
using launcher_test::read_value;
using launcher_test::record_fixture;

const std::filesystem::path kData = std::filesystem::path(ZOKA_TEST_DATA_DIR) / "records";

using Case = launcher_test::TextCase;

const std::string kEntry = R"({"size":1,"mtime_secs":2,"mtime_nanos":300,"blake3":"b","sha256":"s"})";

// An entry with one member replaced by `member` (for example `"size":-1`).
std::string entry_with(std::string_view member) {
    // The given member takes the place of `sha256` and is written after `blake3`; the fixed prefix
    // is 56 characters, so in the EntryFieldError case the member's value starts at column 33 + 66
    // = 99.
    return R"({"size":1,"mtime_secs":2,"mtime_nanos":300,"blake3":"b",)" + std::string(member) + "}";
}

// In array form the record is positional, `[schema_version, files]`, with `files` optional at the
// end: `[1]` reads, `[]` fails with an invalid length at its closing bracket, and an extra element
// is reported as trailing characters where it starts, column 7 in `[1,{},2]`.
class VerifiedFileRecordRead : public testing::TestWithParam<Case> {};

// Each case pairs a text with an outcome string, "ok" on success and otherwise the error message
// with its line and column, so a mismatch prints both messages.
TEST_P(VerifiedFileRecordRead, FromText) {
    // Unknown keys at the record level are skipped together with their whole nested value, but
    // that value must still be well-formed, as the trailing-comma case shows; `files` may be left
    // out, `schema_version` may not.
    EXPECT_EQ(outcome(VerifiedFileRecord::from_json(GetParam().text)), GetParam().outcome);
}

// Type and value errors point at the first character of the offending value (column 19, just after
// the 18-character `{"schema_version":`), missing-field errors at the object's closing brace, and
// duplicate fields at the opening quote of the repeated key.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifiedFileRecordRead,
    testing::Values(
        Case{"OnlySchemaVersion", R"({"schema_version":1})", "ok"},
        Case{"OnlyFiles", R"({"files":{}})", "missing field `schema_version` at line 1 column 12"},
        Case{"FilesNull", R"({"schema_version":1,"files":null})",
             "invalid type: null, expected a map at line 1 column 29"},
        Case{"FilesAsList", R"({"schema_version":1,"files":[]})",
             "invalid type: sequence, expected a map at line 1 column 29"},
        Case{"DuplicateSchemaVersion", R"({"schema_version":1,"schema_version":1})",
             "duplicate field `schema_version` at line 1 column 21"},
        Case{"DuplicateFiles", R"({"schema_version":1,"files":{},"files":{}})",
             "duplicate field `files` at line 1 column 32"},
        Case{"UnknownKeySkippedWithItsValue", R"({"x":{"y":[1,{"z":null}]},"schema_version":1,"files":{}})", "ok"},
        Case{"UnknownKeyValueMustBeWellFormed", R"({"x":[1,],"schema_version":1})",
             "trailing comma at line 1 column 9"},
        Case{"SchemaVersionAboveU32", R"({"schema_version":4294967296})",
             "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
        Case{"SchemaVersionNegative", R"({"schema_version":-1})",
             "invalid value: integer `-1`, expected u32 at line 1 column 19"},
        Case{"SchemaVersionFraction", R"({"schema_version":1.0})",
             "invalid type: floating point `1.0`, expected u32 at line 1 column 19"},
        Case{"SchemaVersionString", R"({"schema_version":"1"})",
             R"(invalid type: string "1", expected u32 at line 1 column 19)"},
        Case{"SchemaVersionNull", R"({"schema_version":null})",
             "invalid type: null, expected u32 at line 1 column 19"},
        Case{"ArrayOfOne", "[1]", "ok"},
        Case{"ArrayOfTwo", R"([1,{"a":)" + kEntry + "}]", "ok"},
        Case{"EmptyArray", "[]", "invalid length 0, expected struct VerifiedFileRecord with 2 elements at line 1 column 2"},
        Case{"ArrayOfThree", "[1,{},2]", "trailing characters at line 1 column 7"},
        Case{"ArrayTrailingComma", "[1,{},]", "trailing comma at line 1 column 7"},
        Case{"ArrayFilesNull", "[1,null]", "invalid type: null, expected a map at line 1 column 4"},
        Case{"String", R"("files")", R"(invalid type: string "files", expected struct VerifiedFileRecord at line 1 column 1)"},
        Case{"Null", "null", "invalid type: null, expected struct VerifiedFileRecord at line 1 column 1"},
        Case{"Number", " 1", "invalid type: integer `1`, expected struct VerifiedFileRecord at line 1 column 2"},
        Case{"EmptyText", " \n", "EOF while parsing a value at line 2 column 1"},
        Case{"SecondValue", R"({"schema_version":1} {})", "trailing characters at line 1 column 22"},
        Case{"WhitespaceAround", "\n\t {\r\n  \"schema_version\" : 1 } \n", "ok"},
        Case{"PositionOnLaterLine", "{\n  \"schema_version\": 1,\n  \"files\": {\n    \"a\": 7\n  }\n}",
             "invalid type: integer `7`, expected struct VerifiedFileEntry at line 4 column 10"},
        Case{"EntryFieldError", R"({"schema_version":1,"files":{"a":)" + entry_with(R"("sha256":1)") + "}}",
             "invalid type: integer `1`, expected a string at line 1 column 99"},
        Case{"EntryMissingField", R"({"schema_version":1,"files":{"a":{"size":1}}})",
             "missing field `mtime_secs` at line 1 column 43"}),
    case_name<Case>);

// Integers too large for u64 are parsed as floating point and fail as a type error; below i64's
// minimum the same happens, while 9223372036854775808 still fits u64 and is rejected as an
// out-of-range integer value.
class VerifiedFileEntryRead : public testing::TestWithParam<Case> {};

TEST_P(VerifiedFileEntryRead, FromText) {
    // `1e2` is also a float though its value is whole. Missing fields are named in declaration
    // order (size, mtime_secs, mtime_nanos, blake3, sha256), so `{"sha256":"s","size":0}` reports
    // `mtime_secs`.
    EXPECT_EQ(outcome(VerifiedFileEntry::from_json(GetParam().text)), GetParam().outcome);
}

// The entry's array form needs all five elements: four fail with an invalid length at the closing
// bracket, column 14, and a sixth is reported at its own first character, column 19.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifiedFileEntryRead,
    testing::Values(
        Case{"Object", kEntry, "ok"},
        Case{"SizeMaxU64", R"({"size":18446744073709551615,"mtime_secs":0,"mtime_nanos":0,"blake3":"b","sha256":"s"})",
             "ok"},
        Case{"SizeBeyondU64IsFloat",
             R"({"size":18446744073709551616,"mtime_secs":0,"mtime_nanos":0,"blake3":"b","sha256":"s"})",
             "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 9"},
        Case{"SizeNegative", R"({"size":-1,"mtime_secs":0,"mtime_nanos":0,"blake3":"b","sha256":"s"})",
             "invalid value: integer `-1`, expected u64 at line 1 column 9"},
        Case{"SizeExponent", R"({"size":1e2,"mtime_secs":0,"mtime_nanos":0,"blake3":"b","sha256":"s"})",
             "invalid type: floating point `100.0`, expected u64 at line 1 column 9"},
        Case{"MtimeSecsMinusOne", R"({"size":0,"mtime_secs":-1,"mtime_nanos":0,"blake3":"b","sha256":"s"})", "ok"},
        Case{"MtimeSecsMinI64",
             R"({"size":0,"mtime_secs":-9223372036854775808,"mtime_nanos":0,"blake3":"b","sha256":"s"})", "ok"},
        Case{"MtimeSecsBelowI64IsFloat",
             R"({"size":0,"mtime_secs":-9223372036854775809,"mtime_nanos":0,"blake3":"b","sha256":"s"})",
             "invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 column 24"},
        Case{"MtimeSecsAboveI64",
             R"({"size":0,"mtime_secs":9223372036854775808,"mtime_nanos":0,"blake3":"b","sha256":"s"})",
             "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
        Case{"MtimeNanosAboveU32",
             R"({"size":0,"mtime_secs":0,"mtime_nanos":4294967296,"blake3":"b","sha256":"s"})",
             "invalid value: integer `4294967296`, expected u32 at line 1 column 40"},
        Case{"MtimeNanosNull", R"({"size":0,"mtime_secs":0,"mtime_nanos":null,"blake3":"b","sha256":"s"})",
             "invalid type: null, expected u32 at line 1 column 40"},
        Case{"DigestNotString", R"({"size":0,"mtime_secs":0,"mtime_nanos":0,"blake3":true,"sha256":"s"})",
             "invalid type: boolean `true`, expected a string at line 1 column 51"},
        Case{"MissingSha256", R"({"size":0,"mtime_secs":0,"mtime_nanos":0,"blake3":"b"})",
             "missing field `sha256` at line 1 column 54"},
        Case{"FirstMissingInDeclarationOrder", R"({"sha256":"s","size":0})",
             "missing field `mtime_secs` at line 1 column 23"},
        Case{"DuplicateBlake3", R"({"size":0,"mtime_secs":0,"mtime_nanos":0,"blake3":"b","blake3":"b","sha256":"s"})",
             "duplicate field `blake3` at line 1 column 55"},
        Case{"Array", R"([1,-2,300,"b","s"])", "ok"},
        Case{"ArrayOfFour", R"([1,-2,300,"b"])",
             "invalid length 4, expected struct VerifiedFileEntry with 5 elements at line 1 column 14"},
        Case{"ArrayOfSix", R"([1,-2,300,"b","s",0])", "trailing characters at line 1 column 19"}),
    case_name<Case>);

// Repeated keys inside `files` are map keys, not fields, so they are no error: the later `b/x`
// object replaces the earlier array-form entry, and object and array entries can be mixed in one
// map.
TEST(VerifiedFileRecordRead, KeepsValuesAndTheLaterOfARepeatedPath) {
    const auto record = VerifiedFileRecord::from_json(
        R"({"schema_version":1,"files":{"b/x":[5,-1,999999900,"B1","S1"],"a/y":)" + kEntry +
        R"(,"b/x":{"size":6,"mtime_secs":-9223372036854775808,"mtime_nanos":0,"blake3":"B2","sha256":"S2"}}})");
    ASSERT_TRUE(record.has_value()) << outcome(record);
    // `-9223372036854775807LL - 1` spells i64's minimum because the literal 9223372036854775808
    // does not fit in long long before negation.
    const VerifiedFileRecord expected{
        1, {{"a/y", VerifiedFileEntry{1, 2, 300, "b", "s"}},
            {"b/x", VerifiedFileEntry{6, -9223372036854775807LL - 1, 0, "B2", "S2"}}}};
    EXPECT_EQ(*record, expected);

    // A one-element array gives the version and an empty file map.
    const auto only_version = VerifiedFileRecord::from_json("[7]");
    ASSERT_TRUE(only_version.has_value());
    EXPECT_EQ(*only_version, (VerifiedFileRecord{7, {}}));
}

TEST(VerifiedFileRecordRead, NestingLimitCountsTheRecordAsFirstLevel) {
    // The record is level 1, `x` opens level 2; the array that opens level 128 is refused.
    const auto nested = [](std::size_t levels) {
        // The brackets sit under the unknown key `x`, so only their depth is judged, not their
        // type.
        return R"({"schema_version":1,"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    EXPECT_EQ(outcome(VerifiedFileRecord::from_json(nested(126))), "ok");
    // The prefix before the brackets is 24 characters, so with 127 brackets the last opening one
    // sits at column 24 + 127 = 151, and that is where the refusal is reported.
    EXPECT_EQ(outcome(VerifiedFileRecord::from_json(nested(127))), "recursion limit exceeded at line 1 column 151");
}

// A cache of two files, one with a last-write time before 1970, and a path that needs escapes.
VerifiedFileRecord sample_cache() {
    // The first entry uses one 64-character string for both digests; the second uses two distinct
    // ones.
    const std::string hash(64, 'a');
    // The first path holds a quote, a backslash, the control byte 0x01 and a two-byte UTF-8
    // sequence, so the writer must escape some bytes and pass others through. Its entry also
    // carries u64's maximum size and nanos just under one second.
    return VerifiedFileRecord{
        1,
        {{"client/data/\"q\"\\\x01\xc3\xa9.pak", VerifiedFileEntry{18446744073709551615ULL, -1, 999999900, hash, hash}},
         {"client/bin/game.exe", VerifiedFileEntry{0, 1714564800, 0, std::string(64, 'b'), std::string(64, 'c')}}}};
}

// The written text must match the fixture exactly and then read back to a record equal to a fresh
// sample, so writer and reader agree on the escaped path and the extreme numbers.
TEST(VerifiedFileRecordWrite, PrettyFormMatchesFixtureByteForByte) {
    const std::string expected = launcher_test::read_file(kData / "installed_verified_files.json");
    const std::string text = sample_cache().to_pretty_json().value();
    EXPECT_EQ(text, expected);
    const auto back = VerifiedFileRecord::from_json(text);
    ASSERT_TRUE(back.has_value()) << outcome(back);
    EXPECT_EQ(*back, sample_cache());
}

TEST(VerifiedFileRecordWrite, EmptyCacheAndEntryLayout) {
    // An empty map is written as `{}` on the `files` line instead of over two lines; indentation
    // is two spaces per level, with a colon and a space between key and value.
    EXPECT_EQ((VerifiedFileRecord{1, {}}.to_pretty_json().value()), "{\n  \"schema_version\": 1,\n  \"files\": {}\n}");
    EXPECT_EQ((VerifiedFileEntry{4, -1, 100, "b", "s"}.to_pretty_json().value()),
              "{\n  \"size\": 4,\n  \"mtime_secs\": -1,\n  \"mtime_nanos\": 100,\n  \"blake3\": \"b\",\n"
              "  \"sha256\": \"s\"\n}");
}

// Keys are written in byte order, not in the order read: `B` (0x42) sorts before `a` (0x61) and
// `b` (0x62). The unknown `note` key and the input's placement of `schema_version` after `files`
// leave no trace in the output.
TEST(VerifiedFileRecordWrite, UnknownKeysAreDroppedAndFilesSortedByBytes) {
    const auto record = VerifiedFileRecord::from_json(
        R"({"files":{"b":[2,0,0,"",""],"B":[1,0,0,"",""],"a":[3,0,0,"",""]},"note":"dropped","schema_version":1})");
    ASSERT_TRUE(record.has_value()) << outcome(record);
    // Builds one entry as it appears two levels deep, with four and six spaces of indent; doubled
    // braces are literal braces in fmt.
    const auto entry = [](char key, int size) {
        return fmt::format("    \"{}\": {{\n      \"size\": {},\n      \"mtime_secs\": 0,\n      \"mtime_nanos\": 0,\n"
                           "      \"blake3\": \"\",\n      \"sha256\": \"\"\n    }}",
                           key, size);
    };
    EXPECT_EQ(record->to_pretty_json().value(), "{\n  \"schema_version\": 1,\n  \"files\": {\n" + entry('B', 1) + ",\n" +
                                            entry('a', 3) + ",\n" + entry('b', 2) + "\n  }\n}");
}

// A small manifest with `launcher` null and no components. The ActiveState cases embed it, and
// their column numbers depend on its 234-character length.
const std::string kManifest =
    R"({"schema_version":1,"channel":"live","version":7,"display_version":"7.0","issued_utc":"2024-05-01T12:00:00Z",)"
    R"("expires_utc":"2024-06-01T12:00:00Z","chunk_params":{"min_size":1,"avg_size":2,"max_size":3},"launcher":null,)"
    R"("components":{}})";

// An active state whose `release_version` is `version` and whose manifest is `manifest`.
std::string active(std::string_view version, const std::string& manifest = kManifest) {
    // For a one-character version the text before the manifest is 107 characters, so the manifest
    // starts at column 108, where the null-manifest case points, and a 37-character manifest ends
    // at 108 + 37 - 1 = 144.
    return R"({"channel":"live","release_version":)" + std::string(version) +
           R"(,"display_version":"7.0","installed_components":["client"],"manifest":)" + manifest + "}";
}

// Like the verified-files record and unlike the journal, the active state skips unknown keys.
// Missing fields are named in declaration order, so a text lacking both `channel` and `manifest`
// reports `channel`.
class ActiveStateRead : public testing::TestWithParam<Case> {};

// `release_version` type and value errors point at column 37, the first character after
// `"release_version":`.
TEST_P(ActiveStateRead, FromText) { EXPECT_EQ(outcome(ActiveState::from_json(GetParam().text)), GetParam().outcome); }

// The repeated `manifest` is reported at column 343: the first 341 characters of the active text,
// a comma, then the opening quote of the second key. A sixth array element is reported at 255,
// just past the 253-character five-element prefix and its comma.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActiveStateRead,
    testing::Values(
        Case{"Object", active("7"), "ok"},
        Case{"ExtraKeyReads", R"({"note":{"x":[1]},)" + active("7").substr(1), "ok"},
        Case{"ReleaseVersionMaxU64", active("18446744073709551615"), "ok"},
        Case{"ReleaseVersionFraction", active("1.0"),
             "invalid type: floating point `1.0`, expected u64 at line 1 column 37"},
        Case{"ReleaseVersionNegative", active("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 37"},
        Case{"ReleaseVersionString", active(R"("7")"),
             R"(invalid type: string "7", expected u64 at line 1 column 37)"},
        Case{"LacksChannelAndManifest",
             R"({"release_version":7,"display_version":"7.0","installed_components":[]})",
             "missing field `channel` at line 1 column 71"},
        Case{"LacksManifest", R"({"channel":"live","release_version":7,"display_version":"7.0","installed_components":[]})",
             "missing field `manifest` at line 1 column 88"},
        Case{"ManifestTwice", active("7").substr(0, active("7").size() - 1) + R"(,"manifest":)" + kManifest + "}",
             "duplicate field `manifest` at line 1 column 343"},
        Case{"ManifestNull", active("7", "null"),
             "invalid type: null, expected struct ReleaseManifest at line 1 column 108"},
        Case{"ManifestError", active("7", R"({"schema_version":1,"channel":"live"})"),
             "missing field `version` at line 1 column 144"},
        Case{"ManifestTimeUnreadable",
             active("7", R"([1,"live",7,"7.0","2024-05-01","2024-06-01T12:00:00Z",[1,2,3],null,{}])"),
             "premature end of input at line 1 column 126"},
        Case{"InstalledComponentsNull",
             R"({"channel":"live","release_version":7,"display_version":"7.0","installed_components":null})",
             "invalid type: null, expected a sequence at line 1 column 86"},
        Case{"InstalledComponentNotString",
             R"({"channel":"live","release_version":7,"display_version":"7.0","installed_components":["a",1]})",
             "invalid type: integer `1`, expected a string at line 1 column 91"},
        Case{"Array", R"(["live",7,"7.0",[],)" + kManifest + "]", "ok"},
        Case{"ArrayOfThree", R"(["live",7,"7.0"])",
             "invalid length 3, expected struct ActiveState with 5 elements at line 1 column 16"},
        Case{"ArrayOfSix", R"(["live",7,"7.0",[],)" + kManifest + ",0]", "trailing characters at line 1 column 255"},
        Case{"NotARecord", "[[]]", "invalid type: sequence, expected a string at line 1 column 2"},
        Case{"SecondValue", active("7") + " []", "trailing characters at line 1 column 344"}),
    case_name<Case>);

// Values come back as written even where they disagree with the state around them, such as a
// repeated component key and a manifest channel other than the state's.
TEST(ActiveStateRead, ManifestValuesAsGiven) {
    const auto state = ActiveState::from_json(
        active("18446744073709551615",
               R"({"schema_version":2,"channel":"beta","version":9,"display_version":"9",)"
               R"("issued_utc":"2024-05-01T19:00:00+07:00","expires_utc":"2000-01-01T00:00:00Z",)"
               R"("chunk_params":[1,2,3],"components":{"c":{"mount_dir":"C","files":[]},"c":{"mount_dir":"D","files":[]}}})"));
    ASSERT_TRUE(state.has_value()) << outcome(state);
    EXPECT_EQ(state->release_version, 18446744073709551615ULL);
    // Nothing is checked here: the schema, the expired time and the channel that differs all read.
    EXPECT_EQ(state->manifest.schema_version, 2U);
    EXPECT_EQ(state->manifest.channel, "beta");
    // An issued time with a +07:00 offset is turned into a UTC instant, compared here with the
    // value built from Unix seconds.
    EXPECT_EQ(state->manifest.issued_utc, UtcTime::from_unix(1714564800, 0));
    ASSERT_EQ(state->manifest.components.size(), 1U);
    // The two components named `c` collapse into one, and the later definition's `mount_dir` is
    // kept.
    EXPECT_EQ(state->manifest.components.at("c").mount_dir, "D");
    // This manifest text has no `launcher` key at all, and it reads as an empty optional.
    EXPECT_FALSE(state->manifest.launcher.has_value());
}

TEST(ActiveStateRead, NestingLimitReachesIntoTheManifest) {
    // State level 1, manifest 2, components 3, the component 4, `x` opens level 5.
    const auto nested = [](std::size_t levels) {
        return active("7", R"({"schema_version":1,"channel":"l","version":1,"display_version":"1",)"
                           R"("issued_utc":"2024-05-01T12:00:00Z","expires_utc":"2024-05-01T12:00:00Z",)"
                           R"("chunk_params":[1,2,3],"launcher":null,"components":{"c":{"mount_dir":"C","files":[],"x":)" +
                               std::string(levels, '[') + std::string(levels, ']') + "}}}");
    };
    // With 123 brackets the innermost is at level 127 and reads; 124 reach level 128 and fail.
    // Only the message prefix is compared, leaving the column unchecked.
    EXPECT_EQ(outcome(ActiveState::from_json(nested(123))), "ok");
    const std::string refused = outcome(ActiveState::from_json(nested(124)));
    EXPECT_EQ(refused.rfind("recursion limit exceeded at line 1 column ", 0), 0U) << refused;
}

// The manifest has an escaped display text, a fractional expiry, one component with a launch spec,
// a file and a zstd chunk, and one bare component, so nested and optional parts all appear in the
// fixture.
ActiveState sample_state() {
    ReleaseManifest manifest;
    manifest.schema_version = 1;
    manifest.channel = "live";
    manifest.version = 7;
    manifest.display_version = "7.0 \"Sen\"";
    manifest.issued_utc = UtcTime::from_unix(1714564800, 0);
    manifest.expires_utc = UtcTime::from_unix(1717243200, 500'000'000);
    manifest.chunk_params = ChunkParams{16384, 65536, 262144};
    manifest.components["client"] = ComponentSpec{
        "Game/Client", {"*.cfg"}, LaunchSpec{"bin/Game.exe", {}, "data", std::nullopt, {}, {".dll"}},
        {FileEntry{"bin/Game.exe", 10, std::string(64, '5'), std::string(64, '6'), true,
                   {ChunkRef{std::string(64, '7'), 10, 12, ChunkCompression::zstd, 0}}}}};
    // The `data` component leaves its launch spec empty and has no files.
    manifest.components["data"] = ComponentSpec{"Game/Data", {}, std::nullopt, {}};
    // The state's display version repeats the manifest's, escaped quotes included.
    return ActiveState{"live", 7, "7.0 \"Sen\"", {"client", "data"}, manifest};
}

// Comparing the read-back state with a fresh sample also covers the optional launch spec and the
// chunk compression value surviving a round trip.
TEST(ActiveStateWrite, PrettyFormMatchesFixtureByteForByte) {
    const std::string text = sample_state().to_pretty_json().value();
    EXPECT_EQ(text, launcher_test::read_file(kData / "installed_active.json"));
    const auto back = ActiveState::from_json(text);
    ASSERT_TRUE(back.has_value()) << outcome(back);
    EXPECT_EQ(*back, sample_state());
}

// The unknown `extra` key is read and then not written, and an empty `installed_components` stays
// `[]` on one line. `rfind` with position 0 acts as a starts-with check on the written prefix.
TEST(ActiveStateWrite, ExtraKeyIsGoneAndEmptyListStaysOnOneLine) {
    const auto state = ActiveState::from_json(
        R"({"channel":"live","extra":1,"release_version":7,"display_version":"7.0","installed_components":[],"manifest":)" +
        kManifest + "}");
    ASSERT_TRUE(state.has_value()) << outcome(state);
    const std::string text = state->to_pretty_json().value();
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(text.rfind("{\n  \"channel\": \"live\",\n  \"release_version\": 7,\n  \"display_version\": \"7.0\",\n"
                         "  \"installed_components\": [],\n  \"manifest\": {\n    \"schema_version\": 1,\n",
                         0),
              0U)
        << text;
}

// The changes reach through the copy's component list, component map, a file's chunk list and the
// optional launch spec. The original still equals a fresh sample, so none of those levels is
// shared.
TEST(ActiveStateCopy, IsDeep) {
    const ActiveState original = sample_state();
    ActiveState copy = original;
    copy.installed_components.push_back("other");
    copy.manifest.components.at("client").files[0].chunks[0].blake3 = "changed";
    copy.manifest.components.at("client").launch->exe = "changed";
    EXPECT_EQ(original, sample_state());
}

// `begin()` is the first key in the map's order, and erasing `std::prev(end())` removes the last
// entry; the original keeps both entries unchanged.
TEST(VerifiedFileRecordCopy, IsDeep) {
    const VerifiedFileRecord original = sample_cache();
    VerifiedFileRecord copy = original;
    copy.files.begin()->second.blake3 = "changed";
    copy.files.erase(std::prev(copy.files.end()));
    EXPECT_EQ(original, sample_cache());
}

}  // namespace
}  // namespace launcher_core
