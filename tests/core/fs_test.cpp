// File-system safety helpers: path and channel checks, joins under a root, atomic writes with
// the bounded retry of a file in use, preserve patterns, component junctions, byte classes.
//
// A file held open without delete sharing by another process (Windows) has no Linux
// equivalent: those cases inject the sharing-violation error through the move seam instead.
#include "fs/junction.hpp"
#include "fs/path_rules.hpp"
#include "fs/preserve.hpp"
#include "fs/safe_join.hpp"
#include "fs/whole_file.hpp"
#include "platform/test_hooks.hpp"

#include "platform/file_contents.hpp"
#include "platform/fs.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using launcher_test::read_file;
using launcher_test::TempDir;
using launcher_test::write_file;
using std::chrono::milliseconds;

using launcher_test::os_error;

// Collects only the names of the folder's direct entries and sorts them, so comparisons against an
// expected list do not depend on directory iteration order; the write tests use it to prove that
// no temporary file was left beside the target.
std::vector<fs::path> folder_entries(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

// ---------------------------------------------------------------------------------------------
// validate_manifest_path

struct PathCase {
    // The input, which must also come back unchanged on success (the manifest path as a generic
    // string, the channel name as is).
    std::string text;
    // Compared exactly against the error's reason text, so any change to a message in the checked
    // code must be mirrored here.
    std::string reason;  // empty: the path is accepted
};

// Each case runs through both the full check and the verdict-only check, and the two must agree on
// acceptance and on the rendered error.
TEST(ValidateManifestPath, AcceptsOrRefusesWithTheFirstFailingReason) {
    // One message covers control characters, DEL and any byte above 0x7E, so it is shared by
    // several cases below.
    const std::string printable = "only printable ASCII characters (0x20..=0x7E) are allowed in manifest paths";
    // The reason quotes the offending segment alone, not the whole path: for "data/readme~2.txt"
    // it names "readme~2.txt".
    const auto short_name = [](std::string_view segment) {
        return "short name alias '" + std::string(segment) + "' not allowed ('~' followed by a digit)";
    };
    // Order matters: the 1024-byte limit is checked before the absolute test, so "/" plus 1024
    // letters (1025 bytes) reports length; only "." and ".." count as traversal, so "..." falls to
    // the trailing-dot rule; "c:/x" fails on the colon rather than as absolute; device names match
    // with any extension but "lpt10", "co" and "clock$$" do not; a leading space, as in "
    // CON.txt", keeps a name from being a device.
    const std::vector<PathCase> cases = {
        {"a/b.txt", ""},
        {"", "empty path"},
        {std::string(1024, 'a'), ""},
        {std::string(1025, 'a'), "exceeds 1024 bytes"},
        {"/" + std::string(1024, 'a'), "exceeds 1024 bytes"},
        {"/a", "absolute or UNC path not allowed"},
        {"\\a", "absolute or UNC path not allowed"},
        {"//server/share", "absolute or UNC path not allowed"},
        {"a\\b", "backslashes not allowed in manifest paths (use '/')"},
        {"a\tb", printable},
        {"caf\xc3\xa9", printable},
        {"a\x7f", printable},
        {"a//b", "empty path segment or trailing slash"},
        {"a/", "empty path segment or trailing slash"},
        {"a/../b", "dot or parent traversal segment not allowed"},
        {"./a", "dot or parent traversal segment not allowed"},
        {"..", "dot or parent traversal segment not allowed"},
        {"...", "segment may not end with space or dot"},
        {"a/b ", "segment may not end with space or dot"},
        {"dir./x", "segment may not end with space or dot"},
        {"c:/x", "illegal Windows filename character"},
        {"a?b", "illegal Windows filename character"},
        {"say\"hi\"x", "illegal Windows filename character"},
        {"a*b", "illegal Windows filename character"},
        {"a<b>c", "illegal Windows filename character"},
        {"a|b", "illegal Windows filename character"},
        {"nul", "reserved Windows device name 'nul'"},
        {"Com1.txt", "reserved Windows device name 'Com1.txt'"},
        {"x/lpt9.tar.gz", "reserved Windows device name 'lpt9.tar.gz'"},
        {"aux.txt", "reserved Windows device name 'aux.txt'"},
        {"com0", "reserved Windows device name 'com0'"},
        {"x/LPT0.log", "reserved Windows device name 'LPT0.log'"},
        {"conin$", "reserved Windows device name 'conin$'"},
        {"CONOUT$.txt", "reserved Windows device name 'CONOUT$.txt'"},
        {"data/Clock$ .x", "reserved Windows device name 'Clock$ .x'"},
        {"CLOCK$/a", "reserved Windows device name 'CLOCK$'"},
        {"COM\xc2\xb9", printable},  // COM with a superscript one, a device too
        {"co", ""},
        {"lpt10", ""},
        {"console", ""},
        {"conin", ""},
        {"clock$$", ""},
        {"nul-device/prn.d/a b.c", "reserved Windows device name 'prn.d'"},
        // Windows drops the spaces at the end of a name's stem, so these name devices too.
        {"data/CON .txt", "reserved Windows device name 'CON .txt'"},
        {"data/NUL  .dat", "reserved Windows device name 'NUL  .dat'"},
        {"data/COM1 .log", "reserved Windows device name 'COM1 .log'"},
        {"data/AUX .x/file", "reserved Windows device name 'AUX .x'"},
        {"data/ CON.txt", ""},
        {"data/CONX .txt", ""},
        // A short-name alias can name the same file as a long name.
        {"PROGRA~1/x.dll", short_name("PROGRA~1")},
        {"data/readme~2.txt", short_name("readme~2.txt")},
        {"data/a~b1.txt", ""},
        {"data/~1", short_name("~1")},
        {"data/x~", ""},
        {"nul/PROGRA~1", "reserved Windows device name 'nul'"},
        {".hidden/a b/x.y.z", ""},
        // Segments are checked in order, each completely: the first bad segment decides.
        {"a /..", "segment may not end with space or dot"},
        {"con/a//b", "reserved Windows device name 'con'"},
    };
    // The trace is cut to 40 characters so the 1024-byte cases do not flood the failure output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        auto result = validate_manifest_path(c.text);
        if (c.reason.empty()) {
            // gtest evaluates the streamed message only when the assertion fails, so
            // result.error() is read only from a failed result.
            ASSERT_TRUE(result.has_value()) << core_error_to_string(result.error());
            // An accepted path is not normalised: its generic form must equal the input text byte
            // for byte.
            EXPECT_EQ(result->generic_string(), c.text);
            EXPECT_TRUE(result->is_relative());
        } else {
            ASSERT_FALSE(result.has_value());
            // get_if yields null when the error is another kind; the assertion stops the case
            // before the pointer is used.
            const auto* invalid = result.error().get_if<CoreError::InvalidPath>();
            ASSERT_NE(invalid, nullptr) << core_error_to_string(result.error());
            // The error carries the whole input path even when the reason quotes only one segment
            // of it.
            EXPECT_EQ(invalid->path, c.text);
            EXPECT_EQ(invalid->reason, c.reason);
        }
        // The verdict alone, which the manifest checks use, is the same in every case.
        const auto checked = check_manifest_path(c.text);
        ASSERT_EQ(checked.has_value(), result.has_value());
        if (!checked) {
            EXPECT_EQ(core_error_to_string(checked.error()), core_error_to_string(result.error()));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// validate_channel_name

TEST(ValidateChannelName, AcceptsOrRefusesWithTheFirstFailingReason) {
    // Shared by every case whose first character fails, including "-", which would also fail the
    // end rule: the start rule is checked first.
    const std::string start = "channel name must start with a lowercase letter or digit";
    const std::string end = "channel name must end with a lowercase letter or digit";
    // Reached only after both ends pass, as "aB1" shows: its ends are valid, so its inner capital
    // gives this reason rather than the end rule.
    const std::string allowed = "only lowercase ASCII letters, digits, and '-' are allowed";
    // Emptiness is tested before length, and length before the character rules; 32 characters pass
    // and 33 fail, and runs of "-" inside a name are allowed.
    const std::vector<PathCase> cases = {
        {"stable", ""},
        {"beta-2", ""},
        {"beta--2", ""},
        {"x", ""},
        {"7", ""},
        {std::string(32, 'a'), ""},
        {"", "channel name must not be empty"},
        {std::string(33, 'a'), "channel name exceeds 32 characters"},
        {"-x", start},
        {"Stable", start},
        {"_x", start},
        {"-", start},
        {"x-", end},
        {"betA", end},
        {"a_b", allowed},
        {"a.b", allowed},
        {"a b", allowed},
        {"aB1", allowed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = validate_channel_name(c.text);
        if (c.reason.empty()) {
            ASSERT_TRUE(result.has_value()) << core_error_to_string(result.error());
            // An accepted channel name is returned unchanged, with no case folding.
            EXPECT_EQ(*result, c.text);
        } else {
            ASSERT_FALSE(result.has_value());
            const auto* invalid = result.error().get_if<CoreError::InvalidChannelName>();
            ASSERT_NE(invalid, nullptr) << core_error_to_string(result.error());
            EXPECT_EQ(invalid->name, c.text);
            EXPECT_EQ(invalid->reason, c.reason);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// safe_join

class SafeJoin : public ::testing::Test {
protected:
    // Builds root/data/sub and root/data/file.bin, plus a sibling "outside" folder beside root
    // that the link tests point at to leave the root.
    void SetUp() override {
        root = dir / "root";
        fs::create_directories(root / "data" / "sub");
        fs::create_directories(dir / "outside");
        write_file(root / "data" / "file.bin", "x");
    }

    // ASSERT macros here return from this helper only, so a failing case ends the check but the
    // calling test goes on to the next call.
    void expect_escape(std::string_view rel) {
        SCOPED_TRACE(rel);
        auto joined = safe_join(root, rel);
        ASSERT_FALSE(joined.has_value());
        const auto* escape = joined.error().get_if<CoreError::PathEscapesRoot>();
        ASSERT_NE(escape, nullptr) << core_error_to_string(joined.error());
        // The error keeps the relative text as given, not the joined absolute path.
        EXPECT_EQ(escape->path, rel);
    }

    // Declared before root, so the temporary folder exists by the time SetUp derives root from it.
    TempDir dir;
    fs::path root;
};

// Parts that do not exist yet are accepted; the result is simply root joined with the relative
// path.
TEST_F(SafeJoin, JoinsPlainAndNotYetExistingPaths) {
    EXPECT_EQ(safe_join(root, "data/sub/new.pak").value(), root / "data" / "sub" / "new.pak");
    EXPECT_EQ(safe_join(root, "missing/deeper/file.bin").value(), root / "missing" / "deeper" / "file.bin");
    // Nothing can exist below a file, so that is "not there yet" rather than unreadable.
    EXPECT_EQ(safe_join(root, "data/file.bin/x").value(), root / "data" / "file.bin" / "x");
}

// The rule is "no link below the root", not "no link leaving it": a link to root/data is refused
// just as one to the outside folder is.
TEST_F(SafeJoin, RefusesALinkAtTheFirstSegmentEvenWhenItPointsInsideTheRoot) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    fs::create_directory_symlink(root / "data", root / "inside");
    fs::create_directory_symlink(dir / "outside", root / "away");
    expect_escape("inside/file.bin");
    expect_escape("inside");
    expect_escape("away/x");
}

// Links are examined at every depth, including the final segment, where the link's target is never
// followed.
TEST_F(SafeJoin, RefusesALinkBelowTheFirstSegmentAndAtTheLast) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    fs::create_directory_symlink(root / "data", root / "data" / "sub" / "loop");
    fs::create_symlink(dir / "outside" / "f", root / "data" / "last.bin");  // dangling is still a link
    expect_escape("data/sub/loop/file.bin");
    expect_escape("data/last.bin");
}

// Only the segments below the root are examined, so a root that is itself a link is used as given
// and the result keeps its spelling.
TEST_F(SafeJoin, AcceptsARootThatIsItselfReachedThroughALink) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    fs::create_directory_symlink(root, dir / "root-link");
    EXPECT_EQ(safe_join(dir / "root-link", "data/file.bin").value(), dir / "root-link" / "data" / "file.bin");
}

// Manifest-path validation runs before any folder is examined, so a traversal attempt is reported
// as InvalidPath, not as an escape.
TEST_F(SafeJoin, ReturnsThePathCheckErrorUnchanged) {
    auto joined = safe_join(root, "data/../../etc");
    ASSERT_FALSE(joined.has_value());
    const auto* invalid = joined.error().get_if<CoreError::InvalidPath>();
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->path, "data/../../etc");
    EXPECT_EQ(invalid->reason, "dot or parent traversal segment not allowed");
}

// A segment that cannot be examined fails the whole join instead of being treated as a missing
// part that could be created later.
TEST_F(SafeJoin, FailsClosedWhenAPartCannotBeExamined) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::OverlongNameError);
    // A name longer than the file system allows cannot be examined (ENAMETOOLONG): it is refused
    // rather than walked past as if it were a plain folder.
    const std::string long_segment(300, 'n');
    auto joined = safe_join(root, "data/" + long_segment + "/x");
    ASSERT_FALSE(joined.has_value());
    const auto* io = joined.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr) << core_error_to_string(joined.error());
    // The error names the path up to and including the failing segment, not the full joined path.
    EXPECT_EQ(io->path, root / "data" / long_segment);
    EXPECT_EQ(io->error, std::errc::filename_too_long);
}

// examine returns the joined path plus optional info (size, is_directory) read without following a
// link; the info is empty when nothing stands there, including below a file, while join returns
// the path alone.
TEST_F(SafeJoin, AJoinerExaminesWhatStandsAtThePathWithoutFollowingALink) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    SafeJoiner joiner(root);
    const auto file = joiner.examine("data/file.bin");
    ASSERT_TRUE(file) << core_error_to_string(file.error());
    EXPECT_EQ(file->path, root / "data" / "file.bin");
    ASSERT_TRUE(file->info);
    EXPECT_EQ(file->info->size, 1u);
    EXPECT_FALSE(file->info->is_directory);
    EXPECT_TRUE(joiner.examine("data/sub").value().info.value().is_directory);
    EXPECT_FALSE(joiner.examine("data/sub/new.pak").value().info);
    EXPECT_FALSE(joiner.examine("data/file.bin/x").value().info);
    EXPECT_EQ(joiner.join("missing/deeper/file.bin").value(), root / "missing" / "deeper" / "file.bin");

    // Through a known folder, the last part is still examined as it stands.
    fs::create_symlink(dir / "outside" / "f", root / "data" / "sub" / "late.bin");
    // data/sub was recorded as a real folder by the earlier examine, yet the last segment beneath
    // it is still checked for a link.
    const auto link = joiner.examine("data/sub/late.bin");
    ASSERT_FALSE(link);
    EXPECT_TRUE(link.error().is<CoreError::PathEscapesRoot>());
}

// What a joiner remembers is only what it found to be a real folder: a link anywhere else, a
// folder that was missing or lay below a missing part, is examined again.
TEST_F(SafeJoin, AJoinerStillRefusesLinksOutsideTheFoldersItFoundReal) {
    // These four joins leave data and data/sub remembered as real folders, while "later" and
    // "gone" were missing and data/file.bin is a file, so none of those three may be trusted
    // afterwards.
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    SafeJoiner joiner(root);
    ASSERT_TRUE(joiner.join("data/sub/a.pak"));
    ASSERT_TRUE(joiner.join("later/b.pak"));
    ASSERT_TRUE(joiner.join("gone/deeper/c.pak"));
    ASSERT_TRUE(joiner.join("data/file.bin/d.pak"));

    // Links are put where the joiner earlier saw nothing or a file, and one new link is put below
    // a remembered real folder.
    fs::create_directory_symlink(dir / "outside", root / "later");
    fs::create_directories(dir / "outside" / "deeper");
    fs::create_directory_symlink(dir / "outside", root / "gone");
    fs::create_directory_symlink(dir / "outside", root / "data" / "sub" / "link");
    for (const std::string_view rel : {"later/b.pak", "gone/deeper/c.pak", "data/sub/link/e.pak", "data/sub/link"}) {
        SCOPED_TRACE(rel);
        const auto joined = joiner.join(rel);
        ASSERT_FALSE(joined);
        const auto* escape = joined.error().get_if<CoreError::PathEscapesRoot>();
        ASSERT_NE(escape, nullptr) << core_error_to_string(joined.error());
        EXPECT_EQ(escape->path, rel);
    }
    // Refusals change nothing remembered: the real folders still pass.
    EXPECT_EQ(joiner.join("data/sub/f.pak").value(), root / "data" / "sub" / "f.pak");
}

// ---------------------------------------------------------------------------------------------
// The move seam: counts attempts and fails the first `failures` of them with `error`.

struct MoveFaults {
    // With the default of zero failures the hook only records; `failures` counts the leading
    // attempts that return `error`.
    explicit MoveFaults(int failures = 0, std::error_code error = {}) : failures(failures), error(error) {}

    int failures;
    std::error_code error;
    // Every attempt is recorded, failed or not, so sources.size() is the number of move attempts
    // made.
    std::vector<fs::path> sources;
    std::vector<fs::path> targets;

    // The lambda captures this, so a MoveFaults must outlive the ScopedMoveHook installed with it;
    // the tests declare it before the seam so it is destroyed after.
    platform::MoveHook hook() {
        return [this](const fs::path& source, const fs::path& target) -> std::error_code {
            sources.push_back(source);
            targets.push_back(target);
            // The size is read after the push, so attempts are counted from one: with failures 3,
            // attempts 1 to 3 return the error and attempt 4 returns an empty code, which lets the
            // move go ahead, as tests that read the target afterwards show.
            if (static_cast<int>(sources.size()) <= failures) return error;
            return {};
        };
    }
};

// Records each requested wait instead of sleeping, so a full ladder costs no time; like MoveFaults
// it captures this and must outlive its ScopedRetrySleep.
struct RecordedSleeps {
    std::vector<milliseconds> waits;
    RetrySleep sleep() {
        return [this](milliseconds d) { waits.push_back(d); };
    }
};

// One wait between each pair of attempts, doubling from 50 ms: six attempts give five waits
// totalling 50+100+200+400+800 = 1550 ms.
const std::vector<milliseconds> kFullLadder = {milliseconds(50), milliseconds(100), milliseconds(200),
                                               milliseconds(400), milliseconds(800)};

// ---------------------------------------------------------------------------------------------
// write_file_atomic
TEST(WriteFileAtomic, ATargetHeldOpenByAnotherHandleEndsTheLadderInFileLocked) {
    // Skipped where an open file does not block a replace, since then the held handle would not
    // produce a lock.
    ZOKA_SKIP_WITHOUT(launcher_test::Need::OpenFilesPinned);
    TempDir dir;
    auto target = dir / "launcher.toml";
    write_file(target, "previous");
    RecordedSleeps sleeps;
    ScopedRetrySleep no_wait(sleeps.sleep());
    {
        // The handle lives only inside this block; closing it is what lets the second write at the
        // end succeed.
        launcher_test::HeldOpenFile scanner(target);
        auto written = write_file_atomic(target, "next");
        ASSERT_FALSE(written.has_value());
        const auto* locked = written.error().get_if<CoreError::FileLocked>();
        ASSERT_NE(locked, nullptr) << core_error_to_string(written.error());
        EXPECT_EQ(locked->path, target);
        // The full ladder ran, proving a real held file is classed as in use and retried rather
        // than failed at once.
        EXPECT_EQ(sleeps.waits, kFullLadder);
        EXPECT_EQ(read_file(target), "previous");
        // The failed write removed its temporary file, so only the original name remains.
        EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"launcher.toml"});
    }
    // Once the other handle is closed, the same write goes through.
    ASSERT_TRUE(write_file_atomic(target, "next"));
    EXPECT_EQ(read_file(target), "next");
}

// Only a file in use is waited for: a replacement the system refuses outright (a folder stands at
// the target's name; on Windows the system says "access denied" for it, as for a file in use)
// fails at once with the system's error, and says nothing of a lock.
TEST(WriteFileAtomic, ARefusedReplaceFailsAtOnceWithTheSystemsError) {
    TempDir dir;
    auto target = dir / "launcher.toml";
    // Writing a file inside the target's name makes the target a non-empty folder, which no
    // replace can overwrite.
    write_file(target / "inside", "kept");
    RecordedSleeps sleeps;
    ScopedRetrySleep no_wait(sleeps.sleep());
    auto written = write_file_atomic(target, "next");
    ASSERT_FALSE(written.has_value());
    const auto* io = written.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr) << core_error_to_string(written.error());
    EXPECT_EQ(io->path, target);
    // Either code is accepted because systems report a folder at the target differently.
    EXPECT_TRUE(io->error == std::errc::permission_denied || io->error == std::errc::is_a_directory)
        << io->error.message();
    // No wait was requested: this error is not treated as a share error, so there was a single
    // attempt.
    EXPECT_TRUE(sleeps.waits.empty());
    EXPECT_EQ(read_file(target / "inside"), "kept");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"launcher.toml"});
}

// A file copied from a disc, or under a folder whose "Read-only" box Explorer applied to all
// below, is still the launcher's own: it is replaced as any other.
TEST(WriteFileAtomic, ReplacesAReadOnlyTarget) {
    TempDir dir;
    auto target = dir / "settings.toml";
    write_file(target, "previous");
    // The content is replaced and no temporary file is left behind, even though the target was
    // read-only.
    launcher_test::make_read_only(target);
    ASSERT_TRUE(write_file_atomic(target, "next").has_value());
    EXPECT_EQ(read_file(target), "next");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"settings.toml"});
}

// One target is written three times: its missing parent folders are created on the first write,
// and each later write replaces the whole content.
TEST(WriteFileAtomic, CreatesMissingFoldersAndReplacesExistingContent) {
    TempDir dir;
    auto target = dir / "a" / "b" / "settings.toml";
    ASSERT_TRUE(write_file_atomic(target, "first").has_value());
    EXPECT_EQ(read_file(target), "first");
    // The length is given explicitly because the literal starts with a NUL byte, which the
    // pointer-only constructor would stop at; the content must be stored byte for byte.
    std::string binary("\0\xff\r\n", 4);
    ASSERT_TRUE(write_file_atomic(target, binary).has_value());
    EXPECT_EQ(read_file(target), binary);
    // Empty content yields an empty file, not a missing one.
    ASSERT_TRUE(write_file_atomic(target, "").has_value());
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(folder_entries(dir / "a" / "b"), std::vector<fs::path>{"settings.toml"});
}

// The seam here injects no faults; it only records the temporary paths handed to each move.
TEST(WriteFileAtomic, NamesTheTemporaryFileAfterTargetProcessAndSequence) {
    TempDir dir;
    MoveFaults moves;
    platform::ScopedMoveHook seam(moves.hook());
    auto target = dir / "trust_state.json";
    ASSERT_TRUE(write_file_atomic(target, "1").has_value());
    ASSERT_TRUE(write_file_atomic(target, "2").has_value());
    ASSERT_EQ(moves.sources.size(), 2u);

    auto pid = platform::current_process_id();
    // The temporary file sits in the target's folder and is named "." + file name + ".tmp." +
    // process id + "." + sequence; for process 1234 and sequence 7 that is
    // ".trust_state.json.tmp.1234.7".
    const std::string prefix = fmt::format(".trust_state.json.tmp.{}.", pid);
    auto first = moves.sources[0].filename().string();
    ASSERT_TRUE(first.starts_with(prefix)) << first;
    // The digits after the prefix are the sequence; the second write must use exactly the next
    // number.
    auto sequence = std::stoull(first.substr(prefix.size()));
    EXPECT_EQ(moves.sources[0], dir / fmt::format("{}{}", prefix, sequence));
    EXPECT_EQ(moves.sources[1], dir / fmt::format("{}{}", prefix, sequence + 1));
    EXPECT_EQ(moves.targets[0], target);
    EXPECT_EQ(read_file(target), "2");
}

TEST(WriteFileAtomic, ALeftoverTemporaryNameFailsThatWriteAndTheNextUsesANewNumber) {
    TempDir dir;
    auto target = dir / "active.json";
    MoveFaults moves;
    // Held in an optional so that reset() can remove the hook after the first write, leaving the
    // later writes on the unhooked move path.
    std::optional<platform::ScopedMoveHook> seam(std::in_place, moves.hook());
    ASSERT_TRUE(write_file_atomic(target, "old").has_value());
    seam.reset();
    const std::string used = moves.sources.at(0).filename().string();
    // Keeps everything through the last dot, such as ".active.json.tmp.1234.", so the next
    // sequence number can be appended to it.
    const std::string stem = used.substr(0, used.rfind('.') + 1);
    const auto next = std::stoull(used.substr(stem.size())) + 1;

    // A leftover of an earlier process with the same id holds the next name.
    auto leftover = dir / fmt::format("{}{}", stem, next);
    write_file(leftover, "leftover");
    auto blocked = write_file_atomic(target, "new");
    ASSERT_FALSE(blocked.has_value());
    const auto* io = blocked.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr) << core_error_to_string(blocked.error());
    EXPECT_EQ(io->path, leftover);
    EXPECT_EQ(io->error, std::errc::file_exists);
    EXPECT_EQ(read_file(leftover), "leftover");
    EXPECT_EQ(read_file(target), "old");

    // The blocked attempt used up its number, so this write takes the one after and succeeds while
    // the leftover stays.
    ASSERT_TRUE(write_file_atomic(target, "new").has_value());
    EXPECT_EQ(read_file(target), "new");
}

TEST(WriteFileAtomic, AFileLockedThroughAllSixAttemptsGivesFileLockedAndLeavesNoTemporaryFile) {
    TempDir dir;
    auto target = dir / "launcher.toml";
    write_file(target, "previous");
    // Six faults cover every attempt, so the ladder runs out.
    MoveFaults moves(6, os_error(EBUSY));  // EBUSY stands in for a sharing violation
    RecordedSleeps sleeps;
    platform::ScopedMoveHook seam(moves.hook());
    ScopedRetrySleep no_wait(sleeps.sleep());

    auto written = write_file_atomic(target, "next");
    ASSERT_FALSE(written.has_value());
    const auto* locked = written.error().get_if<CoreError::FileLocked>();
    ASSERT_NE(locked, nullptr) << core_error_to_string(written.error());
    EXPECT_EQ(locked->path, target);
    // Six attempts with five waits between them, then FileLocked naming the target, and the
    // temporary file is deleted.
    EXPECT_EQ(moves.sources.size(), 6u);
    EXPECT_EQ(sleeps.waits, kFullLadder);
    EXPECT_EQ(read_file(target), "previous");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"launcher.toml"});
}

TEST(WriteFileAtomic, AFailedWriteKeepsTheTargetAndLeavesThePartialTemporaryFile) {
    TempDir dir;
    auto target = dir / "verified_files.json";
    write_file(target, "previous");

    // A file-size limit makes the write stop part-way with EFBIG.
    ZOKA_SKIP_WITHOUT(launcher_test::Need::FileSizeLimit);
    // Default-constructed here and assigned inside the callback, so the result outlives the
    // size-limited section.
    Result<void> written;
    // With an 8-byte limit the 64-byte write stops part-way with EFBIG.
    launcher_test::with_file_size_limit(8, [&] { written = write_file_atomic(target, std::string(64, 'x')); });

    ASSERT_FALSE(written.has_value());
    const auto* io = written.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr) << core_error_to_string(written.error());
    EXPECT_EQ(io->error, std::errc::file_too_large);
    // The error names the temporary file, not the target, and that partial file remains with the 8
    // bytes written before the limit.
    EXPECT_EQ(io->path.parent_path(), dir.path());
    EXPECT_TRUE(io->path.filename().string().starts_with(".verified_files.json.tmp."));
    EXPECT_EQ(read_file(io->path), std::string(8, 'x'));
    EXPECT_EQ(read_file(target), "previous");
}

TEST(WriteFileAtomic, AFailedReplaceKeepsTheTargetAndDeletesTheTemporaryFile) {
    TempDir dir;
    auto target = dir / "transaction.json";
    write_file(target, "previous");
    // EIO is not a share error, so the single failure ends the replace at once.
    MoveFaults moves(1, os_error(EIO));
    platform::ScopedMoveHook seam(moves.hook());

    auto written = write_file_atomic(target, "next");
    ASSERT_FALSE(written.has_value());
    const auto* io = written.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr) << core_error_to_string(written.error());
    EXPECT_EQ(io->path, target);
    // The system's error is passed through unchanged and attributed to the target.
    EXPECT_EQ(io->error, os_error(EIO));
    EXPECT_EQ(read_file(target), "previous");
    // After the failed replace the temporary file is deleted, so the folder again holds only the
    // original name.
    EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"transaction.json"});
}

TEST(WriteFileAtomic, ReadersNeverSeeATornFile) {
    TempDir dir;
    auto target = dir / "state.json";
    // The two contents differ in size and byte, so any mix or partial file differs from both and
    // is counted as torn.
    const std::string a(256 * 1024, 'a');
    const std::string b(128 * 1024, 'b');
    ASSERT_TRUE(write_file_atomic(target, a).has_value());

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // The launcher's own reader, which lets others replace the file while it is open (on Windows a
    // reader without delete sharing holds off every replace). A file that cannot be read counts too.
    std::thread reader([&] {
        while (!done.load()) {
            const auto seen = platform::FileContents::read(target, launcher_test::kTestFileMaxBytes);
            // A failed read counts too, so a moment where the target is missing or unreadable is
            // treated as torn as well.
            if (!seen || (seen->bytes() != a && seen->bytes() != b)) torn.fetch_add(1);
        }
    });
    // Several writers at once: each write has its own temporary file and the last replace wins.
    // Where an open file cannot be replaced, a reader that keeps it open through the whole retry
    // ladder makes that write end as a locked file, which is then all it may do.
    const bool open_files_pinned = !launcher_test::missing(launcher_test::Need::OpenFilesPinned);
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 15; ++i) {
                // Each writer alternates contents, and (i + w) puts the writers out of phase so
                // both contents are replaced by each other.
                const auto written = write_file_atomic(target, (i + w) % 2 ? a : b);
                if (written) continue;
                const auto* locked = written.error().get_if<CoreError::FileLocked>();
                // Only FileLocked naming this target is excused, and only where open files block
                // replaces; every other error fails the test.
                if (open_files_pinned && locked != nullptr && locked->path == target) continue;
                ADD_FAILURE() << core_error_to_string(written.error());
            }
        });
    }
    // All writers are joined before the stop flag is set, so the reader runs through every
    // replace.
    for (auto& writer : writers) writer.join();
    done.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    // After 45 concurrent writes no temporary file is left behind.
    EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"state.json"});
}

// ---------------------------------------------------------------------------------------------
// replace_with_retry and the share-error rule

struct LadderCase {
    const char* name;
    // How many leading move attempts the seam fails; 99 means more faults than the ladder has
    // attempts.
    int failures;
    std::error_code error;
    // The expected number of attempts: six when every one fails with a share error, one when the
    // first error is not retryable.
    std::size_t attempts;
    std::vector<milliseconds> waits;
    enum { Moved, Locked, IoError } outcome;
};

// EBUSY, ETXTBSY and EAGAIN are retried; EACCES and ENOSPC end the replace after one attempt with
// the system's error; five faults still succeed on the sixth attempt, six give FileLocked.
TEST(ReplaceWithRetry, RetriesOnlyShareErrorsOnTheFixedLadder) {
    const std::vector<LadderCase> cases = {
        {"no fault", 0, {}, 1, {}, LadderCase::Moved},
        {"in use three times", 3, os_error(EBUSY), 4, {milliseconds(50), milliseconds(100), milliseconds(200)},
         LadderCase::Moved},
        {"in use five times", 5, os_error(ETXTBSY), 6, kFullLadder, LadderCase::Moved},
        {"in use six times", 6, os_error(EBUSY), 6, kFullLadder, LadderCase::Locked},
        // A refusal, not a file in use: no wait lifts it.
        {"access denied", 99, os_error(EACCES), 1, {}, LadderCase::IoError},
        {"lock violation throughout", 99, os_error(EAGAIN), 6, kFullLadder, LadderCase::Locked},
        {"not retryable", 99, os_error(ENOSPC), 1, {}, LadderCase::IoError},
        {"not retryable after a retry", 1, os_error(EBUSY), 2, {milliseconds(50)}, LadderCase::Moved},
    };
    // The ladder is the same whether or not the move is written through.
    for (const auto durability : {platform::MoveDurability::WriteThrough, platform::MoveDurability::CacheOnly})
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(static_cast<int>(durability));
        TempDir dir;
        auto source = dir / "staged.bin";
        // The target's folders do not exist yet; the check below shows they are created in every
        // outcome, even when the move is refused.
        auto target = dir / "deep" / "er" / "game.bin";
        write_file(source, "new");
        MoveFaults moves(c.failures, c.error);
        RecordedSleeps sleeps;
        platform::ScopedMoveHook seam(moves.hook());
        ScopedRetrySleep no_wait(sleeps.sleep());

        auto moved = replace_with_retry(source, target, durability);
        EXPECT_EQ(moves.sources.size(), c.attempts);
        EXPECT_EQ(sleeps.waits, c.waits);
        EXPECT_TRUE(fs::is_directory(target.parent_path()));
        switch (c.outcome) {
            case LadderCase::Moved:
                ASSERT_TRUE(moved.has_value()) << core_error_to_string(moved.error());
                EXPECT_EQ(read_file(target), "new");
                EXPECT_FALSE(fs::exists(source));
                break;
            case LadderCase::Locked: {
                ASSERT_FALSE(moved.has_value());
                const auto* locked = moved.error().get_if<CoreError::FileLocked>();
                ASSERT_NE(locked, nullptr) << core_error_to_string(moved.error());
                EXPECT_EQ(locked->path, target);
                // A locked replace leaves the source in place, so the caller still holds the
                // staged content.
                EXPECT_TRUE(fs::exists(source));
                break;
            }
            case LadderCase::IoError: {
                ASSERT_FALSE(moved.has_value());
                const auto* io = moved.error().get_if<CoreError::IoPath>();
                ASSERT_NE(io, nullptr) << core_error_to_string(moved.error());
                EXPECT_EQ(io->path, target);
                // The injected error is passed through unchanged rather than mapped to another
                // code.
                EXPECT_EQ(io->error, c.error);
                break;
            }
        }
    }
}

// No sleep seam is installed, so the single fault makes the real first wait of 50 ms elapse, which
// the steady clock measures.
TEST(ReplaceWithRetry, WaitsForRealWithoutTheSleepSeam) {
    TempDir dir;
    write_file(dir / "src", "x");
    MoveFaults moves(1, os_error(EBUSY));
    platform::ScopedMoveHook seam(moves.hook());
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(replace_with_retry(dir / "src", dir / "dst").has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(50));
    EXPECT_EQ(read_file(dir / "dst"), "x");
}

TEST(ReplaceWithRetry, AMissingSourceFailsAtOnceNamingTheTarget) {
    TempDir dir;
    RecordedSleeps sleeps;
    ScopedRetrySleep no_wait(sleeps.sleep());
    // No seam is installed here; the real move's ENOENT is not retryable and is reported against
    // the target.
    auto moved = replace_with_retry(dir / "absent", dir / "target");
    ASSERT_FALSE(moved.has_value());
    const auto* io = moved.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr) << core_error_to_string(moved.error());
    EXPECT_EQ(io->path, dir / "target");
    EXPECT_EQ(io->error, std::errc::no_such_file_or_directory);
    EXPECT_TRUE(sleeps.waits.empty());
}

TEST(ReplaceWithRetry, ASourceOnAnotherVolumeFailsAtOnceWithoutCopying) {
    TempDir dir;
    const auto found = launcher_test::other_volume_than(dir.path());
    if (!found) GTEST_SKIP() << "no second volume next to the temporary folder";
    const fs::path other_volume = *found;
    // The process id keeps the name apart from files of other test runs on the shared volume.
    auto source = other_volume / fmt::format("zoka-fs-test-{}", platform::current_process_id());
    write_file(source, "far");
    MoveFaults moves;
    RecordedSleeps sleeps;
    platform::ScopedMoveHook seam(moves.hook());
    ScopedRetrySleep no_wait(sleeps.sleep());

    auto moved = replace_with_retry(source, dir / "near");
    // The source is checked and removed before any assertion, because a failing ASSERT would
    // return early and leave the file on the other volume.
    std::error_code ignored;
    bool source_kept = fs::exists(source);
    fs::remove(source, ignored);

    ASSERT_FALSE(moved.has_value());
    const auto* io = moved.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr) << core_error_to_string(moved.error());
    EXPECT_EQ(io->path, dir / "near");
    // The cross-device error comes back from the one attempt the seam let through; the replace
    // does not fall back to copying, so the source stays and the target is never made.
    EXPECT_EQ(io->error, std::errc::cross_device_link);
    EXPECT_EQ(moves.sources.size(), 1u);
    EXPECT_TRUE(sleeps.waits.empty());
    EXPECT_TRUE(source_kept);
    EXPECT_FALSE(fs::exists(dir / "near"));
}

// EACCES and EPERM are refusals and are never retried; only codes that mean a file in use or a
// lock count.
TEST(IsRetryableShareError, OnlySharingAndLockViolations) {
    struct Case {
        std::error_code error;
        bool retryable;
    };
    const std::vector<Case> cases = {
        {os_error(EACCES), false},
        {os_error(EPERM), false},
        {os_error(EBUSY), true},
        {os_error(ETXTBSY), true},
        {os_error(EAGAIN), true},
        {std::error_code(EBUSY, std::generic_category()), true},
        // The raw numbers 5, 32 and 33 are other errors on this system (EIO, EPIPE, EDOM).
        {os_error(5), false},
        {os_error(32), false},
        {os_error(33), false},
        {os_error(ENOENT), false},
        {os_error(EXDEV), false},
        {os_error(ENOSPC), false},
        {std::make_error_code(std::io_errc::stream), false},
        {std::make_error_code(std::future_errc::broken_promise), false},
        {std::error_code(), false},
    };
    for (const auto& c : cases) {
        // The category name is traced because different categories can share the same number.
        SCOPED_TRACE(c.error.category().name() + std::string(" ") + std::to_string(c.error.value()));
        EXPECT_EQ(is_retryable_share_error(c.error), c.retryable);
    }
}

// ---------------------------------------------------------------------------------------------
// preserve_pattern_matches

TEST(PreservePatternMatches, FolderSuffixAndExactPatternsIgnoringAsciiCase) {
    struct Case {
        std::string_view path;
        std::string_view pattern;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"saves", "Saves/**", true},
        {"saves/game1.dat", "Saves/**", true},
        {"SAVES/deep/x", "saves/**", true},
        {"savesx/a", "Saves/**", false},
        {"savesx", "Saves/**", false},
        {"other/saves/a", "Saves/**", false},
        {"config/game.ini", "*.INI", true},
        {"game.ini.bak", "*.ini", false},
        {"sub/user.cfg", "*.cfg", true},
        {"anything/at/all", "*", true},
        {"USER.CFG", "user.cfg", true},
        {"sub/user.cfg", "user.cfg", false},
        // A star elsewhere is an ordinary character.
        {"a/b.txt", "a/*.txt", false},
        {"a/*.txt", "a/*.txt", true},
        {"x*y", "x*y", true},
        {"xzy", "x*y", false},
        // Case folding is ASCII only.
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " ~ " + std::string(c.pattern));
        EXPECT_EQ(preserve_pattern_matches(c.path, c.pattern), c.matches);
    }
}

// ---------------------------------------------------------------------------------------------
// ensure_junction

class EnsureJunction : public ::testing::Test {
protected:
    // Skipping in SetUp skips every test of this fixture where junctions cannot be created.
    void SetUp() override { ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation); }

    // value() throws if the junction cannot be read, which fails the calling test.
    fs::path link_target(const fs::path& link) { return platform::read_junction(link).value(); }

    TempDir dir;
    // Initialised from dir, which is declared first and so is already constructed.
    fs::path link = dir / "game" / "classic";
};

TEST_F(EnsureJunction, CreatesTheJunctionAndLeavesARightOneUntouched) {
    auto target = dir / "components" / "classic-1";
    ASSERT_TRUE(ensure_junction(link, target).has_value());
    EXPECT_EQ(platform::entry_kind(link).value(), platform::EntryKind::ReparsePoint);
    // The target folder was never created by this test, yet canonical, which needs an existing
    // path, succeeds, so the call leaves the target in place.
    EXPECT_EQ(link_target(link), fs::canonical(target));

    // The entry's identity is compared after each later call to prove a right junction is left as
    // it is, not removed and recreated.
    const auto before = launcher_test::entry_identity(link);
    ASSERT_TRUE(before);
    ASSERT_TRUE(ensure_junction(link, target).has_value());
    EXPECT_EQ(launcher_test::entry_identity(link), before);
    EXPECT_EQ(link_target(link), fs::canonical(target));

    // The same folder reached another way is still the same target.
    ASSERT_TRUE(ensure_junction(link, dir / "components" / "." / "classic-1").has_value());
    EXPECT_EQ(launcher_test::entry_identity(link), before);
}

// On a volume without a drive letter (mounted only in a folder) the junction's target and the one
// asked for are compared by the volume's GUID name: a right junction is still left untouched,
// whatever spelling of its target is asked for.
TEST_F(EnsureJunction, LeavesARightOneUntouchedOnAVolumeWithoutADriveLetter) {
    const auto target = dir / "components" / "classic-1";
    fs::create_directories(target);
    fs::create_directories(link.parent_path());
    // create_junction returns an error code, so ASSERT_FALSE means the junction was made.
    ASSERT_FALSE(platform::create_junction(link, fs::canonical(target)));
    const auto before = launcher_test::entry_identity(link);
    ASSERT_TRUE(before);
    // Any lookup by drive-letter name fails while other kinds succeed, so comparing the two
    // targets has to use the volume's GUID name.
    platform::ScopedFinalPathHook no_drive_letter([](const fs::path&, platform::VolumeName volume) {
        return volume == platform::VolumeName::Dos ? std::make_error_code(std::errc::no_such_file_or_directory)
                                                   : std::error_code();
    });
    ASSERT_TRUE(ensure_junction(link, dir / "components" / "." / "classic-1").has_value());
    EXPECT_EQ(link_target(link), fs::canonical(target));
    EXPECT_EQ(launcher_test::entry_identity(link), before);
}

TEST_F(EnsureJunction, ReplacesAJunctionToAnotherOrAMissingTarget) {
    auto old_target = dir / "components" / "v1";
    auto new_target = dir / "components" / "v2";
    write_file(old_target / "kept.txt", "v1");
    ASSERT_TRUE(ensure_junction(link, old_target).has_value());
    ASSERT_TRUE(ensure_junction(link, new_target).has_value());
    EXPECT_EQ(link_target(link), fs::canonical(new_target));
    // Replacing the junction does not touch the old target's contents.
    EXPECT_EQ(read_file(old_target / "kept.txt"), "v1");

    // A junction whose stored target no longer exists is still replaced.
    fs::remove_all(new_target);  // the stored target no longer resolves
    ASSERT_TRUE(ensure_junction(link, old_target).has_value());
    EXPECT_EQ(link_target(link), fs::canonical(old_target));
}

// Explorer or an indexer holding the folder open (sharing everything) does not stand in the way:
// the folder becomes the junction itself, where a removed folder's name would stay taken on
// Windows until that handle is closed.
TEST_F(EnsureJunction, ReplacesAnEmptyPlainFolderThatOthersHoldOpen) {
    fs::create_directories(link);
    auto target = dir / "components" / "c";
    // The handle stays open through the call, so the empty folder must be turned into the junction
    // without first freeing its name.
    launcher_test::ScannerHandle explorer(link);
    ASSERT_TRUE(ensure_junction(link, target).has_value());
    EXPECT_EQ(platform::entry_kind(link).value(), platform::EntryKind::ReparsePoint);
    EXPECT_EQ(link_target(link), fs::canonical(target));
}

TEST_F(EnsureJunction, RefusesAFolderWithContentAndLeavesItAsItWas) {
    write_file(link / "player.sav", "progress");
    // A folder with content is never replaced: the refusal is an InvalidLaunchState whose reason
    // names the link path.
    auto ensured = ensure_junction(link, dir / "components" / "c");
    ASSERT_FALSE(ensured.has_value());
    const auto* state = ensured.error().get_if<CoreError::InvalidLaunchState>();
    ASSERT_NE(state, nullptr) << core_error_to_string(ensured.error());
    EXPECT_EQ(state->what, "layout");
    EXPECT_EQ(state->reason, fmt::format("cannot create junction at '{}': non-empty regular directory exists",
                                         link.string()));
    // The folder is still a plain folder, and its single file keeps its content.
    EXPECT_EQ(platform::entry_kind(link).value(), platform::EntryKind::Directory);
    EXPECT_EQ(folder_entries(link), std::vector<fs::path>{"player.sav"});
    EXPECT_EQ(read_file(link / "player.sav"), "progress");
}

TEST_F(EnsureJunction, AFileAtTheLinkPathFailsNamingTheLink) {
    // A regular file at the link path is neither replaced nor kept aside: the call fails with
    // file_exists naming the link and the file stays as it was.
    write_file(link, "file");
    auto ensured = ensure_junction(link, dir / "components" / "c");
    ASSERT_FALSE(ensured.has_value());
    const auto* io = ensured.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr) << core_error_to_string(ensured.error());
    EXPECT_EQ(io->path, link);
    EXPECT_EQ(io->error, std::errc::file_exists);
    EXPECT_EQ(read_file(link), "file");
}

// ---------------------------------------------------------------------------------------------
// strip_verbatim_prefix and the byte classes

TEST(StripVerbatimPrefix, RemovesOnlyALeadingPrefix) {
    // Raw strings keep the backslashes literal; the prefix is removed only where the full four
    // characters start the path, and the bare prefix leaves an empty path.
    EXPECT_EQ(strip_verbatim_prefix(R"(\\?\C:\Games\Classic)"), fs::path(R"(C:\Games\Classic)"));
    EXPECT_EQ(strip_verbatim_prefix(R"(\\?\)"), fs::path());
    EXPECT_EQ(strip_verbatim_prefix(R"(C:\Games)"), fs::path(R"(C:\Games)"));
    // Three characters are not the prefix; the same text in the middle, or a POSIX path, is
    // returned unchanged.
    EXPECT_EQ(strip_verbatim_prefix(R"(\\?)"), fs::path(R"(\\?)"));
    EXPECT_EQ(strip_verbatim_prefix(R"(x\\?\y)"), fs::path(R"(x\\?\y)"));
    EXPECT_EQ(strip_verbatim_prefix("/srv/game"), fs::path("/srv/game"));
}

}  // namespace
}  // namespace launcher_core
