// The settings file: defaults, the reader's accepted and refused values, the writer's exact
// layout, the effective mirror list and the default install root.
#include "settings.hpp"

#include "support/temp_dir.hpp"
#include "support/system.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using launcher_test::read_file;
using launcher_test::TempDir;
using launcher_test::write_file;

// Fixture files the writer's output must match byte for byte, and which the reader must turn back
// into the same record.
const fs::path kFixtures = fs::path(ZOKA_TEST_DATA_DIR) / "settings";

// Environment variables by name; none means unset.
using Env = std::map<std::string, std::optional<std::string>>;

// Sets (or unsets) environment variables for one test and restores them after.
class EnvOverride {
public:
    // Each name's old value is read before the new one is applied; a missing variable is saved as
    // nullopt, so the destructor unsets it rather than setting it to empty.
    explicit EnvOverride(const Env& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
            apply(name, value);
        }
    }
    // Puts back every saved value, unsetting names that were unset before.
    ~EnvOverride() {
        for (const auto& [name, value] : saved_) apply(name, value);
    }
    // Copying is refused, so each saved state is restored exactly once.
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        launcher_test::set_environment(name, value);
    }
    Env saved_;
};

// A fixed per-user folder, so that the default install root is known in every test. It ends
// with a separator, so that the root joined to it has the same text on every system.
class SettingsTest : public ::testing::Test {
protected:
    // Gives the default install root a known value in every test of this fixture.
    EnvOverride env_{Env{{"LOCALAPPDATA", "/home/tester/.local/share/"}}};
};

// The error's English text, used in failure messages and compared whole by the refusal tests.
std::string english(const CoreError& error) { return core_error_to_string(error); }

// ---------------------------------------------------------------------------------------------
// Loading

TEST_F(SettingsTest, MissingOrEmptyFileGivesTheDefaultsAndWritesNothing) {
    TempDir dir;
    const LauncherSettings defaults = LauncherSettings::defaults();
    EXPECT_EQ(defaults.install_root, fs::path("/home/tester/.local/share/ZOKA"));

    auto missing = LauncherSettings::load(dir / "launcher.toml");
    ASSERT_TRUE(missing.has_value()) << english(missing.error());
    EXPECT_EQ(*missing, defaults);
    // A missing file is neither created nor touched: load gives the defaults and the folder stays
    // empty.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // A missing parent folder is not an error either, and no folder is created for it.
    auto in_missing_folder = LauncherSettings::load(dir / "no" / "launcher.toml");
    ASSERT_TRUE(in_missing_folder.has_value());
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // No text, blank lines and a comment with a CRLF ending all count as empty, and the file is
    // left exactly as written.
    for (const char* text : {"", "\n\n", "# only a comment\r\n"}) {
        write_file(dir / "launcher.toml", text);
        auto empty = LauncherSettings::load(dir / "launcher.toml");
        ASSERT_TRUE(empty.has_value()) << english(empty.error());
        EXPECT_EQ(*empty, defaults);
        EXPECT_EQ(read_file(dir / "launcher.toml"), text);
    }
}

TEST_F(SettingsTest, FileThatCannotBeReadAsTextIsAnIoErrorNamingThePath) {
    TempDir dir;
    // A folder at the path exists but cannot be read as text, so load reports IoPath with that
    // path instead of falling back to the defaults.
    fs::create_directory(dir / "launcher.toml");
    auto folder = LauncherSettings::load(dir / "launcher.toml");
    ASSERT_FALSE(folder.has_value());
    ASSERT_TRUE(folder.error().is<CoreError::IoPath>()) << english(folder.error());
    EXPECT_EQ(folder.error().get_if<CoreError::IoPath>()->path, dir / "launcher.toml");

    // The lone 0xE9 byte is not valid UTF-8, so reading the text fails with IoPath before any TOML
    // parsing.
    write_file(dir / "latin1.toml", "channel = \"caf\xE9\"\n");
    auto latin1 = LauncherSettings::load(dir / "latin1.toml");
    ASSERT_FALSE(latin1.has_value());
    ASSERT_TRUE(latin1.error().is<CoreError::IoPath>()) << english(latin1.error());
    EXPECT_EQ(latin1.error().get_if<CoreError::IoPath>()->path, dir / "latin1.toml");
}

TEST_F(SettingsTest, ASettingsFileThatCannotBeLookedAtIsAnErrorNotTheDefaults) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::PosixPermissions);
    TempDir outer;
    // Lets others enter and list the outer folder, so the unprivileged user can reach the folder
    // made inside it.
    fs::permissions(outer.path(), fs::perms(0755));
    launcher_test::as_unprivileged_user(outer / "unprivileged", [&] {
        TempDir dir;
        write_file(dir / "config" / "launcher.toml", "channel = \"beta\"\n");
        // Without the search bit on its folder the file cannot be looked at at all, and load must
        // report that as an error, not treat it as missing.
        fs::permissions(dir / "config", fs::perms(0600));
        auto loaded = LauncherSettings::load(dir / "config" / "launcher.toml");
        // The mode is restored before any assertion can return from the lambda, so the folder can
        // be cleaned up and read again below.
        fs::permissions(dir / "config", fs::perms(0755));
        ASSERT_FALSE(loaded) << "the defaults stood in for settings that could not be looked at";
        const auto* io = loaded.error().get_if<CoreError::IoPath>();
        ASSERT_NE(io, nullptr) << english(loaded.error());
        EXPECT_EQ(io->path, dir / "config" / "launcher.toml");
        // With the mode restored the same file loads, so the failure above came from the folder's
        // mode alone.
        EXPECT_EQ(LauncherSettings::load(dir / "config" / "launcher.toml").value().channel, "beta");
    });
}

struct AcceptedRow {
    const char* name;
    std::string text;
    std::function<void(LauncherSettings&)> expect;  // applied to the defaults
};

TEST_F(SettingsTest, AcceptedValuesReplaceOnlyTheirField) {
    // Rows worth noting: 0 and 64 workers are kept as written, since load applies no range; 0x10
    // reads as 16; an unknown key, a key in another case, and known names under an unknown table
    // are all ignored, even when their values would be refused; builtin_mirrors is never taken
    // from the file; the client kind may also be a one-key table or section naming the variant;
    // and the empty array and 'client' rows change nothing from the defaults.
    const std::vector<AcceptedRow> rows = {
        {"channel only", "channel = \"beta\"\n", [](auto& s) { s.channel = "beta"; }},
        {"channel repeated hyphens", "channel = 'beta--2'", [](auto& s) { s.channel = "beta--2"; }},
        {"every string form", "mirror_urls = [\"https://a/\", 'https://b/', \"\"\"https://c/\"\"\", '''https://d/''']",
         [](auto& s) { s.mirror_urls = {"https://a/", "https://b/", "https://c/", "https://d/"}; }},
        {"multi-line array with trailing comma", "client_extra_args = [\n  \"-a\",\n  \"-b\",\n]",
         [](auto& s) { s.client_extra_args = {"-a", "-b"}; }},
        {"empty array", "unity_extra_args = []", [](auto&) {}},
        {"one-element array", "unity_extra_args = [\"-x\"]", [](auto& s) { s.unity_extra_args = {"-x"}; }},
        {"client kind unity", "default_client = \"unity\"", [](auto& s) { s.default_client = ClientKind::unity; }},
        {"client kind client", "default_client = 'client'", [](auto&) {}},
        {"client kind as one-key inline table", "default_client = { unity = {} }",
         [](auto& s) { s.default_client = ClientKind::unity; }},
        {"client kind as one-key table with empty array", "default_client = { unity = [] }",
         [](auto& s) { s.default_client = ClientKind::unity; }},
        {"client kind as table section", "[default_client]\nunity = {}",
         [](auto& s) { s.default_client = ClientKind::unity; }},
        {"windows install root, literal", "install_root = 'C:\\Games\\ZOKA'",
         [](auto& s) { s.install_root = "C:\\Games\\ZOKA"; }},
        {"windows install root, escaped", "install_root = \"D:\\\\Z\"", [](auto& s) { s.install_root = "D:\\Z"; }},
        {"booleans", "telemetry_enabled = true\nallow_offline_play = false",
         [](auto& s) {
             s.telemetry_enabled = true;
             s.allow_offline_play = false;
         }},
        {"workers 0 kept (range applied by the user)", "download_workers = 0", [](auto& s) { s.download_workers = 0; }},
        {"workers above 16 kept", "download_workers = 64", [](auto& s) { s.download_workers = 64; }},
        {"largest TOML integer", "download_workers = 9223372036854775807",
         [](auto& s) { s.download_workers = 9223372036854775807ULL; }},
        {"hexadecimal integer", "reserve_free_bytes = 0x10", [](auto& s) { s.reserve_free_bytes = 16; }},
        {"rate limit present", "max_download_bytes_per_sec = 0", [](auto& s) { s.max_download_bytes_per_sec = 0; }},
        {"negative clock skew", "clock_skew_secs = -5", [](auto& s) { s.clock_skew_secs = -5; }},
        {"retries 0", "max_chunk_retries = 0", [](auto& s) { s.max_chunk_retries = 0; }},
        {"retries u32 max", "max_chunk_retries = 4294967295", [](auto& s) { s.max_chunk_retries = 4294967295U; }},
        {"unknown key", "telemetry = \"on\"\nchannel = \"beta\"", [](auto& s) { s.channel = "beta"; }},
        {"keys are case-sensitive", "Channel = \"Beta\"", [](auto&) {}},
        {"unknown sub-table holding known names", "[extra]\nchannel = \"Beta\"\ndownload_workers = -1", [](auto&) {}},
        {"builtin_mirrors never read", "builtin_mirrors = [\"https://evil/\"]", [](auto&) {}},
        {"CRLF and comments", "# settings\r\nchannel = \"beta\" # the beta\r\n", [](auto& s) { s.channel = "beta"; }},
    };
    // Each row starts from fresh defaults and names only the fields it changes, so a load that
    // touched any other field fails the comparison.
    for (const auto& row : rows) {
        LauncherSettings expected = LauncherSettings::defaults();
        row.expect(expected);
        // Parses the text directly, with no file involved.
        auto loaded = LauncherSettings::from_toml(row.text);
        ASSERT_TRUE(loaded.has_value()) << row.name << ": " << english(loaded.error());
        EXPECT_EQ(*loaded, expected) << row.name;
    }
}

struct RefusedRow {
    std::string text;
    std::string message;  // the error's English text
};

TEST_F(SettingsTest, RefusedValuesFailTheWholeLoadWithThePosition) {
    // Each column points at the first character at fault: in "download_workers = -1" the key takes
    // 16 columns and " = " three more, so -1 starts at column 20; inside an inline table it is the
    // offending key or value, so beta in "default_client = { beta = {} }" sits at column 20 and
    // the 1 in "{ unity = 1 }" at 28; for the [mirror_urls] section it is the header at column 1.
    const std::vector<RefusedRow> rows = {
        // Ranges of the unsigned fields.
        {"download_workers = -1", "invalid value: integer `-1`, expected usize at line 1 column 20"},
        {"reserve_free_bytes = -1", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
        {"max_download_bytes_per_sec = -1", "invalid value: integer `-1`, expected u64 at line 1 column 30"},
        {"max_chunk_retries = 4294967296",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {"max_chunk_retries = -1", "invalid value: integer `-1`, expected u32 at line 1 column 21"},
        // Types.
        {"download_workers = 1.0", "invalid type: floating point `1.0`, expected usize at line 1 column 20"},
        {"max_download_bytes_per_sec = \"fast\"",
         "invalid type: string \"fast\", expected option at line 1 column 30"},
        {"clock_skew_secs = \"300\"", "invalid type: string \"300\", expected i64 at line 1 column 19"},
        {"channel = 5", "invalid type: integer `5`, expected a string at line 1 column 11"},
        {"channel = 1979-05-27", "invalid type: datetime, expected a string at line 1 column 11"},
        {"install_root = true", "invalid type: boolean `true`, expected path string at line 1 column 16"},
        {"telemetry_enabled = \"yes\"", "invalid type: string \"yes\", expected a boolean at line 1 column 21"},
        {"allow_offline_play = 1", "invalid type: integer `1`, expected a boolean at line 1 column 22"},
        {"mirror_urls = \"https://m/\"",
         "invalid type: string \"https://m/\", expected a sequence at line 1 column 15"},
        {"client_extra_args = [\"-a\", 1]", "invalid type: integer `1`, expected a string at line 1 column 28"},
        {"unity_extra_args = [[]]", "invalid type: sequence, expected a string at line 1 column 21"},
        {"[mirror_urls]\nx = 1", "invalid type: map, expected a sequence at line 1 column 1"},
        // The client kind.
        {"default_client = \"Unity\"", "unknown variant `Unity`, expected `client` or `unity` at line 1 column 18"},
        {"default_client = 1", "invalid type: integer `1`, expected enum ClientKind at line 1 column 18"},
        {"default_client = {}",
         "expected a table with exactly one key for enum ClientKind, found 0 keys at line 1 column 18"},
        {"default_client = { client = {}, unity = {} }",
         "expected a table with exactly one key for enum ClientKind, found 2 keys at line 1 column 18"},
        {"default_client = { beta = {} }",
         "unknown variant `beta`, expected `client` or `unity` at line 1 column 20"},
        {"default_client = { unity = 1 }", "invalid type: integer `1`, expected unit variant at line 1 column 28"},
        // The first bad value in the file is reported, whatever the order of the record.
        {"max_chunk_retries = -1\nchannel = 5", "invalid value: integer `-1`, expected u32 at line 1 column 21"},
        // Syntax, including keys given twice (also unknown ones) and integers TOML cannot hold: the
        // TOML library's own text and position.
        {"channel = \"beta\"\nchannel = \"live\"",
         "Error while parsing key-value pair: cannot redefine existing string 'channel' at line 2 column 11"},
        {"telemetry = 1\ntelemetry = 1",
         "Error while parsing key-value pair: cannot redefine existing integer 'telemetry' at line 2 column 13"},
        {"download_workers = 9223372036854775808",
         "Error while parsing decimal integer: '9223372036854775808' is not representable in 64 bits at line 1 "
         "column 39"},
        {"channel = ", "Error while parsing key-value pair: encountered end-of-file at line 1 column 11"},
    };
    for (const auto& row : rows) {
        auto loaded = LauncherSettings::from_toml(row.text);
        ASSERT_FALSE(loaded.has_value()) << row.text;
        // Ranges, types, variants and the TOML library's own syntax errors all come back as the
        // one TomlDe kind.
        ASSERT_TRUE(loaded.error().is<CoreError::TomlDe>()) << row.text << ": " << english(loaded.error());
        EXPECT_EQ(english(loaded.error()), "TOML deserialize error: " + row.message) << row.text;
    }
}

TEST_F(SettingsTest, ChannelNameIsValidatedAtLoad) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Beta", "channel name must start with a lowercase letter or digit"},
        {"", "channel name must not be empty"},
    };
    // The channel is checked after the TOML has been read, so the error is InvalidChannelName
    // carrying the name as written and the reason, not TomlDe.
    for (const auto& [name, reason] : rows) {
        write_file(dir / "launcher.toml", "channel = \"" + name + "\"\n");
        auto loaded = LauncherSettings::load(dir / "launcher.toml");
        ASSERT_FALSE(loaded.has_value()) << name;
        const auto* error = loaded.error().get_if<CoreError::InvalidChannelName>();
        ASSERT_NE(error, nullptr) << english(loaded.error());
        EXPECT_EQ(error->name, name);
        EXPECT_EQ(error->reason, reason);
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

LauncherSettings every_key_set() {
    // Sets every key, several at an edge: workers at the largest integer TOML holds, the clock
    // skew at INT64_MIN, retries at the u32 maximum, reserve at 0, and texts with quotes, a
    // backslash, a tab, a newline, a 0x7F byte and non-ASCII UTF-8 that the writer must write so
    // the reader gets them back.
    LauncherSettings s = LauncherSettings::defaults();
    s.mirror_urls = {"https://mirror-a.example/zoka/", "https://mirror-b.example/zoka/"};
    s.channel = "beta-2";
    s.default_client = ClientKind::unity;
    s.install_root = fs::path(u8"C:\\Users\\Tr\u1EA7n V\u0103n\\AppData\\Local\\ZOKA");
    s.telemetry_enabled = true;
    s.download_workers = 9223372036854775807ULL;
    s.max_download_bytes_per_sec = 1048576;
    s.reserve_free_bytes = 0;
    s.clock_skew_secs = INT64_MIN;
    s.allow_offline_play = false;
    s.client_extra_args = {"--windowed", "--name=\"Tr\xE1\xBA\xA7n\"", "it's \\ a\ttab\nline\x7F"};
    s.unity_extra_args = {"-screen-fullscreen 0"};
    s.max_chunk_retries = 4294967295U;
    return s;
}

TEST_F(SettingsTest, WriterProducesTheFixedLayout) {
    const std::vector<std::pair<LauncherSettings, const char*>> rows = {
        {LauncherSettings::defaults(), "defaults.toml"},
        {every_key_set(), "all_keys.toml"},
    };
    for (const auto& [settings, fixture] : rows) {
        // The fixture is both the writer's expected output and, read back, input that must give
        // the same record, so one file checks both directions.
        const std::string expected = read_file(kFixtures / fixture);
        auto written = settings.to_toml();
        ASSERT_TRUE(written.has_value()) << fixture << ": " << english(written.error());
        EXPECT_EQ(*written, expected) << fixture;

        auto read_back = LauncherSettings::from_toml(expected);
        ASSERT_TRUE(read_back.has_value()) << fixture << ": " << english(read_back.error());
        EXPECT_EQ(*read_back, settings) << fixture;
    }
}

TEST_F(SettingsTest, SaveThenLoadGivesTheSameRecordWithoutBuiltinMirrors) {
    TempDir dir;
    const std::string builtin[] = {"https://builtin.example/"};
    for (const LauncherSettings& settings : {LauncherSettings::defaults(), every_key_set()}) {
        const fs::path path = dir / "sub" / "launcher.toml";
        // The built-in list is attached before saving, yet the file must not mention it and the
        // loaded record, which has none, must equal the one without it; save also creates the
        // missing sub folder.
        auto saved = settings.with_builtin_mirrors(builtin).save(path);
        ASSERT_TRUE(saved.has_value()) << english(saved.error());
        EXPECT_EQ(read_file(path).find("builtin"), std::string::npos);
        auto loaded = LauncherSettings::load(path);
        ASSERT_TRUE(loaded.has_value()) << english(loaded.error());
        EXPECT_EQ(*loaded, settings);
    }
}

TEST_F(SettingsTest, EveryTextSurvivesTheWriterAndReader) {
    // The texts cover each quoting hazard for a TOML writer: both quote characters, backslashes,
    // the ''' and """ delimiters, control bytes including NUL and 0x7F, CRLF, non-ASCII, and text
    // that looks like a comment or a key.
    const std::vector<std::string> texts = {
        "",
        "plain",
        "C:\\Program Files\\ZOKA\\",
        "say \"hi\"",
        "it's",
        "it's C:\\x and \"q\"",
        "'''",
        "\"\"\"",
        "tab\there",
        "line\r\nbreak",
        std::string("nul\0byte", 8),
        "\x01\x1F\x7F",
        "Vi\xE1\xBB\x87t Nam \xF0\x9F\x8E\xAE",
        "# not a comment",
        "a = b",
    };
    LauncherSettings settings = LauncherSettings::defaults();
    settings.client_extra_args = texts;
    // This one holds an apostrophe, a backslash and a double quote together, so a TOML literal
    // string cannot hold it and a basic string needs escapes.
    settings.unity_extra_args = {texts[5]};
    settings.mirror_urls = {texts[3]};
    auto written = settings.to_toml();
    ASSERT_TRUE(written.has_value()) << english(written.error());
    auto read_back = LauncherSettings::from_toml(*written);
    ASSERT_TRUE(read_back.has_value()) << *written << "\n" << english(read_back.error());
    // Checked apart from the whole record, so a failure shows the list of texts that came back.
    EXPECT_EQ(read_back->client_extra_args, texts);
    EXPECT_EQ(*read_back, settings);
}

struct RefusedSaveRow {
    const char* name;
    std::function<void(LauncherSettings&)> change;
    std::string message;
};

TEST_F(SettingsTest, RefusedSaveWritesNothing) {
    // The integer rows are one past the largest signed 64-bit value, which TOML cannot represent,
    // and the u64 maximum; each refused save must leave the file on disk untouched.
    const std::vector<RefusedSaveRow> rows = {
        {"bad channel", [](auto& s) { s.channel = "Beta"; },
         "invalid channel name 'Beta': channel name must start with a lowercase letter or digit"},
        {"empty channel", [](auto& s) { s.channel.clear(); }, "invalid channel name '': channel name must not be empty"},
        {"workers above TOML range", [](auto& s) { s.download_workers = 9223372036854775808ULL; },
         "TOML serialize error: out-of-range value for u64 type (`download_workers` = 9223372036854775808)"},
        {"rate above TOML range", [](auto& s) { s.max_download_bytes_per_sec = UINT64_MAX; },
         "TOML serialize error: out-of-range value for u64 type (`max_download_bytes_per_sec` = "
         "18446744073709551615)"},
        {"reserve above TOML range", [](auto& s) { s.reserve_free_bytes = UINT64_MAX; },
         "TOML serialize error: out-of-range value for u64 type (`reserve_free_bytes` = 18446744073709551615)"},
        {"install root not UTF-8", [](auto& s) { s.install_root = launcher_test::path_without_text_form("/games/", ""); },
         "TOML serialize error: path contains invalid UTF-8 characters"},
        {"argument not UTF-8", [](auto& s) { s.client_extra_args = {"ok", "caf\xE9"}; },
         "TOML serialize error: string contains invalid UTF-8 characters"},
    };
    TempDir dir;
    const fs::path path = dir / "launcher.toml";
    // The old file must survive each refused save byte for byte.
    write_file(path, "channel = \"old\"\n");
    for (const auto& row : rows) {
        LauncherSettings settings = LauncherSettings::defaults();
        row.change(settings);
        auto saved = settings.save(path);
        ASSERT_FALSE(saved.has_value()) << row.name;
        EXPECT_EQ(english(saved.error()), row.message) << row.name;
        EXPECT_EQ(read_file(path), "channel = \"old\"\n") << row.name;
        // The folder still holds only that one file, so a refused save leaves no temporary file
        // either.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << row.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Mirrors

TEST(SettingsMirrors, EffectiveMirrorsKeepFirstOccurrencesInOrder) {
    struct Row {
        std::vector<std::string> user, builtin, expected;
    };
    // The result is the user's list followed by the built-in one, each URL kept at its first
    // occurrence: {A, B, A} then {B, C} gives A, B, C, and a user entry that is also built in
    // moves ahead of the other built-in ones.
    const std::vector<Row> rows = {
        {{"A", "B", "A"}, {"B", "C"}, {"A", "B", "C"}},
        {{}, {}, {}},
        {{}, {"https://b1/", "https://b2/"}, {"https://b1/", "https://b2/"}},
        {{"https://b2/"}, {"https://b1/", "https://b2/"}, {"https://b2/", "https://b1/"}},
        // Byte-for-byte: no trimming, case folding or trailing-slash normalisation.
        {{"https://m/", "https://m", "HTTPS://m/", " https://m/"}, {"https://m/"},
         {"https://m/", "https://m", "HTTPS://m/", " https://m/"}},
    };
    for (const auto& row : rows) {
        // Default-constructed rather than defaults(); the test sets only mirror_urls.
        LauncherSettings settings;
        settings.mirror_urls = row.user;
        EXPECT_EQ(settings.with_builtin_mirrors(row.builtin).effective_mirrors(), row.expected);
    }
}

TEST(SettingsMirrors, WithBuiltinMirrorsReplacesTheListOfACopy) {
    LauncherSettings original;
    original.builtin_mirrors = {"https://old/"};
    const std::vector<std::string> mirrors = {"https://a/", "https://b/"};
    const LauncherSettings attached = original.with_builtin_mirrors(mirrors);
    EXPECT_EQ(attached.builtin_mirrors, mirrors);
    EXPECT_EQ(original.builtin_mirrors, std::vector<std::string>{"https://old/"});
}

TEST(SettingsMirrors, BuildTimeListIsSplitAtSemicolonsAndWhiteSpace) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
        {"", {}},
        {"  ;\n", {}},
        {"https://a/", {"https://a/"}},
        {"https://a/;https://b/", {"https://a/", "https://b/"}},
        {" https://a/\n\thttps://b/ ;", {"https://a/", "https://b/"}},
        {"https://a/?x=1,2", {"https://a/?x=1,2"}},
    };
    // Semicolons and any white space both separate; empty pieces are dropped, and commas stay part
    // of a URL.
    for (const auto& [text, expected] : rows) EXPECT_EQ(parse_mirror_list(text), expected) << text;
    // This build compiles in no mirrors unless ZOKA_LAUNCHER_MIRRORS is defined.
#ifndef ZOKA_LAUNCHER_MIRRORS
    EXPECT_TRUE(builtin_mirror_list().empty());
#endif
}

// ---------------------------------------------------------------------------------------------
// Default install root

TEST(SettingsInstallRoot, DefaultInstallRootCases) {
    // The last fallback: the install folder joined to the current folder.
    const fs::path cwd_root = fs::current_path() / "ZOKA";
    // Where the system has no fallbacks for LOCALAPPDATA, XDG_DATA_HOME and HOME are ignored.
    const bool xdg = !launcher_test::missing(launcher_test::Need::XdgDataFolders);
    const fs::path xdg_root = xdg ? fs::path("/xdg/ZOKA") : cwd_root;
    const fs::path home_root = xdg ? fs::path("/home/u/.local/share/ZOKA") : cwd_root;
    struct Row {
        const char* name;
        Env env;
        fs::path expected;
    };
    // Order of use: LOCALAPPDATA, taken untrimmed; if it is set but empty, white space only or not
    // Unicode, the current folder is used at once, without trying XDG_DATA_HOME; when it is unset,
    // an absolute XDG_DATA_HOME comes next and a relative one is skipped; then HOME joined with
    // .local/share, where a trailing slash on HOME changes nothing; with none usable, or HOME
    // empty, the current folder.
    const std::vector<Row> rows = {
        {"LOCALAPPDATA", {{"LOCALAPPDATA", "/data/local"}}, "/data/local/ZOKA"},
        {"LOCALAPPDATA is not trimmed", {{"LOCALAPPDATA", " /data/local "}}, " /data/local /ZOKA"},
        {"LOCALAPPDATA empty", {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/xdg"}}, cwd_root},
        {"LOCALAPPDATA spaces", {{"LOCALAPPDATA", " \t \xC2\xA0"}, {"XDG_DATA_HOME", "/xdg"}}, cwd_root},
        // The form of a lone surrogate: not UTF-8 on Linux, not Unicode on Windows.
        {"LOCALAPPDATA not Unicode", {{"LOCALAPPDATA", "/data/\xED\xA0\x80"}}, cwd_root},
        {"XDG_DATA_HOME", {{"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}},
         xdg_root},
        {"relative XDG_DATA_HOME ignored",
         {{"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}},
         home_root},
        {"HOME", {{"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", "/home/u/"}},
         home_root},
        {"nothing set", {{"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}},
         cwd_root},
        {"LOCALAPPDATA unset, HOME empty",
         {{"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", ""}}, cwd_root},
    };
    for (const auto& row : rows) {
        // Scoped to one row, so each row's variables are restored before the next row sets its
        // own.
        EnvOverride env(row.env);
        EXPECT_EQ(default_install_root(), row.expected) << row.name;
    }
}

TEST(SettingsInstallRoot, WithoutACurrentFolderTheRootIsRelative) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::RemovableCurrentFolder);
    // An empty LOCALAPPDATA sends the lookup straight to the current folder, whatever the other
    // variables hold.
    EnvOverride env(Env{{"LOCALAPPDATA", ""}});
    const fs::path previous = fs::current_path();
    TempDir dir;
    fs::create_directory(dir / "gone");
    fs::current_path(dir / "gone");
    // The process now sits in a folder that no longer exists, so its current path cannot be found.
    fs::remove(dir / "gone");
    const fs::path root = default_install_root();
    // Restored before the check, so a failure does not leave later tests in a removed folder.
    fs::current_path(previous);
    // With no current folder to join, the root is the relative ./ZOKA.
    EXPECT_EQ(root, fs::path("./ZOKA"));
}

}  // namespace
}  // namespace launcher_core
