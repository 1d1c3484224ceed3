#include "crash_report/bundles.hpp"
#include "crash_report/multipart.hpp"
#include "crash_report/server.hpp"
#include "crash_report/sweep.hpp"
#include "error.hpp"
#include "fake_crash_server.hpp"
#include "http/client.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "log.hpp"
#include "platform/folder_guard.hpp"
#include "runtime/runtime.hpp"
#include "support/folder_swap.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using fake_crash_server::FakeCrashServer;
using launcher_test::read_file;
using launcher_test::ScopedEnv;
using launcher_test::TempDir;
using launcher_test::TestReply;
using launcher_test::TestScheme;
using launcher_test::write_file;

// Backdates the file's modification time by age. A negative age puts it in the future, as the
// pending-bundle test does.
void set_age(const fs::path& path, std::chrono::seconds age) {
    launcher_test::set_last_write_time(path, std::chrono::system_clock::now() - age);
}

// Returns "(none)" for an absent marker, the same token bundle() uses to leave a file out, so one
// string states both presence and content. The error-code overload keeps a failed existence check
// from throwing.
std::string marker(const fs::path& bundle, std::string_view name) {
    std::error_code ec;
    if (!fs::exists(bundle / name, ec)) return "(none)";
    return read_file(bundle / name);
}

// The names in `folder`, sorted.
std::vector<std::string> entry_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Sorted because directory iteration order is unspecified and the tests compare with fixed
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

// The JSON reader's own message for a text that is not one JSON value.
std::string json_error_of(std::string_view text) {
    json::Reader reader(text);
    json::Value value;
    // finish runs only when a value was read, so text after the value is reported by it. The
    // resulting message is the one meta.json failures embed after "invalid meta.json: ".
    if (json::read_value(reader, value)) reader.finish();
    return reader.error().to_string();
}

// The meta.json each bundle gets by default. The sweep tests compare the uploaded meta part with
// it byte for byte.
constexpr std::string_view kMeta = R"({"build":"1.4.2","exit_code":3221225477})";

// Every test gets its own local-app-data folder and no crash server from the environment:
// a sweep prunes folders and must never touch the developer's own.
class CrashReportTest : public ::testing::Test {
protected:
    // Members initialize in declaration order, so tmp exists before root and app_data are built
    // from it, and before LOCALAPPDATA is pointed at app_data.
    TempDir tmp;
    fs::path root = tmp / "install/client";
    fs::path app_data = tmp / "appdata";
    ScopedEnv local_app_data{"LOCALAPPDATA", app_data.string()};
    // std::nullopt leaves the test without ZOKA_CRASH_SERVER, so until a test calls set() an
    // address can only come from a crashreport.cfg.
    ScopedEnv crash_server{"ZOKA_CRASH_SERVER", std::nullopt};

    fs::path crash_dir() const { return root / "CrashReports"; }

    // A bundle with meta.json and the given further files.
    fs::path bundle(std::string_view name, std::map<std::string, std::string> files = {},
                    std::optional<fs::path> dir = std::nullopt) {
        // dir defaults to the root's crash folder. meta.json is added with kMeta unless the caller
        // names it, and a file whose bytes are "(none)" is not written, which is how a bundle
        // without meta.json is made.
        const fs::path path = dir.value_or(crash_dir()) / name;
        fs::create_directories(path);
        if (!files.contains("meta.json")) files["meta.json"] = std::string(kMeta);
        for (const auto& [file, bytes] : files) {
            if (bytes != "(none)") write_file(path / file, bytes);
        }
        return path;
    }
};

// --- parse_crash_server_spec ------------------------------------------------------------

struct SpecCase {
    const char* name;
    std::string text;
    // std::nullopt when the text must be refused.
    std::optional<std::string> address;
};

class ParseCrashServerSpec : public ::testing::TestWithParam<SpecCase> {};

TEST_P(ParseCrashServerSpec, GivesTheUploadAddressOrNone) {
    EXPECT_EQ(parse_crash_server_spec(GetParam().text), GetParam().address);
}

// 191 bytes is the longest address accepted, since the 192-byte row is refused. 186 bytes of host
// plus ":8080" also make 191, so the port counts toward the length.
const std::string k191(191, 'a');

INSTANTIATE_TEST_SUITE_P(
    Table, ParseCrashServerSpec,
    ::testing::Values(
        SpecCase{"capital_prefix_http_loopback_keeps_case", "SERVER= http://LocalHost:8080/", "http://LocalHost:8080/v1/crashes"},
        SpecCase{"bare_host_is_https", "crash.example.com", "https://crash.example.com/v1/crashes"},
        SpecCase{"localhost_with_port_is_http", "localhost:9000", "http://localhost:9000/v1/crashes"},
        SpecCase{"loopback_ip_is_http", "127.0.0.1", "http://127.0.0.1/v1/crashes"},
        SpecCase{"explicit_https_loopback", "https://127.0.0.1:8443", "https://127.0.0.1:8443/v1/crashes"},
        SpecCase{"scheme_case_ignored", "HTTPS://Crash.Example.com/V1/CRASHES", "https://Crash.Example.com/v1/crashes"},
        SpecCase{"explicit_http_elsewhere_refused", "http://crash.example.com:8080/", std::nullopt},
        SpecCase{"explicit_http_other_loopback_refused", "http://127.0.0.2", std::nullopt},
        SpecCase{"other_scheme", "ftp://crash.example.com", std::nullopt},
        SpecCase{"scheme_marker_later", "crash.example.com/x://y", std::nullopt},
        SpecCase{"port_zero", "crash.example.com:0", std::nullopt},
        SpecCase{"port_too_big", "crash.example.com:65536", std::nullopt},
        SpecCase{"port_max", "crash.example.com:65535", "https://crash.example.com:65535/v1/crashes"},
        SpecCase{"port_leading_zero", "crash.example.com:08080", "https://crash.example.com:8080/v1/crashes"},
        SpecCase{"port_sign", "crash.example.com:+80", std::nullopt},
        SpecCase{"port_empty", "crash.example.com:", std::nullopt},
        SpecCase{"host_empty", ":80", std::nullopt},
        SpecCase{"two_colons", "crash.example.com:80:81", std::nullopt},
        SpecCase{"host_leading_dash", "-crash.example.com", std::nullopt},
        SpecCase{"host_trailing_dash", "crash-", std::nullopt},
        SpecCase{"host_leading_dot", ".crash", std::nullopt},
        SpecCase{"host_trailing_dot", "crash.", std::nullopt},
        SpecCase{"host_double_dot", "crash..example", std::nullopt},
        SpecCase{"other_path", "crash.example.com/upload", std::nullopt},
        SpecCase{"path_with_trailing_slash", "crash.example.com/v1/crashes/", std::nullopt},
        SpecCase{"path_upper_case", "crash.example.com/V1/CRASHES", "https://crash.example.com/v1/crashes"},
        SpecCase{"host_prefix_and_hash_comment", "host=crash.example.com # main server", "https://crash.example.com/v1/crashes"},
        SpecCase{"url_prefix_and_semicolon_comment", "Url=  localhost:7000;old", "http://localhost:7000/v1/crashes"},
        SpecCase{"only_first_prefix_dropped", "server=host=crash", std::nullopt},
        SpecCase{"space_inside", "crash example.com", std::nullopt},
        SpecCase{"tab_inside", "crash.example.com\t/", std::nullopt},
        SpecCase{"unicode_space_trimmed", "\xC2\xA0" "crash.example.com\xE3\x80\x80", "https://crash.example.com/v1/crashes"},
        SpecCase{"blank", " \t ", std::nullopt},
        SpecCase{"comment_only", "# nothing", std::nullopt},
        SpecCase{"address_191_bytes", k191, "https://" + k191 + "/v1/crashes"},
        SpecCase{"address_192_bytes", k191 + "a", std::nullopt},
        SpecCase{"address_191_bytes_with_port", std::string(186, 'a') + ":8080", "https://" + std::string(186, 'a') + ":8080/v1/crashes"},
        SpecCase{"prefix_test_inside_multibyte", "http:/\xC3\xA9", std::nullopt},
        SpecCase{"short_text_against_prefix", "ur\xC3\xA9", std::nullopt},
        SpecCase{"non_ascii_host", "cr\xC3\xA9sh.example.com", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// --- resolve_crash_server ---------------------------------------------------------------

TEST_F(CrashReportTest, ResolveTriesPatchThenParentPatchThenRoot) {
    // Candidates are tried in this order: Patch/crashreport.cfg under the root, the same under the
    // root's parent, then crashreport.cfg in the root. Each removal uncovers the next, and with
    // none left there is no address.
    write_file(root / "Patch/crashreport.cfg", "first.example.com\n");
    write_file(root.parent_path() / "Patch/crashreport.cfg", "second.example.com\n");
    write_file(root / "crashreport.cfg", "third.example.com\n");
    EXPECT_EQ(resolve_crash_server(root), "https://first.example.com/v1/crashes");
    fs::remove(root / "Patch/crashreport.cfg");
    EXPECT_EQ(resolve_crash_server(root), "https://second.example.com/v1/crashes");
    fs::remove(root.parent_path() / "Patch/crashreport.cfg");
    EXPECT_EQ(resolve_crash_server(root), "https://third.example.com/v1/crashes");
    fs::remove(root / "crashreport.cfg");
    EXPECT_EQ(resolve_crash_server(root), std::nullopt);
}

TEST_F(CrashReportTest, ResolveReadsTheFirstMeaningfulLine) {
    // Every line before server= is passed over and CRLF ends are accepted. The first line with a
    // value decides, so later.example.com is never used.
    write_file(root / "crashreport.cfg", "\xEF\xBB\xBF\r\n   \n# comment\n  ; other comment\r\nserver=localhost:1234\r\nlater.example.com\n");
    EXPECT_EQ(resolve_crash_server(root), "http://localhost:1234/v1/crashes");
}

TEST_F(CrashReportTest, ResolveMovesOnFromUnusableFiles) {
    // Not UTF-8 in the first candidate, an unusable first line in the second: the later lines
    // of that file are not tried, the third candidate is.
    write_file(root / "Patch/crashreport.cfg", "crash\xFF.example.com\n");
    // Its first meaningful line is not a host name. The second line is not reached, so the whole
    // file counts as unusable.
    write_file(root.parent_path() / "Patch/crashreport.cfg", "bad host name\nskipped.example.com\n");
    write_file(root / "crashreport.cfg", "third.example.com");
    EXPECT_EQ(resolve_crash_server(root), "https://third.example.com/v1/crashes");
}

// A setting file that anyone who may write in the game's folder can put there: one claiming a
// terabyte (a sparse file), one past 64 KiB, or a FIFO where there are FIFOs, is passed over
// without being read whole or waited on, and the next candidate is tried.
TEST_F(CrashReportTest, ResolvePassesOverOversizedAndSpecialFiles) {
    write_file(root.parent_path() / "Patch/crashreport.cfg", "second.example.com\n");
    const fs::path first = root / "Patch/crashreport.cfg";
    fs::create_directories(first.parent_path());
    // 1 << 40 bytes reported without taking the space. The test is skipped if the file system
    // refuses.
    if (const auto error = launcher_test::make_sparse_file(first, std::uint64_t{1} << 40)) {
        GTEST_SKIP() << "this file system cannot hold a sparse file of a terabyte: " << error.message();
    }
    EXPECT_EQ(resolve_crash_server(root), "https://second.example.com/v1/crashes");

    std::string text = "first.example.com\n";
    // Exactly 65536 bytes, the first line plus newlines up to that size, is still read.
    text.resize(65536, '\n');
    write_file(first, text);
    EXPECT_EQ(resolve_crash_server(root), "https://first.example.com/v1/crashes");
    // One byte more, 65537, and the file is passed over for the parent's Patch file.
    write_file(first, text + "\n");
    EXPECT_EQ(resolve_crash_server(root), "https://second.example.com/v1/crashes");
#ifndef _WIN32
    fs::remove(first);
    // A FIFO with no writer would block a read, so the sweep finding the parent's address shows
    // the FIFO is passed over without being read.
    ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
    EXPECT_EQ(resolve_crash_server(root), "https://second.example.com/v1/crashes");
#endif
}

TEST_F(CrashReportTest, ResolvePrefersTheEnvironmentWhenUsable) {
    write_file(root / "crashreport.cfg", "file.example.com\n");
    // A usable environment value wins over the file. An unusable one, a bad host or bytes that are
    // not UTF-8, falls back to the file rather than giving no address.
    crash_server.set("env.example.com:444");
    EXPECT_EQ(resolve_crash_server(root), "https://env.example.com:444/v1/crashes");
    crash_server.set("not a server");
    EXPECT_EQ(resolve_crash_server(root), "https://file.example.com/v1/crashes");
    crash_server.set("env\xFF.example.com");
    EXPECT_EQ(resolve_crash_server(root), "https://file.example.com/v1/crashes");
}

// --- crash folders -----------------------------------------------------------------------

TEST_F(CrashReportTest, CrashFoldersAreTheRootsAndTheTrimmedLocalAppData) {
    // Surrounding spaces and tabs are trimmed before ZOKA/CrashReports is added, and the root's
    // own crash folder comes first.
    local_app_data.set("  " + app_data.string() + "\t");
    EXPECT_EQ(crash_report_dirs(root), (std::vector<fs::path>{crash_dir(), app_data / "ZOKA/CrashReports"}));
    // The last is the form of a lone surrogate: not UTF-8 on Linux, not Unicode on Windows.
    for (const std::string blank : {"", "  ", "\xED\xA0\x80"}) {
        local_app_data.set(blank);
        EXPECT_EQ(crash_report_dirs(root), std::vector<fs::path>{crash_dir()}) << blank;
    }
    // The install root inside the local-app-data folder: one crash folder, not two.
    local_app_data.set(app_data.string());
    const fs::path own_root = app_data / "ZOKA";
    // When both would be the same folder, it is listed once.
    EXPECT_EQ(crash_report_dirs(own_root), std::vector<fs::path>{own_root / "CrashReports"});
}

// --- small readers -----------------------------------------------------------------------

TEST_F(CrashReportTest, AttemptCountReadsATrimmedU32) {
    const fs::path b = bundle("b");
    // No marker reads as 0.
    EXPECT_EQ(read_attempt_count(b), 0u);
    // Surrounding whitespace and a single + are allowed. 4294967296 overflows 32 bits and, like
    // any text that is not a plain count, reads as 0. 63 spaces and a digit make 64 bytes and
    // still count, while 65 bytes read as 0.
    const std::vector<std::pair<std::string, std::uint32_t>> cases{
        {"3\n", 3}, {" +4 \r\n", 4}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"-1", 0}, {"two", 0}, {"", 0}, {"++1", 0},
        // A marker is never longer than 64 bytes: one byte more is no marker of ours.
        {std::string(63, ' ') + "3", 3}, {std::string(64, ' ') + "3", 0}};
    for (const auto& [text, count] : cases) {
        write_file(b / ".attempts", text);
        EXPECT_EQ(read_attempt_count(b), count) << text;
    }
}

TEST_F(CrashReportTest, ReadFileCappedNamesWhatWentWrong) {
    const fs::path file = tmp / "f.bin";
    write_file(file, "12345");
    // The cap is inclusive: 5 bytes fit a cap of 5, and with a cap of 4 the message gives both the
    // size and the cap.
    EXPECT_EQ(read_file_capped(file, 5), "12345");
    EXPECT_EQ(read_file_capped(file, 4).error(), path_display(file) + " exceeds cap (5 > 4)");
    const fs::path missing = tmp / "missing.bin";
    // A missing file fails at the size query, with the stat prefix and the ENOENT text.
    EXPECT_EQ(read_file_capped(missing, 4).error(),
              "stat " + path_display(missing) + ": " + io_error_text(launcher_test::os_error(ENOENT)));
    // A folder passes the size query and fails when read. Only the "read" prefix with the path is
    // compared.
    EXPECT_TRUE(read_file_capped(tmp.path(), 1 << 20).error().starts_with("read " + path_display(tmp.path()) + ": "));
}

// --- multipart body ----------------------------------------------------------------------

std::string masked(const CrashMultipart& multipart) {
    std::string body = multipart.body;
    // Searching again from the replaced position is enough, because "BOUNDARY" cannot contain the
    // real boundary. Each occurrence is masked once and the loop ends.
    for (auto at = body.find(multipart.boundary); at != std::string::npos; at = body.find(multipart.boundary, at)) {
        body.replace(at, multipart.boundary.size(), "BOUNDARY");
    }
    return body;
}

TEST_F(CrashReportTest, MultipartBodyMatchesTheLayoutByteForByte) {
    const fs::path b = bundle("b", {{"crash.dmp", std::string("MDMP\x93\xA7\0\r\n", 9)},
                                    {"game_tail.log", "boot ok\nđã lỗi\n"},
                                    {"fairy_tail.log", "fairy\r\n"}});
    const auto multipart = build_crash_multipart(b);
    ASSERT_TRUE(multipart) << multipart.error();
    // 35 bytes: the 19-character "----ZokaCrashReport" prefix followed by 16 lowercase hex digits,
    // checked from index 19 on.
    ASSERT_EQ(multipart->boundary.size(), 35u);
    EXPECT_TRUE(multipart->boundary.starts_with("----ZokaCrashReport"));
    EXPECT_EQ(multipart->boundary.find_first_not_of("0123456789abcdef", 19), std::string::npos) << multipart->boundary;
    // Parts come in the order meta, minidump, game_tail, fairy_tail. Each file's bytes are sent as
    // they are, NUL and CRLF included, followed by CRLF, and the body ends with the closing
    // boundary and CRLF.
    const std::string expected = std::string(
        "--BOUNDARY\r\n"
        "Content-Disposition: form-data; name=\"meta\"; filename=\"meta.json\"\r\n"
        "Content-Type: application/json\r\n"
        "\r\n"
        R"({"build":"1.4.2","exit_code":3221225477})" "\r\n"
        "--BOUNDARY\r\n"
        "Content-Disposition: form-data; name=\"minidump\"; filename=\"crash.dmp\"\r\n"
        "Content-Type: application/octet-stream\r\n"
        "\r\n") + std::string("MDMP\x93\xA7\0\r\n", 9) + "\r\n"
        "--BOUNDARY\r\n"
        "Content-Disposition: form-data; name=\"game_tail\"; filename=\"game_tail.log\"\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "\r\n"
        "boot ok\nđã lỗi\n\r\n"
        "--BOUNDARY\r\n"
        "Content-Disposition: form-data; name=\"fairy_tail\"; filename=\"fairy_tail.log\"\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "\r\n"
        "fairy\r\n\r\n"
        "--BOUNDARY--\r\n";
    EXPECT_EQ(masked(*multipart), expected);
    // Each build draws a new boundary.
    EXPECT_NE(build_crash_multipart(b)->boundary, multipart->boundary);
}

std::vector<std::string> part_names(const CrashMultipart& multipart) {
    std::vector<std::string> names;
    constexpr std::string_view kName = "; name=\"";
    // Collects the value after each "; name=" up to the next quote. This gives the part names in
    // body order, as long as no part's bytes contain that text.
    for (auto at = multipart.body.find(kName); at != std::string::npos; at = multipart.body.find(kName, at)) {
        at += kName.size();
        names.push_back(multipart.body.substr(at, multipart.body.find('"', at) - at));
    }
    return names;
}

// A file's bytes in a table row: a text as it stands, or a head and a tail with one byte repeated
// between them up to a size (the cap cases, megabytes). The bytes are made when the case runs:
// every start of the test program builds the table, whichever suite it runs, and copies each row
// several times.
struct FileBytes {
    std::string head;
    std::size_t size = 0;
    char fill = 0;
    std::string tail;

    // Not explicit, so a row can give a plain string where FileBytes is expected.
    FileBytes(const char* text) : head(text) {}
    FileBytes(std::string text) : head(std::move(text)) {}
    FileBytes(std::string head, std::size_t size, char fill, std::string tail = {})
        : head(std::move(head)), size(size), fill(fill), tail(std::move(tail)) {}

    // When size is at most head plus tail, no filler is added. json_of_size(65536) gives a quote,
    // 65534 'a' and a quote: exactly 65536 bytes.
    std::string bytes() const {
        const std::size_t ends = head.size() + tail.size();
        return head + std::string(size > ends ? size - ends : 0, fill) + tail;
    }
};

struct PartCase {
    const char* name;
    std::map<std::string, FileBytes> files;
    std::vector<std::string> parts;  // empty: the build fails
    std::string error;               // the failure text: {meta} and {dump} for the bundle's files, {gone} for a missing file's error
};

// The fixture plus a parameter, so each part case gets its own temporary bundle.
class MultipartParts : public CrashReportTest, public ::testing::WithParamInterface<PartCase> {};

TEST_P(MultipartParts, FollowTheirPresenceRulesAndCaps) {
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : GetParam().files) files.emplace(name, bytes.bytes());
    const fs::path b = bundle("b", std::move(files));
    const auto multipart = build_crash_multipart(b);
    if (GetParam().parts.empty()) {
        ASSERT_FALSE(multipart);
        const std::error_code gone = launcher_test::os_error(ENOENT);
        // Fills the placeholders: the bundle's meta.json and crash.dmp paths, and for a missing
        // file the ENOENT message with its number, as "message (os error N)".
        const std::string error =
            fmt::format(fmt::runtime(GetParam().error), fmt::arg("meta", path_display(b / "meta.json")),
                        fmt::arg("dump", path_display(b / "crash.dmp")),
                        fmt::arg("gone", fmt::format("{} (os error {})", gone.message(), gone.value())));
        EXPECT_EQ(multipart.error(), error);
    } else {
        ASSERT_TRUE(multipart) << multipart.error();
        EXPECT_EQ(part_names(*multipart), GetParam().parts);
    }
}

// A valid JSON string of exactly size bytes.
FileBytes json_of_size(std::size_t size) { return {"\"", size, 'a', "\""}; }
// A dump of exactly size bytes that starts with the MDMP magic.
FileBytes dump_of_size(std::size_t size) { return {"MDMP", size, '\x01'}; }

// Meta is required and must be one JSON value of at most 65536 bytes. A dump without the magic is
// left out, but past the 3145728-byte cap it fails the build, magic or not. Tail logs up to 131072
// bytes are sent, even when empty; one over that cap or not UTF-8 is left out without failing the
// build.
INSTANTIATE_TEST_SUITE_P(
    Table, MultipartParts,
    ::testing::Values(
        PartCase{"meta_only", {}, {"meta"}, ""},
        PartCase{"meta_any_json_value", {{"meta.json", "[1, null]"}}, {"meta"}, ""},
        PartCase{"meta_missing", {{"meta.json", "(none)"}}, {}, "stat {meta}: {gone}"},
        PartCase{"meta_not_json", {{"meta.json", "{\"a\":"}}, {}, "invalid meta.json: " + json_error_of("{\"a\":")},
        PartCase{"meta_trailing_text", {{"meta.json", "{} x"}}, {}, "invalid meta.json: " + json_error_of("{} x")},
        PartCase{"meta_at_cap", {{"meta.json", json_of_size(65536)}}, {"meta"}, ""},
        PartCase{"meta_over_cap", {{"meta.json", json_of_size(65537)}}, {}, "{meta} exceeds cap (65537 > 65536)"},
        PartCase{"dump_without_magic_left_out", {{"crash.dmp", "MDMx...."}}, {"meta"}, ""},
        PartCase{"dump_at_cap", {{"crash.dmp", dump_of_size(3145728)}}, {"meta", "minidump"}, ""},
        PartCase{"dump_over_cap", {{"crash.dmp", dump_of_size(3145729)}}, {}, "{dump} exceeds cap (3145729 > 3145728)"},
        PartCase{"dump_without_magic_over_cap", {{"crash.dmp", FileBytes("", 3145729, 'x')}}, {}, "{dump} exceeds cap (3145729 > 3145728)"},
        PartCase{"tails_present", {{"game_tail.log", "g"}, {"fairy_tail.log", "f"}}, {"meta", "game_tail", "fairy_tail"}, ""},
        PartCase{"empty_tail_is_sent", {{"fairy_tail.log", ""}}, {"meta", "fairy_tail"}, ""},
        PartCase{"tail_at_cap", {{"game_tail.log", FileBytes("", 131072, 'g')}}, {"meta", "game_tail"}, ""},
        PartCase{"tail_over_cap_left_out", {{"game_tail.log", FileBytes("", 131073, 'g')}, {"fairy_tail.log", "f"}}, {"meta", "fairy_tail"}, ""},
        PartCase{"tail_not_utf8_left_out", {{"game_tail.log", "g"}, {"fairy_tail.log", "\xC3("}}, {"meta", "game_tail"}, ""},
        PartCase{"all_parts", {{"crash.dmp", "MDMP"}, {"game_tail.log", "g"}, {"fairy_tail.log", "f"}}, {"meta", "minidump", "game_tail", "fairy_tail"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- pending bundles and pruning ---------------------------------------------------------

TEST_F(CrashReportTest, PendingBundlesFollowTheirRules) {
    bundle("a");
    bundle("B");  // sorts before "a" (byte order)
    bundle("c.writing");
    fs::create_directories(crash_dir() / "d-no-meta");
    bundle("e-sent", {{".sent", "{}"}});
    bundle("f-abandoned", {{".abandoned", "http_400\n"}});
    // Eight days old is too old to be pending, while six days still is.
    set_age(bundle("g-eight-days"), std::chrono::hours(24 * 8));
    set_age(bundle("h-six-days"), std::chrono::hours(24 * 6));
    // Modified a day in the future, and still pending.
    set_age(bundle("i-future"), -std::chrono::hours(24));
    // Its meta.json is a folder, yet the bundle is listed.
    bundle("j-meta-is-folder", {{"meta.json", "(none)"}});
    fs::create_directories(crash_dir() / "j-meta-is-folder/meta.json");
    write_file(crash_dir() / "k-file", "not a folder");

    // Left out: the .writing folder, the one without meta.json, the sent and abandoned ones, the
    // eight-day-old one and the plain file.
    const std::vector<fs::path> expected{crash_dir() / "B", crash_dir() / "a", crash_dir() / "h-six-days",
                                         crash_dir() / "i-future", crash_dir() / "j-meta-is-folder"};
    EXPECT_EQ(list_pending_bundles(crash_dir()), expected);
    // A crash folder that does not exist gives an empty list rather than an error.
    EXPECT_EQ(list_pending_bundles(tmp / "no-such-folder"), std::vector<fs::path>{});

    const fs::path other = app_data / "ZOKA/CrashReports";
    bundle("0-first-by-name", {}, other);
    auto all = expected;
    all.push_back(other / "0-first-by-name");
    // Folders are joined in the order given, each sorted on its own, so the app-data bundle comes
    // last though its name sorts first.
    EXPECT_EQ(all_pending_bundles({crash_dir(), other}), all);
}

// A linked folder is no bundle, even when it leads to one.
TEST_F(CrashReportTest, PendingBundlesLeaveLinkedFoldersOut) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    bundle("a");
    launcher_test::create_folder_link(bundle("outside", {}, tmp / "elsewhere"), crash_dir() / "l-link");
    EXPECT_EQ(list_pending_bundles(crash_dir()), std::vector<fs::path>{crash_dir() / "a"});
}

TEST_F(CrashReportTest, PruneKeepsTheGreatestNamesAndDropsStaleWork) {
    // 25 bundles, every third one sent. The keep count applies whatever their markers.
    for (int i = 1; i <= 25; ++i) {
        bundle(fmt::format("bundle-{:02}", i), i % 3 == 0 ? std::map<std::string, std::string>{{".sent", "{}"}}
                                                             : std::map<std::string, std::string>{});
    }
    // Just over and just under an hour: only the older .writing folder is stale.
    set_age(bundle("a-old.writing"), std::chrono::seconds(3601));
    set_age(bundle("a-recent.writing"), std::chrono::seconds(3599));

    prune_crash_dir(crash_dir(), 20);

    // Kept are the recent .writing folder, which does not count toward the 20, and the 20 greatest
    // names, bundle-06 to bundle-25. bundle-01 to bundle-05 and the stale .writing folder are
    // gone.
    std::vector<std::string> expected{"a-recent.writing"};
    for (int i = 6; i <= 25; ++i) expected.push_back(fmt::format("bundle-{:02}", i));
    EXPECT_EQ(entry_names(crash_dir()), expected);
}

// A link in the crash folder is no bundle and stays; a link inside a removed bundle goes with it
// without what it leads to.
TEST_F(CrashReportTest, PruneNeverFollowsLinkedFolders) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    for (int i = 1; i <= 3; ++i) bundle(fmt::format("bundle-{:02}", i));
    const fs::path outside = bundle("kept", {{"precious.txt", "keep me"}}, tmp / "elsewhere");
    launcher_test::create_folder_link(outside, crash_dir() / "0-link");
    launcher_test::create_folder_link(outside, crash_dir() / "bundle-01/inner-link");

    // Keeping 2 of 3 removes bundle-01 together with the link inside it. The 0-link entry is no
    // bundle, so it stays and does not count, and the folder both links lead to keeps its file.
    prune_crash_dir(crash_dir(), 2);

    EXPECT_EQ(entry_names(crash_dir()), (std::vector<std::string>{"0-link", "bundle-02", "bundle-03"}));
    EXPECT_EQ(read_file(outside / "precious.txt"), "keep me");
}

// Removing a bundle holds one folder open per level it walks down, and walks 16 levels at most:
// a bundle nested deeper is left, and every other bundle goes as usual.
TEST_F(CrashReportTest, PruneLeavesABundleNestedDeeperThanItWalks) {
    // Makes a bundle with levels of nested d folders and a file at the bottom, and returns the
    // deepest folder.
    const auto nest = [&](std::string_view name, int levels) {
        fs::path folder = bundle(name);
        for (int level = 0; level < levels; ++level) folder /= "d";
        fs::create_directories(folder);
        write_file(folder / "deepest.txt", "x");
        return folder;
    };
    // 17 levels is one more than removal walks; 16 is within it.
    const fs::path too_deep = nest("b1", 17);
    nest("b2", 16);
    bundle("b3");
    bundle("b4");
    nest("a-stale.writing", 17);
    set_age(crash_dir() / "a-stale.writing", std::chrono::seconds(3601));

    // Keeping 1 keeps b4 and removes b2 and b3. b1 is too deep and stays, and so does the stale
    // .writing folder nested 17 deep.
    prune_crash_dir(crash_dir(), 1);

    EXPECT_EQ(entry_names(crash_dir()), (std::vector<std::string>{"a-stale.writing", "b1", "b4"}));
    EXPECT_EQ(read_file(too_deep / "deepest.txt"), "x");
}

// --- crash_report_sent_since -------------------------------------------------------------

TEST_F(CrashReportTest, SentSinceComparesTheSentMarkersTime) {
    const auto launch = std::chrono::system_clock::now() - std::chrono::hours(1);
    // No crash folder and no marker yet.
    EXPECT_FALSE(crash_report_sent_since(root, launch));
    const fs::path b = bundle("b", {{".sent", "{}"}});
    bundle("pending");
    launcher_test::set_last_write_time(b / ".sent", launch);
    // The marker's time counts when it is at or after the given time.
    EXPECT_TRUE(crash_report_sent_since(root, launch));                               // at
    EXPECT_TRUE(crash_report_sent_since(root, launch - std::chrono::seconds(1)));     // after it
    EXPECT_FALSE(crash_report_sent_since(root, launch + std::chrono::seconds(1)));    // before it
    // A marker in the local-app-data crash folder counts too.
    bundle("other", {{".sent", "{}"}}, app_data / "ZOKA/CrashReports");
    EXPECT_TRUE(crash_report_sent_since(root, launch + std::chrono::seconds(1)));
}

// --- the sweep ---------------------------------------------------------------------------

struct SweepCase {
    const char* name;
    std::optional<std::string> attempts;  // ".attempts" before the sweep
    std::optional<TestReply> reply;       // none: no request expected
    // As the rows show, the four counts are uploads tried, bundles sent, bundles left for a later
    // sweep, and bundles abandoned.
    CrashSweepSummary summary;
    std::string attempts_after;           // "(none)" when absent
    std::string sent;
    std::string abandoned;
};

class SweepOutcome : public CrashReportTest, public ::testing::WithParamInterface<SweepCase> {};

// Far longer than a loopback upload takes on a loaded machine under Wine: only the time-out
// case runs out its own shorter one, against a reply held until the server stops.
constexpr auto kUploadTimeout = std::chrono::seconds(60);
// Used only for the held reply, so that row's upload fails within seconds.
constexpr auto kShortTimeout = std::chrono::seconds(3);

// The first time-out is always kUploadTimeout. The second is the one the held-reply row shortens,
// and the CA PEM is empty unless a test trusts the fake server's own.
CrashUploadSettings test_settings(std::string ca = {}, std::chrono::milliseconds timeout = kUploadTimeout) {
    return CrashUploadSettings{kUploadTimeout, timeout, std::move(ca)};
}

TEST_P(SweepOutcome, MarksTheBundle) {
    const SweepCase& c = GetParam();
    FakeCrashServer server;
    // A row without a reply scripts nothing, and no request may arrive.
    if (c.reply) server.script({*c.reply});
    crash_server.set(server.upload_url());
    const fs::path b = bundle("b", {{"crash.dmp", "MDMP-dump"}});
    if (c.attempts) write_file(b / ".attempts", *c.attempts);

    runtime::Runtime rt;
    // held is true only for a reply with a head delay, which the short time-out must cut off.
    const bool held = c.reply && c.reply->head_delay.count() > 0;
    EXPECT_EQ(rt.block_on(sweep_crash_reports(root, test_settings({}, held ? kShortTimeout : kUploadTimeout))), c.summary);
    EXPECT_EQ(marker(b, ".attempts"), c.attempts_after);
    EXPECT_EQ(marker(b, ".sent"), c.sent);
    EXPECT_EQ(marker(b, ".abandoned"), c.abandoned);
    // Exactly one request for a row with a reply and none otherwise, none refused by the server's
    // own checks, and meta and the dump arriving byte for byte.
    EXPECT_EQ(server.request_count(), c.reply ? 1u : 0u);
    EXPECT_EQ(server.rejections(), std::vector<std::string>{});
    if (c.reply) {
        ASSERT_EQ(server.uploads().size(), 1u);
        EXPECT_EQ(server.uploads()[0].part("meta")->bytes, kMeta);
        EXPECT_EQ(server.uploads()[0].part("minidump")->bytes, "MDMP-dump");
    }
}

using fake_crash_server::accept_reply;
using fake_crash_server::status_reply;

// An accepted upload writes its reply body to .sent, or {"ok":true} when the body is empty or
// never ends, and removes .attempts. 400 and 413 abandon with http_ and the status, leaving
// .attempts as it was. 500, an unfollowed redirect, a reset or a time-out each add one attempt.
// The fifth failure abandons with max_attempts, and a bundle already at 5 is abandoned without a
// request.
INSTANTIATE_TEST_SUITE_P(
    Table, SweepOutcome,
    ::testing::Values(
        SweepCase{"accepted_with_text", "2\n", accept_reply("{\"id\":\"c-17\"}\n"), {1, 1, 0, 0}, "(none)", "{\"id\":\"c-17\"}\n", "(none)"},
        SweepCase{"accepted_empty", std::nullopt, accept_reply(""), {1, 1, 0, 0}, "(none)", "{\"ok\":true}\n", "(none)"},
        SweepCase{"accepted_endless", std::nullopt, fake_crash_server::endless_reply(), {1, 1, 0, 0}, "(none)", "{\"ok\":true}\n", "(none)"},
        SweepCase{"accepted_201", std::nullopt, status_reply(201, "made"), {1, 1, 0, 0}, "(none)", "made", "(none)"},
        SweepCase{"bad_request", "1\n", status_reply(400, "no"), {1, 0, 0, 1}, "1\n", "(none)", "http_400\n"},
        SweepCase{"too_large", std::nullopt, status_reply(413), {1, 0, 0, 1}, "(none)", "(none)", "http_413\n"},
        SweepCase{"server_error", std::nullopt, status_reply(500), {1, 0, 1, 0}, "1\n", "(none)", "(none)"},
        SweepCase{"redirect_not_followed", "2\n", fake_crash_server::redirect_reply(), {1, 0, 1, 0}, "3\n", "(none)", "(none)"},
        SweepCase{"reset", std::nullopt, fake_crash_server::reset_reply(), {1, 0, 1, 0}, "1\n", "(none)", "(none)"},
        SweepCase{"time_out", std::nullopt, fake_crash_server::delayed_reply(std::chrono::minutes(10)), {1, 0, 1, 0}, "1\n", "(none)", "(none)"},
        SweepCase{"fifth_failure_abandons", "4\n", status_reply(500), {1, 0, 0, 1}, "5\n", "(none)", "max_attempts\n"},
        SweepCase{"five_attempts_no_request", "5\n", std::nullopt, {0, 0, 0, 1}, "5\n", "(none)", "max_attempts\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrashReportTest, SweepUploadsOverHttpsWithTheServersCa) {
    // An HTTPS fake server whose CA PEM is passed in the settings. The upload succeeds, and the
    // tail log is among its parts.
    FakeCrashServer server(TestScheme::Https);
    crash_server.set(server.upload_url());
    const fs::path b = bundle("b", {{"game_tail.log", "tail\n"}});
    runtime::Runtime rt;
    EXPECT_EQ(rt.block_on(sweep_crash_reports(root, test_settings(server.ca_pem()))),
              (CrashSweepSummary{1, 1, 0, 0}));
    EXPECT_EQ(marker(b, ".sent"), "{\"id\":\"fake\"}\n");
    ASSERT_EQ(server.uploads().size(), 1u);
    EXPECT_EQ(server.uploads()[0].part("game_tail")->bytes, "tail\n");

    // Without the CA the certificate is refused: a failed attempt, not an upload.
    const fs::path c = bundle("c");
    // Without the CA, c's upload fails and counts one attempt. b already has .sent and is not
    // tried again.
    EXPECT_EQ(rt.block_on(sweep_crash_reports(root, test_settings())),
              (CrashSweepSummary{1, 0, 1, 0}));
    EXPECT_EQ(marker(c, ".attempts"), "1\n");
}

TEST_F(CrashReportTest, SweepUploadsBothFoldersInOrderOneAfterTheOther) {
    FakeCrashServer server;
    // Replies are used in request order: the crash folder's bundles by name, 2024-b then 2024-c,
    // and then the app-data folder's 2024-a, though its name sorts first.
    server.script({accept_reply("1"), status_reply(500), accept_reply("3")});
    crash_server.set(server.upload_url());
    const fs::path first = bundle("2024-b");
    const fs::path second = bundle("2024-c");
    const fs::path third = bundle("2024-a", {}, app_data / "ZOKA/CrashReports");
    runtime::Runtime rt;
    EXPECT_EQ(rt.block_on(sweep_crash_reports(root, test_settings())), (CrashSweepSummary{3, 2, 1, 0}));
    EXPECT_EQ(marker(first, ".sent"), "1");
    EXPECT_EQ(marker(second, ".attempts"), "1\n");
    EXPECT_EQ(marker(third, ".sent"), "3");
}

TEST_F(CrashReportTest, SweepAbandonsUnreadableBundlesWithTheirReason) {
    FakeCrashServer server;
    crash_server.set(server.upload_url());
    const fs::path bad_meta = bundle("a", {{"meta.json", "{oops"}});
    const fs::path big_dump = bundle("b", {{"crash.dmp", dump_of_size(3145729).bytes()}});
    const std::string meta_reason = "invalid meta.json: " + json_error_of("{oops");
    const std::string dump_reason = path_display(big_dump / "crash.dmp") + " exceeds cap (3145729 > 3145728)";

    ScopedLogCapture capture;
    runtime::Runtime rt;
    // Unreadable bundles are abandoned with the build error as the marker text and are never sent.
    // Each one logs a single Warn record that names the bundle and the reason.
    EXPECT_EQ(rt.block_on(sweep_crash_reports(root, test_settings())), (CrashSweepSummary{2, 0, 0, 2}));
    EXPECT_EQ(marker(bad_meta, ".abandoned"), meta_reason);
    EXPECT_EQ(marker(big_dump, ".abandoned"), dump_reason);
    EXPECT_EQ(server.request_count(), 0u);
    const auto warnings = capture.records_of("launcher_core::crash_report");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].level, LogLevel::Warn);
    EXPECT_EQ(warnings[0].message, "abandoning unreadable crash bundle " + path_display(bad_meta) + ": " + meta_reason);
    EXPECT_EQ(warnings[1].message, "abandoning unreadable crash bundle " + path_display(big_dump) + ": " + dump_reason);
}

TEST_F(CrashReportTest, FilesThatAreLinksAreNeverRead) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    const fs::path outside = tmp / "outside";
    write_file(outside / "secret.json", R"({"secret":"outside the bundle"})");
    write_file(outside / "secret.dmp", "MDMP outside the bundle");
    // Parts that may be missing are left out when they are links.
    const fs::path tails = bundle("b", {{"fairy_tail.log", "f"}});
    // The dump and the game tail become links to files outside the bundle.
    fs::create_symlink(outside / "secret.json", tails / "game_tail.log");
    fs::create_symlink(outside / "secret.dmp", tails / "crash.dmp");
    const auto multipart = build_crash_multipart(tails);
    ASSERT_TRUE(multipart) << multipart.error();
    EXPECT_EQ(part_names(*multipart), (std::vector<std::string>{"meta", "fairy_tail"}));
    // Without its own meta.json a bundle has nothing to send: it is given up unread.
    const fs::path meta = bundle("a", {{"meta.json", "(none)"}});
    fs::create_symlink(outside / "secret.json", meta / "meta.json");

    FakeCrashServer server;
    crash_server.set(server.upload_url());
    runtime::Runtime rt;
    // b is sent without its linked files, and a is abandoned with the read error ELOOP as its
    // reason, so the linked meta.json is not read.
    EXPECT_EQ(rt.block_on(sweep_crash_reports(root, test_settings())), (CrashSweepSummary{2, 1, 0, 1}));
    EXPECT_EQ(marker(meta, ".abandoned"),
              "read " + path_display(meta / "meta.json") + ": " + io_error_text(launcher_test::os_error(ELOOP)));
    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // No part of the one upload carries the outside files' text.
    for (const auto& part : uploads[0].parts) {
        EXPECT_EQ(part.bytes.find("outside the bundle"), std::string::npos) << part.name;
    }
}

// A file with a second name may be a file of any other folder: it is treated like a link.
TEST_F(CrashReportTest, FilesWithOtherNamesAreNeverRead) {
    const fs::path outside = tmp / "outside";
    write_file(outside / "secret.json", R"({"secret":"outside the bundle"})");
    write_file(outside / "secret.dmp", "MDMP outside the bundle");
    write_file(outside / "secret.log", "outside the bundle");
    const fs::path parts = bundle("b", {{"fairy_tail.log", "f"}});
    std::error_code linked;
    // Skipped when the file system has no hard links; the first creation tells.
    fs::create_hard_link(outside / "secret.dmp", parts / "crash.dmp", linked);
    if (linked) GTEST_SKIP() << "no hard links here: " << linked.message();
    fs::create_hard_link(outside / "secret.log", parts / "game_tail.log");
    const auto multipart = build_crash_multipart(parts);
    ASSERT_TRUE(multipart) << multipart.error();
    // The hard-linked dump and tail are left out, as links are.
    EXPECT_EQ(part_names(*multipart), (std::vector<std::string>{"meta", "fairy_tail"}));
    const fs::path meta = bundle("a", {{"meta.json", "(none)"}});
    fs::create_hard_link(outside / "secret.json", meta / "meta.json");

    FakeCrashServer server;
    crash_server.set(server.upload_url());
    runtime::Runtime rt;
    EXPECT_EQ(rt.block_on(sweep_crash_reports(root, test_settings())), (CrashSweepSummary{2, 1, 0, 1}));
    // The hard-linked meta.json is refused with too_many_links, and the outside file keeps its
    // content.
    EXPECT_EQ(marker(meta, ".abandoned"), "read " + path_display(meta / "meta.json") + ": " +
                                              io_error_text(std::make_error_code(std::errc::too_many_links)));
    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    for (const auto& part : uploads[0].parts) {
        EXPECT_EQ(part.bytes.find("outside the bundle"), std::string::npos) << part.name;
    }
    EXPECT_EQ(read_file(outside / "secret.json"), R"({"secret":"outside the bundle"})");
}

// A bundle swapped for a link after it was listed is refused when it is opened for reading.
TEST_F(CrashReportTest, ABundleSwappedForALinkAfterListingIsNotRead) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    const fs::path outside = bundle("secret", {{"meta.json", R"({"secret":"outside the bundle"})"}}, tmp / "elsewhere");
    const fs::path listed = bundle("a");
    // Listed while still a real folder, then moved away and replaced by a link to the outside
    // bundle.
    ASSERT_EQ(list_pending_bundles(crash_dir()), std::vector<fs::path>{listed});
    fs::rename(listed, tmp / "moved");
    launcher_test::create_folder_link(outside, listed);

    // Opening the listed path now fails, and building from it fails at the open step instead of
    // reading the outside meta.json.
    EXPECT_FALSE(open_bundle_folder(listed));
    const auto multipart = build_crash_multipart(listed);
    ASSERT_FALSE(multipart) << multipart->body;
    EXPECT_TRUE(multipart.error().starts_with("open " + path_display(listed) + ": ")) << multipart.error();
    // Through a crash folder swapped for a link, too.
    fs::remove(listed);
    // The bundle is put back and the crash folder itself becomes the link; opening a bundle
    // through it fails too.
    fs::rename(tmp / "moved", listed);
    fs::rename(crash_dir(), tmp / "moved-crash-folder");
    launcher_test::create_folder_link(tmp / "elsewhere", crash_dir());
    EXPECT_FALSE(open_bundle_folder(crash_dir() / "secret"));
}

// A crash folder that is itself a link holds no bundles: nothing behind it is sent, marked or
// pruned.
TEST_F(CrashReportTest, ACrashFolderThatIsALinkIsLeftAlone) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    const fs::path outside = tmp / "elsewhere";
    for (int i = 1; i <= 3; ++i) bundle(fmt::format("bundle-{:02}", i), {}, outside);
    fs::create_directories(root);
    // With the crash folder a link, listing finds nothing, pruning to 0 removes nothing and the
    // sweep makes no request.
    launcher_test::create_folder_link(outside, crash_dir());
    const auto before = entry_names(outside);

    EXPECT_EQ(list_pending_bundles(crash_dir()), std::vector<fs::path>{});
    prune_crash_dir(crash_dir(), 0);
    FakeCrashServer server;
    crash_server.set(server.upload_url());
    runtime::Runtime rt;
    EXPECT_EQ(rt.block_on(sweep_crash_reports(root, test_settings())), (CrashSweepSummary{0, 0, 0, 0}));
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(entry_names(outside), before);
    // bundle-01 behind the link still holds only its meta.json: no marker was written.
    EXPECT_EQ(entry_names(outside / "bundle-01"), std::vector<std::string>{"meta.json"});
}

// A watcher that swaps the crash folder for a link the instant the first bundle is pruned, to a
// folder elsewhere whose sub-folders are named like the bundles: the pruning goes on in the real
// crash folder and removes nothing elsewhere.
TEST_F(CrashReportTest, PruningIgnoresACrashFolderSwappedWhenTheFirstBundleGoes) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    // Skipped where the watcher that sees deletions cannot run.
    if (auto missing = launcher_test::DeletionWatcher::missing()) GTEST_SKIP() << *missing;
    const fs::path elsewhere = tmp / "elsewhere";
    for (int i = 1; i <= 25; ++i) {
        const auto name = fmt::format("b{:02}", i);
        // All 25 bundles are sent, so only the keep count decides. elsewhere holds folders of the
        // same names with different files.
        bundle(name, {{".sent", "{}"}, {"log.txt", "ours"}});
        write_file(elsewhere / name / "log.txt", "not ours");
    }
    const auto before = launcher_test::tree_snapshot(elsewhere);
    {
        // Held only so that the guarded-call seam sees each removal, where the pruning waits for
        // the watcher. Past the opening of the crash folder the pruning goes by the folders it
        // holds open, where the guard looks at nothing; a removal by path would meet the guard's
        // refusal and leave its bundle behind, which the check of the real folder sees.
        auto guard = platform::FolderGuard::hold(root);
        ASSERT_TRUE(guard) << guard.error().message();
        // Moves the real crash folder to moved and puts a link to elsewhere in its place when the
        // first bundle leaves.
        launcher_test::SwapWhenAnEntryLeaves swap(crash_dir(), tmp / "moved", elsewhere);
        prune_crash_dir(crash_dir(), 20);
        // The swap must have happened, and pruning must have gone on after it, for the checks
        // below to mean anything.
        ASSERT_TRUE(swap.swapped());
        ASSERT_GT(swap.calls_after_swap(), 0) << "the swap came after the pruning";
    }
    // elsewhere is unchanged, and the real folder, now at moved, keeps b06 to b25 after b01 to b05
    // were removed.
    EXPECT_EQ(launcher_test::tree_snapshot(elsewhere), before);
    std::vector<std::string> kept;
    for (int i = 6; i <= 25; ++i) kept.push_back(fmt::format("b{:02}", i));
    EXPECT_EQ(entry_names(tmp / "moved"), kept);
}

// The crash folder, or the bundle being uploaded, swapped for a link while the upload is under
// way (the server answers only after the swap): the markers go into the real bundle and the
// pruning into the real crash folder, nothing into the folder the link leads to.
struct UploadSwapCase {
    const char* name;
    bool whole_crash_folder;  // else only the bundle
};

class SweepSwap : public CrashReportTest, public ::testing::WithParamInterface<UploadSwapCase> {};

TEST_P(SweepSwap, DuringTheUploadMarksAndPrunesNothingOutside) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    const fs::path elsewhere = tmp / "elsewhere";
    // One finished bundle more than a crash folder keeps, without the pending one.
    for (int i = 1; i <= 21; ++i) {
        bundle(fmt::format("a{:02}", i), {{".sent", "{}"}});
        write_file(elsewhere / fmt::format("a{:02}", i) / "file.txt", "not ours");
    }
    // The pending bundle starts at two attempts, and elsewhere has a look-alike with the same
    // markers.
    const fs::path pending = bundle("b-new", {{".attempts", "2\n"}});
    write_file(elsewhere / "b-new/meta.json", "{}");
    write_file(elsewhere / "b-new/.attempts", "2\n");
    const auto before = launcher_test::tree_snapshot(elsewhere);

    // Which path is swapped depends on the case: the whole crash folder or only the pending
    // bundle.
    const fs::path swapped_folder = GetParam().whole_crash_folder ? crash_dir() : pending;
    const fs::path moved = tmp / "moved";
    std::atomic<bool> swapped{false};
    // Made once the upload has arrived, while the sweep waits for the answer.
    TestReply reply = fake_crash_server::accept_reply("{\"id\":\"late\"}\n");
    // Runs on the server after the upload arrives and before the answer, so the sweep meets the
    // swap only when it writes markers and prunes.
    reply.before_reply = [&] {
        swapped = launcher_test::swap_for_link(swapped_folder, moved,
                                               GetParam().whole_crash_folder ? elsewhere : elsewhere / "b-new");
    };
    FakeCrashServer server;
    server.script({reply});
    crash_server.set(server.upload_url());
    runtime::Runtime rt;
    EXPECT_EQ(rt.block_on(sweep_crash_reports(root, test_settings())),
              (CrashSweepSummary{1, 1, 0, 0}));
    ASSERT_TRUE(swapped.load());

    EXPECT_EQ(launcher_test::tree_snapshot(elsewhere), before);
    // The real crash folder and bundle are wherever the swap moved them. There the bundle gets
    // .sent and loses .attempts. Of the 22 finished bundles pruning keeps 20, so a01 goes and a03
    // stays.
    const fs::path real_crash_folder = GetParam().whole_crash_folder ? moved : crash_dir();
    const fs::path real_bundle = GetParam().whole_crash_folder ? moved / "b-new" : moved;
    EXPECT_EQ(marker(real_bundle, ".sent"), "{\"id\":\"late\"}\n");
    EXPECT_EQ(marker(real_bundle, ".attempts"), "(none)");
    EXPECT_FALSE(fs::exists(real_crash_folder / "a01"));
    EXPECT_TRUE(fs::exists(real_crash_folder / "a03"));
}

INSTANTIATE_TEST_SUITE_P(Table, SweepSwap,
                         ::testing::Values(UploadSwapCase{"crash_folder", true}, UploadSwapCase{"bundle", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Anyone who may write in the game's folder can leave a marker that claims a terabyte (a sparse
// file): it is no count of attempts, and the sweep goes on with every bundle.
TEST_F(CrashReportTest, AnAttemptsMarkerOfATerabyteIsUnreadableAndTheSweepGoesOn) {
    FakeCrashServer server;
    crash_server.set(server.upload_url());
    const fs::path huge = bundle("a");
    // A 1 TiB sparse .attempts marker. The test is skipped if the file system cannot make it.
    if (const auto error = launcher_test::make_sparse_file(huge / ".attempts", std::uint64_t{1} << 40)) {
        GTEST_SKIP() << "this file system cannot hold a sparse file of a terabyte: " << error.message();
    }
    const fs::path counted = bundle("b", {{".attempts", "4\n"}});
    const fs::path fresh = bundle("c");
    // Replies in bundle order: a, b, c.
    server.script({accept_reply("a"), status_reply(500), accept_reply("c")});
    // The oversized marker reads as 0 attempts, so bundle a is uploaded.
    EXPECT_EQ(read_attempt_count(huge), 0u);

    runtime::Runtime rt;
    // a is sent and its marker removed, b's fifth failure abandons it, and c is sent: three tried,
    // two sent, one abandoned.
    EXPECT_EQ(rt.block_on(sweep_crash_reports(root, test_settings())), (CrashSweepSummary{3, 2, 0, 1}));
    EXPECT_EQ(marker(huge, ".sent"), "a");
    EXPECT_EQ(marker(huge, ".attempts"), "(none)");
    EXPECT_EQ(marker(counted, ".attempts"), "5\n");
    EXPECT_EQ(marker(counted, ".abandoned"), "max_attempts\n");
    EXPECT_EQ(marker(fresh, ".sent"), "c");
}

TEST_F(CrashReportTest, SweepWithoutServerDefersEverythingAndMarksNothing) {
    const std::vector<fs::path> bundles{bundle("a"), bundle("b"), bundle("c")};
    runtime::Runtime rt;
    // The start-up way: a task spawned on the runtime.
    EXPECT_EQ(rt.spawn(sweep_crash_reports(root)).get(), (CrashSweepSummary{0, 0, 3, 0}));
    // With no address and default settings the sweep tries nothing. All three bundles are counted
    // as left for later, and none gets a marker.
    for (const auto& b : bundles) {
        for (const char* name : {".attempts", ".sent", ".abandoned"}) EXPECT_EQ(marker(b, name), "(none)") << b << name;
    }
}

TEST_F(CrashReportTest, SweepRunsFromAThreadOutsideTheRuntimeAndPrunes) {
    FakeCrashServer server;
    crash_server.set(server.upload_url());
    // 22 sent bundles and one pending. After the upload 23 are finished, and pruning to 20 removes
    // b01 to b03.
    for (int i = 1; i <= 22; ++i) bundle(fmt::format("b{:02}", i), {{".sent", "{}"}});
    bundle("b23");
    runtime::Runtime rt;
    CrashSweepSummary summary;
    // As the game monitor does: block on the shared runtime from a thread of its own.
    std::thread monitor([&] { summary = rt.block_on(sweep_crash_reports(root, test_settings())); });
    monitor.join();
    // The blocking call from another thread returns the same summary as on the test's own thread.
    EXPECT_EQ(summary, (CrashSweepSummary{1, 1, 0, 0}));
    EXPECT_FALSE(fs::exists(crash_dir() / "b03"));
    EXPECT_TRUE(fs::exists(crash_dir() / "b04"));
    EXPECT_EQ(marker(crash_dir() / "b23", ".sent"), "{\"id\":\"fake\"}\n");
}

// --- the loopback permission of the HTTP client ------------------------------------------

TEST(LoopbackHttp, OnlyLoopbackHostsCount) {
    EXPECT_TRUE(http::is_loopback_http_url("http://127.0.0.1:8080/v1/crashes"));
    EXPECT_TRUE(http::is_loopback_http_url("http://LocalHost/v1/crashes"));
    EXPECT_FALSE(http::is_loopback_http_url("https://127.0.0.1/v1/crashes"));
    EXPECT_FALSE(http::is_loopback_http_url("http://127.0.0.2/v1/crashes"));
    EXPECT_FALSE(http::is_loopback_http_url("http://crash.example.com/v1/crashes"));
    EXPECT_FALSE(http::is_loopback_http_url("http://localhost.example.com/"));
}

TEST(LoopbackHttp, PlainHttpNeedsThePermissionPerRequest) {
    launcher_test::HttpsTestServer server(TestScheme::Http);
    server.serve("/x", TestReply{.body = "plain"});
    auto client = http::Client::create({});
    ASSERT_TRUE(client);
    // Sends one request with the per-request permission set as given; a failed send gives no body.
    const auto fetch = [&](bool allow) -> std::optional<std::string> {
        http::Request request;
        request.url = server.url("/x");
        request.allow_loopback_http = allow;
        std::string body;
        http::BodyHandler handler{{}, [&](std::string_view piece) {
                                      body.append(piece);
                                      return http::Flow::Continue;
                                  },
                                  {}};
        if (!(*client)->send(request, handler)) return std::nullopt;
        return body;
    };
    // Without the permission the request never reaches the server: the server counts one request,
    // from the allowed fetch.
    EXPECT_EQ(fetch(false), std::nullopt);
    EXPECT_EQ(fetch(true), "plain");
    EXPECT_EQ(server.request_count("/x"), 1u);
}

}  // namespace
}  // namespace launcher_core
