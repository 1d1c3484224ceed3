// Release manifests, launcher artifacts, components and launch descriptions: their object and
// array forms, from text and from a parsed value, the error texts, defaults and nones, times, and
// the writer (byte for byte against the fixtures).
#include "records/release_manifest.hpp"

#include "support/json_outcome.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher_core {
namespace {

using launcher_test::case_name;
using launcher_test::json_error;
using launcher_test::outcome;
using launcher_test::read_text;
using launcher_test::read_value;
using launcher_test::record_fixture;

// `base` (a compact JSON object) with the member `key` set to the JSON text `raw` where it
// stands (appended when absent), or removed when `raw` is none. The result is compact.
std::string edited(std::string_view base, std::string_view key, std::optional<std::string_view> raw) {
    // The base text must parse as a JSON object, and any raw text must parse as a JSON value,
    // because both results are dereferenced and the base is read as an object with no check.
    // Members keep their original order, so the columns reported by later error rows move only by
    // the length of the edited member.
    const auto object = json::from_json<json::Value>(base);
    std::vector<json::Object::Member> members;
    bool replaced = false;
    // A matching member is replaced where it stands, so its position is kept. For example, editing
    // {"a":1,"b":2} at "a" with "3" gives {"a":3,"b":2}. With raw as none, the match is skipped
    // and so dropped. If the key occurs twice in the base, every occurrence is replaced.
    for (const auto& [name, value] : object->as_object()) {
        if (name != key) {
            members.emplace_back(name, value);
        } else if (raw) {
            members.emplace_back(name, *json::from_json<json::Value>(*raw));
            replaced = true;
        }
    }
    // A key not found is appended last. For example, editing {"a":1} at "c" with "true" gives
    // {"a":1,"c":true}. Removing an absent key changes nothing.
    if (raw && !replaced) members.emplace_back(std::string(key), *json::from_json<json::Value>(*raw));
    return json::to_compact_json(json::Value(json::Object::from_members(std::move(members))));
}

// with() sets or appends one member, and without() removes one. Nesting them builds multi-edit
// rows, as in EmptyNamesRead and UnknownKeysSkippedAtEveryLevel.
std::string with(std::string_view base, std::string_view key, std::string_view raw) { return edited(base, key, raw); }
std::string without(std::string_view base, std::string_view key) { return edited(base, key, std::nullopt); }

// A single executable file entry with one uncompressed chunk. kComponent and kArtifact embed it,
// and ReadAsGiven rebuilds it as a FileEntry.
const std::string kFile =
    R"({"path":"bin/game.exe","size":4,"sha256":"s","blake3":"b","executable":true,)"
    R"("chunks":[{"blake3":"c","raw_size":4,"compressed_size":4,"compression":"none","offset":0}]})";
// It sets all six launch members, so the array form and the writer can be checked against a full
// record. patch_mount_component is given as an explicit null.
const std::string kLaunch =
    R"({"exe":"bin/game.exe","default_args":["-w"],"data_mount_component":"data","patch_mount_component":null,)"
    R"("required_markers":["game.ini"],"forbidden_data_extensions":[".dll"]})";
// The "game" component in full, with launch and one file. The manifest's second component, "data",
// gives only mount_dir and files, so it covers the absent optional members.
const std::string kComponent =
    R"({"mount_dir":"game","preserve_patterns":["user/**"],"launch":)" + kLaunch + R"(,"files":[)" + kFile + "]}";
const std::string kArtifact = R"({"version":3,"display_version":"3.0","file":)" + kFile + "}";
// The valid manifest that most rows edit. Issued has no fraction and expires has ".5". Both
// component specs and the launcher artifact are nested in it. The error columns in the rows below
// are counted in this exact compact text.
const std::string kManifest =
    R"({"schema_version":1,"channel":"live","version":42,"display_version":"1.4.2",)"
    R"("issued_utc":"2024-05-01T12:00:00Z","expires_utc":"2024-06-01T12:00:00.5Z",)"
    R"("chunk_params":{"min_size":1,"avg_size":2,"max_size":3},"launcher":)" + kArtifact +
    R"(,"components":{"game":)" + kComponent + R"(,"data":{"mount_dir":"data","files":[]}}})";

using Case = launcher_test::ReadCase;

// The same outcome from a value, without the position.
Case both(std::string_view name, std::string text, std::string message, std::string_view position) {
    if (message == "ok") return Case{name, std::move(text), "ok", "ok"};
    return Case{name, std::move(text), message + " at " + std::string(position), message};
}

class ReleaseManifestRead : public testing::TestWithParam<Case> {};

// Each row is read twice, once straight from the text and once from a generic value parsed from
// the same text. When the text is not even valid JSON, the value side expects "unparsable: " plus
// the parse error, as the TextAfterTheDocument row does.
TEST_P(ReleaseManifestRead, FromTextAndFromValue) {
    const Case& c = GetParam();
    EXPECT_EQ(read_text<ReleaseManifest>(c.text), c.from_text);
    const auto value = json::from_json<json::Value>(c.text);
    EXPECT_EQ(value ? outcome(ReleaseManifest::from_value(*value)) : "unparsable: " + json_error(value.error()),
              c.from_value);
}

// A repeated field is an error only when read from text. From a value, DuplicateVersion instead
// fails on the first missing field, because the parsed object holds one version member. The array
// form takes nine elements in declaration order, with null standing for no launcher. Ten elements
// read as trailing characters from text but as too many elements from a value. A missing-field
// error is placed at the object's closing brace. Unknown keys are skipped at every level, and
// names may be empty strings.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseManifestRead,
    testing::Values(
        both("Valid", kManifest, "ok", ""),
        both("WithoutLauncher", without(kManifest, "launcher"), "ok", ""),
        both("LauncherNull", with(kManifest, "launcher", "null"), "ok", ""),
        both("LauncherArrayForm", with(kManifest, "launcher", R"([3,"3.0",)" + kFile + "]"), "ok", ""),
        both("LauncherNotARecord", with(kManifest, "launcher", "5"),
             "invalid type: integer `5`, expected struct LauncherArtifact", "line 1 column 219"),
        both("LauncherWithoutFile", with(kManifest, "launcher", R"({"version":3,"display_version":"3.0"})"),
             "missing field `file`", "line 1 column 255"),
        both("ComponentsMissing", without(kManifest, "components"), "missing field `components`",
             "line 1 column 431"),
        both("ComponentsNull", with(kManifest, "components", "null"), "invalid type: null, expected a map",
             "line 1 column 445"),
        both("ComponentsNotAMap", with(kManifest, "components", R"([])"), "invalid type: sequence, expected a map",
             "line 1 column 445"),
        both("ComponentNotARecord", with(kManifest, "components", R"({"game":"x"})"),
             R"(invalid type: string "x", expected struct ComponentSpec)", "line 1 column 453"),
        both("EmptyNamesRead",
             with(with(kManifest, "components", R"({"":{"mount_dir":"","files":[]}})"), "channel", R"("")"), "ok", ""),
        both("SchemaVersionTwoReads", with(kManifest, "schema_version", "2"), "ok", ""),
        both("SchemaVersionAboveU32", with(kManifest, "schema_version", "4294967296"),
             "invalid value: integer `4294967296`, expected u32", "line 1 column 19"),
        both("VersionAsFraction", with(kManifest, "version", "1.0"),
             "invalid type: floating point `1.0`, expected u64", "line 1 column 48"),
        both("VersionMaxU64", with(kManifest, "version", "18446744073709551615"), "ok", ""),
        both("VersionNegative", with(kManifest, "version", "-42"), "invalid value: integer `-42`, expected u64",
             "line 1 column 48"),
        both("ChannelNotAString", with(kManifest, "channel", "1"), "invalid type: integer `1`, expected a string",
             "line 1 column 31"),
        both("DisplayVersionNull", with(kManifest, "display_version", "null"),
             "invalid type: null, expected a string", "line 1 column 69"),
        both("IssuedNotAString", with(kManifest, "issued_utc", "1714564800"),
             "invalid type: integer `1714564800`, expected an RFC 3339 formatted date and time string",
             "line 1 column 90"),
        both("IssuedInvalidCharacters", with(kManifest, "issued_utc", R"("2024-05-01X12:00:00Z")"),
             "input contains invalid characters", "line 1 column 90"),
        both("IssuedPrematureEnd", with(kManifest, "issued_utc", R"("2024-05-01")"), "premature end of input",
             "line 1 column 90"),
        both("IssuedOutOfRange", with(kManifest, "issued_utc", R"("2024-05-01T24:00:00Z")"), "input is out of range",
             "line 1 column 90"),
        both("IssuedOtherSpellingsRead", with(kManifest, "issued_utc", R"("2024-05-01 19:00:00+07:00 ")"), "ok", ""),
        both("IssuedUtcSuffixReads", with(kManifest, "issued_utc", R"("2024-05-01t12:00:00UTC")"), "ok", ""),
        both("ExpiredReads", with(kManifest, "expires_utc", R"("2000-01-01T00:00:00Z")"), "ok", ""),
        both("ChunkParamsMissing", without(kManifest, "chunk_params"), "missing field `chunk_params`",
             "line 1 column 849"),
        both("ChunkParamsNotARecord", with(kManifest, "chunk_params", "[]"),
             "invalid length 0, expected struct ChunkParams with 3 elements", "line 1 column 168"),
        both("DeepChunkError",
             with(kManifest, "components",
                  R"({"game":{"mount_dir":"game","files":[{"path":"a","size":1,"sha256":"s","blake3":"b",)"
                  R"("chunks":[{"blake3":"c","raw_size":1,"compressed_size":1,"compression":"lz4","offset":0}]}]}})"),
             "unknown variant `lz4`, expected `zstd` or `none`", "line 1 column 600"),
        Case{"DuplicateVersion", R"({"version":1,"version":2})", "duplicate field `version` at line 1 column 14",
             "missing field `schema_version`"},
        both("DuplicateComponentIsNoError",
             R"({"components":{"a":{"mount_dir":"x","files":[]},"a":{"mount_dir":"y","files":[]}},)" +
                 without(kManifest, "components").substr(1),
             "ok", ""),
        both("UnknownKeysSkippedAtEveryLevel",
             with(with(with(kManifest, "x", "[1,{}]"), "launcher", with(kArtifact, "y", "null")), "components",
                  R"({"game":)" + with(with(kComponent, "z", "{}"), "launch", with(kLaunch, "w", R"("v")")) + "}"),
             "ok", ""),
        both("ArrayOfNine",
             R"([1,"live",42,"1.4.2","2024-05-01T12:00:00Z","2024-06-01T12:00:00Z",[1,2,3],null,{}])", "ok", ""),
        both("ArrayOfEight", R"([1,"live",42,"1.4.2","2024-05-01T12:00:00Z","2024-06-01T12:00:00Z",[1,2,3],null])",
             "invalid length 8, expected struct ReleaseManifest with 9 elements", "line 1 column 80"),
        both("ArrayWithoutLauncher", R"([1,"live",42,"1.4.2","2024-05-01T12:00:00Z","2024-06-01T12:00:00Z",[1,2,3]])",
             "invalid length 7, expected struct ReleaseManifest with 9 elements", "line 1 column 75"),
        Case{"ArrayOfTen", R"([1,"live",42,"1.4.2","2024-05-01T12:00:00Z","2024-06-01T12:00:00Z",[1,2,3],null,{},0])",
             "trailing characters at line 1 column 84", "invalid length 10, expected fewer elements in array"},
        both("NotARecord", R"("manifest")", R"(invalid type: string "manifest", expected struct ReleaseManifest)",
             "line 1 column 1"),
        Case{"TextAfterTheDocument", kManifest + " ,", "trailing characters at line 1 column 907",
             "unparsable: trailing characters at line 1 column 907"}),
    case_name<Case>);

// The component-spec rows use the same ReadCase shape, and both helpers take the raw text.
class ComponentSpecRead : public testing::TestWithParam<Case> {};

TEST_P(ComponentSpecRead, FromTextAndFromValue) {
    const Case& c = GetParam();
    // read_value's result is compared with the value-side expectation, so a position-free message
    // is expected there.
    EXPECT_EQ(read_text<ComponentSpec>(c.text), c.from_text);
    EXPECT_EQ(read_value<ComponentSpec>(c.text), c.from_value);
}

// preserve_patterns and launch may be absent, and launch may be null. A null or non-string pattern
// is still an error. files is required. With both mount_dir and files absent, mount_dir is the one
// named. Missing-field columns are the closing brace: {"mount_dir":"d"} is 17 characters, so the
// column is 17. The array form needs all four elements, while five is reported as trailing
// characters from text and as too many elements from a value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComponentSpecRead,
    testing::Values(
        both("Valid", kComponent, "ok", ""),
        both("WithoutPreservePatterns", without(kComponent, "preserve_patterns"), "ok", ""),
        both("PreservePatternsNull", R"({"mount_dir":"d","preserve_patterns":null,"files":[]})",
             "invalid type: null, expected a sequence", "line 1 column 38"),
        both("PreservePatternNotAString", R"({"mount_dir":"d","preserve_patterns":["a",1],"files":[]})",
             "invalid type: integer `1`, expected a string", "line 1 column 43"),
        both("WithoutLaunch", without(kComponent, "launch"), "ok", ""),
        both("LaunchNull", with(kComponent, "launch", "null"), "ok", ""),
        both("LaunchNotARecord", R"({"mount_dir":"d","launch":"game.exe","files":[]})",
             R"(invalid type: string "game.exe", expected struct LaunchSpec)", "line 1 column 27"),
        both("WithoutFiles", R"({"mount_dir":"d"})", "missing field `files`", "line 1 column 17"),
        both("FilesNotASequence", R"({"mount_dir":"d","files":{}})", "invalid type: map, expected a sequence",
             "line 1 column 26"),
        both("FileNotARecord", R"({"mount_dir":"d","files":[true]})",
             "invalid type: boolean `true`, expected struct FileEntry", "line 1 column 27"),
        both("WithoutMountDirAndFilesNamesMountDir", R"({"launch":null})", "missing field `mount_dir`",
             "line 1 column 15"),
        Case{"DuplicateMountDir", R"({"mount_dir":"d","mount_dir":"e","files":[]})",
             "duplicate field `mount_dir` at line 1 column 18", "ok"},
        both("ArrayOfFour", R"(["d",[],null,[]])", "ok", ""),
        both("ArrayOfOne", R"(["d"])", "invalid length 2, expected struct ComponentSpec with 4 elements",
             "line 1 column 5"),
        both("ArrayOfTwo", R"(["d",[]])", "invalid length 2, expected struct ComponentSpec with 4 elements",
             "line 1 column 8"),
        both("ArrayOfThree", R"(["d",[],null])", "invalid length 3, expected struct ComponentSpec with 4 elements",
             "line 1 column 13"),
        Case{"ArrayOfFive", R"(["d",[],null,[],[]])", "trailing characters at line 1 column 17",
             "invalid length 5, expected fewer elements in array"},
        both("Scalar", "null", "invalid type: null, expected struct ComponentSpec", "line 1 column 1")),
    case_name<Case>);

// Launch description rows: exe and default_args are required, and the other four members are
// optional.
class LaunchSpecRead : public testing::TestWithParam<Case> {};

TEST_P(LaunchSpecRead, FromTextAndFromValue) {
    const Case& c = GetParam();
    // The same text is checked through the text reader, with a position, and through the value
    // reader, without one.
    EXPECT_EQ(read_text<LaunchSpec>(c.text), c.from_text);
    EXPECT_EQ(read_value<LaunchSpec>(c.text), c.from_value);
}

// An explicit null is rejected for each list member, even where leaving the member out is
// accepted. The array form accepts four, five or six elements, since the trailing list members may
// be left off. Three elements are too few because the two mount components are required positions.
// WithoutDefaultArgs places its error at the closing brace of kLaunch after default_args is
// removed.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchSpecRead,
    testing::Values(
        both("Valid", kLaunch, "ok", ""),
        both("WithoutDefaultArgs", without(kLaunch, "default_args"), "missing field `default_args`",
             "line 1 column 150"),
        both("OnlyRequired", R"({"exe":"g","default_args":[]})", "ok", ""),
        both("DefaultArgsNull", R"({"exe":"g","default_args":null})", "invalid type: null, expected a sequence",
             "line 1 column 27"),
        both("RequiredMarkersNull", R"({"exe":"g","default_args":[],"required_markers":null})",
             "invalid type: null, expected a sequence", "line 1 column 49"),
        both("ForbiddenExtensionsNotASequence", R"({"exe":"g","default_args":[],"forbidden_data_extensions":".dll"})",
             R"(invalid type: string ".dll", expected a sequence)", "line 1 column 58"),
        both("DataMountNotAString", R"({"exe":"g","default_args":[],"data_mount_component":7})",
             "invalid type: integer `7`, expected a string", "line 1 column 53"),
        both("ExeNotAString", R"({"exe":["g"],"default_args":[]})", "invalid type: sequence, expected a string",
             "line 1 column 8"),
        Case{"DuplicateDefaultArgs", R"({"exe":"g","default_args":[],"default_args":[]})",
             "duplicate field `default_args` at line 1 column 30", "ok"},
        both("ArrayOfSix", R"(["g",["-w"],"data",null,["m"],[".dll"]])", "ok", ""),
        both("ArrayOfFive", R"(["g",[],null,null,[]])", "ok", ""),
        both("ArrayOfFour", R"(["g",[],null,null])", "ok", ""),
        both("ArrayOfThree", R"(["g",[],null])", "invalid length 3, expected struct LaunchSpec with 6 elements",
             "line 1 column 13"),
        both("ArrayOfOne", R"(["g"])", "invalid length 1, expected struct LaunchSpec with 6 elements",
             "line 1 column 5"),
        Case{"ArrayOfSeven", R"(["g",[],null,null,[],[],[]])", "trailing characters at line 1 column 25",
             "invalid length 7, expected fewer elements in array"},
        both("Scalar", "[[]]", "invalid type: sequence, expected a string", "line 1 column 2")),
    case_name<Case>);

// Launcher artifact rows: version, display_version and file are all required.
class LauncherArtifactRead : public testing::TestWithParam<Case> {};

TEST_P(LauncherArtifactRead, FromTextAndFromValue) {
    const Case& c = GetParam();
    EXPECT_EQ(read_text<LauncherArtifact>(c.text), c.from_text);
    EXPECT_EQ(read_value<LauncherArtifact>(c.text), c.from_value);
}

// The array form is exactly [version, display_version, file]. A negative version fails as u64 at
// the column of the value. WithoutDisplayVersion puts file first, showing that key order does not
// matter and that the error sits at the closing brace.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherArtifactRead,
    testing::Values(
        both("Valid", kArtifact, "ok", ""),
        both("ArrayOfThree", R"([3,"3.0",)" + kFile + "]", "ok", ""),
        both("ArrayOfTwo", R"([3,"3.0"])", "invalid length 2, expected struct LauncherArtifact with 3 elements",
             "line 1 column 9"),
        both("VersionNegative", R"({"version":-3,"display_version":"3.0","file":)" + kFile + "}",
             "invalid value: integer `-3`, expected u64", "line 1 column 12"),
        both("FileNotARecord", R"({"version":3,"display_version":"3.0","file":"Launcher.exe"})",
             R"(invalid type: string "Launcher.exe", expected struct FileEntry)", "line 1 column 45"),
        both("WithoutDisplayVersion", R"({"file":)" + kFile + R"(,"version":3})", "missing field `display_version`",
             "line 1 column 188"),
        both("Scalar", "3", "invalid type: integer `3`, expected struct LauncherArtifact", "line 1 column 1")),
    case_name<Case>);

// The valid manifest is compared with a manifest built by hand, so every field's meaning is
// checked and not only that reading succeeds.
TEST(ReleaseManifestValues, ReadAsGiven) {
    const auto value = json::from_json<json::Value>(kManifest);
    ASSERT_TRUE(value.has_value());
    const auto manifest = ReleaseManifest::from_value(*value);
    ASSERT_TRUE(manifest.has_value()) << json_error(manifest.error());

    // This is kFile field for field: path, size, sha256, blake3, executable, then one chunk with
    // its hash, raw and compressed sizes, compression and offset.
    const FileEntry file{"bin/game.exe", 4, "s", "b", true, {ChunkRef{"c", 4, 4, ChunkCompression::none, 0}}};
    // The times are those of kManifest: 1'714'564'800 seconds equals "2024-05-01T12:00:00Z", and
    // expires is one second count with 500'000'000 nanoseconds for the ".5Z". The "data" component
    // shows that absent preserve_patterns reads as an empty list and absent launch as none.
    const ReleaseManifest expected{
        1,
        "live",
        42,
        "1.4.2",
        UtcTime::from_unix(1'714'564'800, 0),
        UtcTime::from_unix(1'717'243'200, 500'000'000),
        ChunkParams{1, 2, 3},
        LauncherArtifact{3, "3.0", file},
        {{"data", ComponentSpec{"data", {}, std::nullopt, {}}},
         {"game", ComponentSpec{"game", {"user/**"},
                                LaunchSpec{"bin/game.exe", {"-w"}, "data", std::nullopt, {"game.ini"}, {".dll"}},
                                {file}}}}};
    EXPECT_EQ(*manifest, expected);

    // The text of a state file reads to the same manifest.
    const auto from_text = json::from_json<ReleaseManifest>(kManifest);
    ASSERT_TRUE(from_text.has_value());
    EXPECT_EQ(*from_text, expected);
}

TEST(ReleaseManifestValues, RepeatedComponentKeepsTheLaterEntryAndIsWrittenOnceInByteOrder) {
    // "b" occurs twice, with mount_dir "1" then "3", and "B" once. The later "b" wins, so two
    // components remain.
    const auto manifest = json::from_json<ReleaseManifest>(with(
        kManifest, "components",
        R"({"b":{"mount_dir":"1","files":[]},"B":{"mount_dir":"2","files":[]},"b":{"mount_dir":"3","files":[]}})"));
    ASSERT_TRUE(manifest.has_value()) << json_error(manifest.error());
    ASSERT_EQ(manifest->components.size(), 2U);
    EXPECT_EQ(manifest->components.at("b").mount_dir, "3");
    const std::string written = json::to_compact_json(*manifest);
    // The writer orders component names by byte: "B" (0x42) comes before "b" (0x62), so "B" must
    // be the first entry after "components":{.
    EXPECT_NE(written.find(R"("components":{"B":{"mount_dir":"2",)"), std::string::npos) << written;
    // The replaced first "b" must leave no trace in the output.
    EXPECT_EQ(written.find(R"("mount_dir":"1")"), std::string::npos) << written;
}

// What is absent, null or unknown when read is written back in full: every key present, a none
// as null, empty lists as [], unknown keys dropped, times in UTC with "Z".
TEST(ReleaseManifestWrite, AbsentDefaultsAndUnknownKeysAreNormalised) {
    // The input has keys out of order, unknown keys at the top, in a component and in a launch, no
    // launcher, chunk_params in array form, a launch given as null, and an issued time with a
    // +07:00 offset.
    const std::string text =
        R"({"components":{"game":{"files":[],"launch":{"exe":"g","default_args":[],"note":1},"mount_dir":"game","x":0},)"
        R"("tools":{"mount_dir":"tools","files":[],"launch":null}},"unknown":[true],"schema_version":2,"channel":"beta",)"
        R"("version":7,"display_version":"0.7","issued_utc":"2024-05-01T19:00:00+07:00",)"
        R"("expires_utc":"2024-05-02T00:00:00.5Z","chunk_params":[1,2,3]})";
    const auto manifest = json::from_json<ReleaseManifest>(text);
    ASSERT_TRUE(manifest.has_value()) << json_error(manifest.error());
    // An absent launcher reads as none and is then written as "launcher":null.
    EXPECT_FALSE(manifest->launcher.has_value());
    // 19:00:00+07:00 on 2024-05-01 is 12:00:00Z, the same instant as kManifest's issued time,
    // 1'714'564'800.
    EXPECT_EQ(manifest->issued_utc, UtcTime::from_unix(1'714'564'800, 0));
    // The writer emits members in declaration order whatever the input order. Absent lists come
    // out as [], absent optionals as null, and unknown keys are dropped. The ".5" fraction comes
    // out as ".500".
    EXPECT_EQ(json::to_compact_json(*manifest),
              R"({"schema_version":2,"channel":"beta","version":7,"display_version":"0.7",)"
              R"("issued_utc":"2024-05-01T12:00:00Z","expires_utc":"2024-05-02T00:00:00.500Z",)"
              R"("chunk_params":{"min_size":1,"avg_size":2,"max_size":3},"launcher":null,"components":{)"
              R"("game":{"mount_dir":"game","preserve_patterns":[],"launch":{"exe":"g","default_args":[],)"
              R"("data_mount_component":null,"patch_mount_component":null,"required_markers":[],)"
              R"("forbidden_data_extensions":[]},"files":[]},)"
              R"("tools":{"mount_dir":"tools","preserve_patterns":[],"launch":null,"files":[]}}})");
}

TEST(ReleaseManifestWrite, TimesAreWrittenInUtcWithTheShortestFraction) {
    // Each case pairs an issued time as read with the text the writer must produce for it.
    struct TimeCase {
        std::string_view read;
        std::string_view written;
    };
    // The fraction is written in groups of three digits, using the fewest that still hold the
    // value: .5 gives .500, .000120 keeps six digits, and 7 ns needs nine. A zero fraction is
    // dropped. An offset is folded into UTC: 00:00:00.25 at -01:00 becomes 01:00:00.250Z.
    for (const TimeCase& c : {TimeCase{"2024-05-01T07:00:00+07:00", "2024-05-01T00:00:00Z"},
                              TimeCase{"2024-05-01T00:00:00.5Z", "2024-05-01T00:00:00.500Z"},
                              TimeCase{"2024-05-01T00:00:00.000Z", "2024-05-01T00:00:00Z"},
                              TimeCase{"2024-05-01T00:00:00.25-01:00", "2024-05-01T01:00:00.250Z"},
                              TimeCase{"2024-05-01T00:00:00.000120Z", "2024-05-01T00:00:00.000120Z"},
                              TimeCase{"2024-05-01T00:00:00.000000007Z", "2024-05-01T00:00:00.000000007Z"}}) {
        // Only issued_utc is replaced, quoted as a JSON string, so any difference in the output
        // comes from that time.
        const auto manifest =
            json::from_json<ReleaseManifest>(with(kManifest, "issued_utc", "\"" + std::string(c.read) + "\""));
        ASSERT_TRUE(manifest.has_value()) << c.read << ": " << json_error(manifest.error());
        const std::string written = json::to_compact_json(*manifest);
        // A substring search is used because the rest of the written manifest is the same for
        // every case.
        EXPECT_NE(written.find(R"("issued_utc":")" + std::string(c.written) + "\""), std::string::npos)
            << c.read << " -> " << written;
    }
}

// The fixtures are exactly what the writer produces: the pretty text of a state file and the
// compact text, of a manifest with a launcher, a game client and a component without launch.
TEST(ReleaseManifestWrite, FixturesReadAndWriteBackByteForByte) {
    // The pretty and compact fixtures describe one manifest. It is read from the pretty text, and
    // must then write back to both texts exactly.
    const std::string pretty = record_fixture("release_manifest.json");
    const std::string compact = record_fixture("release_manifest.compact.json");
    const auto manifest = json::from_json<ReleaseManifest>(pretty);
    ASSERT_TRUE(manifest.has_value()) << json_error(manifest.error());
    EXPECT_EQ(json::to_pretty_json(*manifest), pretty);
    EXPECT_EQ(json::to_compact_json(*manifest), compact);

    // The compact text must read back, both directly and through a generic value, to the same
    // manifest as the pretty text did.
    const auto from_compact = json::from_json<ReleaseManifest>(compact);
    ASSERT_TRUE(from_compact.has_value());
    EXPECT_EQ(*from_compact, *manifest);
    const auto value = json::from_json<json::Value>(compact);
    ASSERT_TRUE(value.has_value());
    const auto from_value = ReleaseManifest::from_value(*value);
    ASSERT_TRUE(from_value.has_value());
    EXPECT_EQ(*from_value, *manifest);
}

TEST(ReleaseManifestCopy, IsDeep) {
    // kManifest has a launcher and a "game" launch, so the dereferences of the optionals below are
    // valid.
    const auto original = json::from_json<ReleaseManifest>(kManifest);
    ASSERT_TRUE(original.has_value());
    // Changes are made at three depths, inside a launch's list, a file's chunk and the launcher's
    // file, to show that a copy shares none of them with its source.
    ReleaseManifest copy = *original;
    copy.components.at("game").launch->default_args.push_back("-x");
    copy.components.at("game").files[0].chunks[0].blake3 = "changed";
    copy.launcher->file.path = "other";
    // The copy now differs, and each of the original's values checked below is unchanged.
    EXPECT_NE(copy, *original);
    EXPECT_EQ(original->components.at("game").launch->default_args, std::vector<std::string>{"-w"});
    EXPECT_EQ(original->components.at("game").files[0].chunks[0].blake3, "c");
    EXPECT_EQ(original->launcher->file.path, "bin/game.exe");

    // Copying a single component out of the map is also independent of the manifest it came from.
    ComponentSpec component = original->components.at("game");
    component.preserve_patterns.clear();
    EXPECT_EQ(original->components.at("game").preserve_patterns, std::vector<std::string>{"user/**"});
}

}  // namespace
}  // namespace launcher_core
