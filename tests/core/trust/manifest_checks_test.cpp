// The consistency rules of a release manifest and of its file entries, each failure with its exact
// text and in the order the rules are checked.
#include "trust/manifest_checks.hpp"

#include "fs/path_rules.hpp"
#include "records/file_entry.hpp"
#include "records/release_manifest.hpp"
#include "support/job_runners.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace launcher_core {
namespace {

// Lowercase 64-character digests, kHexA for file-level digests and kHexB for chunk digests, so
// only the field a case edits can break the hex rule.
const std::string kHexA(64, 'a');
const std::string kHexB(64, 'b');

// Compressed size mirrors raw size, so one argument sets both size bounds; offsets are taken as
// given.
ChunkRef chunk(std::uint32_t raw_size, std::uint64_t offset) {
    return ChunkRef{kHexB, raw_size, raw_size, ChunkCompression::zstd, offset};
}

// A file of 10 bytes in two chunks of 4 and 6.
FileEntry good_file() {
    // Chunks at 0 and 4 sum to the size of 10, so this entry passes and serves as the baseline.
    return FileEntry{"bin/a.dat", 10, kHexA, kHexA, false, {chunk(4, 0), chunk(6, 4)}};
}

// "passed", the InvalidManifest detail, or a prefixed text for any other error kind, so an
// unexpected kind still gives a readable mismatch.
std::string detail_of(const Result<void>& result) {
    if (result) return "passed";
    if (const auto* error = result.error().get_if<CoreError::InvalidManifest>()) return error->detail;
    return "other error: " + core_error_to_string(result.error());
}

// One fresh entry per case, one edit, one exact detail; the two-fault cases fix the order of the
// rules.
TEST(ValidateFileEntry, AppliesEachRuleWithItsText) {
    struct Case {
        const char* name;
        std::function<void(FileEntry&)> change;
        std::string detail;
    };
    const Case cases[] = {
        {"contiguous chunks summing to the size", [](FileEntry&) {}, "passed"},
        {"empty file without chunks",
         [](FileEntry& f) {
             f.size = 0;
             f.chunks.clear();
         },
         "passed"},
        {"largest chunk",
         [](FileEntry& f) {
             // 16777216 is 16 MiB, the largest raw size accepted; 16777217 is refused further
             // down.
             f.size = 16777216;
             f.chunks = {chunk(16777216, 0)};
         },
         "passed"},
        {"upper-case sha256", [](FileEntry& f) { f.sha256[10] = 'A'; },
         "invalid hex in file.sha256: expected 64 lowercase hex characters"},
        {"short blake3", [](FileEntry& f) { f.blake3.pop_back(); },
         "invalid hex in file.blake3: expected 64 lowercase hex characters"},
        {"sha256 is checked before blake3",
         [](FileEntry& f) {
             f.sha256.clear();
             f.blake3.clear();
         },
         "invalid hex in file.sha256: expected 64 lowercase hex characters"},
        {"chunk digest", [](FileEntry& f) { f.chunks[1].blake3 = "B" + kHexB.substr(1); },
         "invalid hex in chunk.blake3: expected 64 lowercase hex characters"},
        {"raw size 0", [](FileEntry& f) { f.chunks[0].raw_size = 0; }, "invalid chunk raw_size 0 in 'bin/a.dat'"},
        {"raw size above 16 MiB",
         [](FileEntry& f) {
             f.size = 16777217;
             f.chunks = {chunk(16777217, 0)};
         },
         "invalid chunk raw_size 16777217 in 'bin/a.dat'"},
        {"compressed size 0", [](FileEntry& f) { f.chunks[1].compressed_size = 0; },
         "invalid chunk compressed_size 0 in 'bin/a.dat'"},
        {"compressed size above 16 MiB", [](FileEntry& f) { f.chunks[0].compressed_size = 16777217; },
         "invalid chunk compressed_size 16777217 in 'bin/a.dat'"},
        {"gap between chunks", [](FileEntry& f) { f.chunks[1].offset = 5; },
         "non-contiguous chunk offset 5 (expected 4) in 'bin/a.dat'"},
        {"first chunk not at 0", [](FileEntry& f) { f.chunks[0].offset = 1; },
         "non-contiguous chunk offset 1 (expected 0) in 'bin/a.dat'"},
        {"chunks in the wrong order", [](FileEntry& f) { std::swap(f.chunks[0], f.chunks[1]); },
         "non-contiguous chunk offset 4 (expected 0) in 'bin/a.dat'"},
        {"chunks short of the size", [](FileEntry& f) { f.chunks = {chunk(9, 0)}; },
         "chunk sum 9 != file size 10 in 'bin/a.dat'"},
        {"chunks beyond the size", [](FileEntry& f) { f.size = 9; }, "chunk sum 10 != file size 9 in 'bin/a.dat'"},
        {"a file with content needs chunks", [](FileEntry& f) { f.chunks.clear(); },
         "chunk sum 0 != file size 10 in 'bin/a.dat'"},
        {"raw size is checked before the offset",
         [](FileEntry& f) {
             // Raw size 0 is reported even though the offset 99 is also wrong, so sizes are
             // checked before contiguity.
             f.chunks[1].raw_size = 0;
             f.chunks[1].offset = 99;
         },
         "invalid chunk raw_size 0 in 'bin/a.dat'"},
        {"the executable flag is not checked", [](FileEntry& f) { f.executable = true; }, "passed"},
    };
    // Rebuilding the entry per case keeps edits from leaking between cases.
    for (const Case& c : cases) {
        FileEntry entry = good_file();
        c.change(entry);
        EXPECT_EQ(detail_of(validate_file_entry(entry)), c.detail) << c.name;
    }
}

// A bad path and a bad sha256 together give InvalidPath, so the path rule runs before the digest
// rules.
TEST(ValidateFileEntry, PathFaultComesFirstAndUnchanged) {
    FileEntry entry = good_file();
    entry.path = "../escape.dat";
    entry.sha256 = "bad";
    auto result = validate_file_entry(entry);
    ASSERT_FALSE(result.has_value());
    const auto* error = result.error().get_if<CoreError::InvalidPath>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->path, "../escape.dat");
    // The reason is taken from validate_manifest_path for the same path, so both must agree word
    // for word.
    EXPECT_EQ(error->reason, validate_manifest_path("../escape.dat").error().get_if<CoreError::InvalidPath>()->reason);
}

// A file entry of `size` bytes in chunks of at most 16 MiB.
FileEntry file_of(std::string path, std::uint64_t size) {
    // A size of 0 leaves the loop unrun and the entry without chunks, which the rules accept for
    // empty files.
    FileEntry file{std::move(path), size, kHexA, kHexA, false, {}};
    for (std::uint64_t offset = 0; offset < size;) {
        // Each step takes the smaller of the bytes left and kMaxChunkBytes; for example 134217728
        // bytes at 16 MiB per chunk gives eight chunks at offsets 0, 16777216 and so on,
        // contiguous and summing to the size, and the narrowing cast only sees values up to
        // kMaxChunkBytes.
        const auto raw = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - offset, kMaxChunkBytes));
        file.chunks.push_back(chunk(raw, offset));
        offset += raw;
    }
    return file;
}

ComponentSpec component(std::string mount_dir, std::vector<FileEntry> files) {
    // Only the mount folder and files are set; launch and preserve_patterns keep their defaults,
    // so a component built here has no data link.
    ComponentSpec out;
    out.mount_dir = std::move(mount_dir);
    out.files = std::move(files);
    return out;
}

// A release with a launcher and two components, one of them started as a game client.
ReleaseManifest good_manifest() {
    // The baseline passes: chunk params 65536 <= 262144 <= 1048576, a 10-byte launcher, and a game
    // whose data link names 'patch', mounted at game/patch, which neither contains nor lies inside
    // the link folder game/data.
    ReleaseManifest manifest;
    manifest.schema_version = 1;
    manifest.channel = "stable";
    manifest.version = 12;
    manifest.display_version = "1.2";
    manifest.chunk_params = ChunkParams{65536, 262144, 1048576};
    manifest.launcher = LauncherArtifact{3, "3.0", file_of("launcher.exe", 10)};
    // "Data/A.pak" under game and "data/a.pak" under patch join to game/Data/A.pak and
    // game/patch/data/a.pak, so the case-blind collision rule finds nothing.
    ComponentSpec game = component("game", {file_of("bin/game.exe", 10), file_of("Data/A.pak", 5)});
    // Fields in order are exe, default_args, data_mount_component, an empty optional,
    // required_markers and forbidden_data_extensions, as the cases below edit them by name.
    game.launch = LaunchSpec{"bin/game.exe", {"-windowed"}, "patch", std::nullopt, {"Data/A.pak"}, {".tmp"}};
    manifest.components["game"] = std::move(game);
    manifest.components["patch"] = component("game/patch", {file_of("data/a.pak", 3)});
    return manifest;
}

// Unlike detail_of, this keeps the full error text, so expected strings carry each error kind's
// prefix.
std::string outcome(const Result<void>& result) { return result ? "passed" : core_error_to_string(result.error()); }

// Prepends the InvalidManifest prefix that core_error_to_string produces, so cases can quote only
// the detail.
std::string invalid(std::string_view detail) { return "invalid manifest or format: " + std::string(detail); }

// Builds the expected text for a refused path from validate_manifest_path itself; the path must be
// one it refuses, since error() is taken without a check.
std::string bad_path(std::string_view path) {
    return core_error_to_string(validate_manifest_path(path).error());
}

// Each case edits a fresh good_manifest and expects one exact text; cases with two faults pin
// which rule is met first.
TEST(ValidateReleaseManifest, AppliesEachRuleWithItsText) {
    const std::string chunk_params_text = invalid("invalid chunk_params ordering or max_size exceeds cap");
    // Both an oversized and an empty launcher file yield this text with the size and the
    // 134217728-byte limit appended.
    const std::string too_large = "metadata 'launcher self-update binary' exceeds max allowed size";
    struct Case {
        const char* name;
        std::function<void(ReleaseManifest&)> change;
        std::string expected;
    };
    const Case cases[] = {
        {"release as published", [](ReleaseManifest&) {}, "passed"},
        {"smallest chunk params", [](ReleaseManifest& m) { m.chunk_params = {1, 1, 1}; }, "passed"},
        {"largest chunk params", [](ReleaseManifest& m) { m.chunk_params = {16777216, 16777216, 16777216}; },
         "passed"},
        {"min 0", [](ReleaseManifest& m) { m.chunk_params = {0, 1, 1}; }, chunk_params_text},
        {"max above 16 MiB", [](ReleaseManifest& m) { m.chunk_params = {1, 1, 16777217}; }, chunk_params_text},
        {"min above avg", [](ReleaseManifest& m) { m.chunk_params = {3, 2, 4}; }, chunk_params_text},
        {"avg above max", [](ReleaseManifest& m) { m.chunk_params = {1, 5, 4}; }, chunk_params_text},
        {"chunk params before the launcher",
         [](ReleaseManifest& m) {
             // Both the chunk params and the launcher size are wrong, and the chunk params text is
             // reported, so they are checked first.
             m.chunk_params = {0, 0, 0};
             m.launcher->file.size = 0;
         },
         chunk_params_text},
        {"no launcher", [](ReleaseManifest& m) { m.launcher.reset(); }, "passed"},
        {"launcher of 128 MiB", [](ReleaseManifest& m) { m.launcher->file = file_of("launcher.exe", 134217728); },
         "passed"},
        {"launcher above 128 MiB", [](ReleaseManifest& m) { m.launcher->file.size = 134217729; },
         too_large + " (134217729 > 134217728 bytes)"},
        {"empty launcher", [](ReleaseManifest& m) { m.launcher->file = file_of("launcher.exe", 0); },
         too_large + " (0 > 134217728 bytes)"},
        {"launcher file entry", [](ReleaseManifest& m) { m.launcher->file.blake3 = "x"; },
         invalid("invalid hex in file.blake3: expected 64 lowercase hex characters")},
        {"launcher path", [](ReleaseManifest& m) { m.launcher->file.path = "C:/launcher.exe"; },
         bad_path("C:/launcher.exe")},
        {"mount folder", [](ReleaseManifest& m) { m.components["patch"].mount_dir = "game/../patch"; },
         bad_path("game/../patch")},
        // The launcher's own folders at the top of the install root are never a component's.
        {"mount folder on the launcher's state", [](ReleaseManifest& m) { m.components["patch"].mount_dir = "state"; },
         invalid("mount_dir 'state' of component 'patch' is the launcher's own 'state'")},
        {"mount folder inside the staging folder, another case",
         [](ReleaseManifest& m) { m.components["patch"].mount_dir = "Staging/files"; },
         invalid("mount_dir 'Staging/files' of component 'patch' is the launcher's own 'staging'")},
        {"mount folder on the account file", [](ReleaseManifest& m) { m.components["patch"].mount_dir = "ACCOUNT.DAT"; },
         invalid("mount_dir 'ACCOUNT.DAT' of component 'patch' is the launcher's own 'account.dat'")},
        {"mount folders only named like them",
         [](ReleaseManifest& m) {
             // Only a first folder equal to state, staging or account.dat, ignoring case, is
             // refused: "states" and game/state pass.
             m.components["patch"].mount_dir = "states";
             // The file path staging/a is not compared with the reserved names, only mount folders
             // are.
             m.components["x"] = component("game/state", {file_of("staging/a", 1)});
         },
         "passed"},
        // Texts that reach the game's command line and environment.
        {"display version with a NUL", [](ReleaseManifest& m) { m.display_version = std::string("1.2\0x", 5); },
         invalid("display_version contains a control character")},
        {"launcher display version with a line feed", [](ReleaseManifest& m) { m.launcher->display_version = "3.0\n"; },
         invalid("launcher display_version contains a control character")},
        {"default argument with a NUL",
         [](ReleaseManifest& m) { m.components["game"].launch->default_args = {"-a", std::string("b\0c", 3)}; },
         invalid("default_args[1] of component 'game' contains a control character")},
        {"default argument with DEL", [](ReleaseManifest& m) { m.components["game"].launch->default_args = {"\x7f"}; },
         invalid("default_args[0] of component 'game' contains a control character")},
        {"texts beyond ASCII",
         [](ReleaseManifest& m) {
             // NUL, line feed and DEL are refused in these texts, while multi-byte UTF-8 bytes
             // above 0x7f pass.
             m.display_version = "1.2 b\xe1\xba\xa3n m\xe1\xbb\x9bi";
             m.components["game"].launch->default_args = {"-t\xc3\xaan", "a b"};
         },
         "passed"},
        {"launch executable", [](ReleaseManifest& m) { m.components["game"].launch->exe = "/bin/game.exe"; },
         bad_path("/bin/game.exe")},
        {"required marker",
         [](ReleaseManifest& m) { m.components["game"].launch->required_markers.push_back("data\\marker"); },
         bad_path("data\\marker")},
        {"file entry in a component", [](ReleaseManifest& m) { m.components["patch"].files[0].chunks[0].offset = 1; },
         invalid("non-contiguous chunk offset 1 (expected 0) in 'data/a.pak'")},
        {"paths differing only in case in one component",
         [](ReleaseManifest& m) { m.components["game"].files.push_back(file_of("data/a.PAK", 1)); },
         invalid("duplicate file path 'data/a.PAK' in component 'game'")},
        {"one path joined from two components",
         [](ReleaseManifest& m) {
             // "game" + "bin/a" and "game/bin" + "a" both join to game/bin/a; the message names
             // the two components by name order, x then y.
             m.components["x"] = component("game", {file_of("bin/a", 1)});
             m.components["y"] = component("game/bin", {file_of("a", 1)});
         },
         invalid("cross-component path collision on 'game/bin/a' between 'x' and 'y'")},
        {"file path in a component",
         [](ReleaseManifest& m) { m.components["patch"].files.push_back(file_of("../X", 1)); }, bad_path("../X")},
        {"collision with different case",
         [](ReleaseManifest& m) { m.components["zeta"] = component("GAME", {file_of("Bin/Game.EXE", 1)}); },
         invalid("cross-component path collision on 'game/bin/game.exe' between 'game' and 'zeta'")},
        {"components in name order",
         [](ReleaseManifest& m) {
             // zeta's mount folder ".." is bad too, but alpha's empty file path is reported, so
             // components are checked by name, not in the order they were added.
             m.components["zeta"] = component("..", {});
             m.components["alpha"] = component("alpha", {file_of("", 1)});
         },
         bad_path("")},
        // A client's data folder is a link at <mount_dir>/Data; it must never lead back to itself.
        {"data link to the client's own folder",
         [](ReleaseManifest& m) { m.components["game"].launch->data_mount_component = "game"; },
         invalid("data link 'game/data' of component 'game' to 'game' loops back to itself")},
        {"data link to a folder above it",
         [](ReleaseManifest& m) {
             // The link folder world/client/data lies inside the target 'World', compared ignoring
             // case, so following it would reach the link again.
             m.components["w"] = component("World", {});
             m.components["x"] = component("world/client", {});
             m.components["x"].launch = LaunchSpec{"a.exe", {}, "w", std::nullopt, {}, {}};
         },
         invalid("data link 'world/client/data' of component 'x' to 'world' loops back to itself")},
        {"data link to itself",
         [](ReleaseManifest& m) {
             // The target's mount folder is the link folder itself, "DATA" matching "data"
             // ignoring case.
             m.components["w"] = component("world/client/DATA", {});
             m.components["x"] = component("world/client", {});
             m.components["x"].launch = LaunchSpec{"a.exe", {}, "w", std::nullopt, {}, {}};
         },
         invalid("data link 'world/client/data' of component 'x' to 'world/client/data' loops back to itself")},
        {"two data links leading to each other",
         [](ReleaseManifest& m) {
             // one/data leads to two and two/data leads back to one; the loop is reported for a,
             // the first component by name.
             m.components["a"] = component("one", {});
             m.components["a"].launch = LaunchSpec{"a.exe", {}, "b", std::nullopt, {}, {}};
             m.components["b"] = component("two", {});
             m.components["b"].launch = LaunchSpec{"b.exe", {}, "a", std::nullopt, {}, {}};
         },
         invalid("data link 'one/data' of component 'a' to 'two' loops back to itself")},
        {"data links in a row and a folder only named like the link's",
         [](ReleaseManifest& m) {
             // The chain one/data to two to two/dat ends; "two/dat" is a string prefix of
             // "two/data" but not a folder above it, so containment goes by whole path segments.
             m.components["a"] = component("one", {});
             m.components["a"].launch = LaunchSpec{"a.exe", {}, "b", std::nullopt, {}, {}};
             m.components["b"] = component("two", {});
             m.components["b"].launch = LaunchSpec{"b.exe", {}, "c", std::nullopt, {}, {}};
             m.components["c"] = component("two/dat", {});
         },
         "passed"},
        {"unchecked fields",
         [](ReleaseManifest& m) {
             // None of these edits changes the verdict: schema version, channel, preserve
             // patterns, path-like arguments, a data link naming no component, forbidden
             // extensions and launcher version are left unchecked.
             m.schema_version = 7;
             m.channel = "Not A Channel";
             m.components["patch"].preserve_patterns = {"../**"};
             m.components["game"].launch->default_args = {"../../x"};
             m.components["game"].launch->data_mount_component = "missing";
             m.components["game"].launch->forbidden_data_extensions = {"/"};
             m.launcher->version = 0;
         },
         "passed"},
    };
    // A fresh manifest per case keeps edits apart; the name labels any failure.
    for (const Case& c : cases) {
        ReleaseManifest manifest = good_manifest();
        c.change(manifest);
        EXPECT_EQ(outcome(validate_release_manifest(manifest)), c.expected) << c.name;
    }
}

TEST(ValidateReleaseManifest, SameRelativePathInSeparateFoldersIsNoCollision) {
    // Collisions go by the joined path, so data/x.pak under "one" and under "two" give distinct
    // paths.
    ReleaseManifest manifest = good_manifest();
    manifest.components["a"] = component("one", {file_of("data/x.pak", 1)});
    manifest.components["b"] = component("two", {file_of("data/x.pak", 1)});
    EXPECT_EQ(outcome(validate_release_manifest(manifest)), "passed");
}

// A release large enough to be checked in several slices: its faults are met in the order of
// the components and their files whichever slice is checked first.
TEST(ValidateReleaseManifest, ALargeReleaseChecksInSlicesWithTheOneByOneVerdict) {
    // Two extra components of 6000 one-byte files each add 12000 entries, enough for the validator
    // to split the work.
    const auto large = [] {
        ReleaseManifest manifest = good_manifest();
        for (const char* name : {"alpha", "beta"}) {
            std::vector<FileEntry> files;
            for (int i = 0; i < 6000; ++i) files.push_back(file_of("f/" + std::to_string(i), 1));
            manifest.components[name] = component(name, std::move(files));
        }
        return manifest;
    };
    struct Case {
        const char* name;
        std::function<void(ReleaseManifest&)> change;
        std::string expected;
    };
    const Case cases[] = {
        {"as made", [](ReleaseManifest&) {}, "passed"},
        {"a refused entry in a later slice",
         [](ReleaseManifest& m) { m.components["beta"].files[5000].sha256 = "x"; },
         invalid("invalid hex in file.sha256: expected 64 lowercase hex characters")},
        {"a duplicate met before a later refused entry",
         [](ReleaseManifest& m) {
             // "F/7" matches index 7's "f/7" ignoring case, and is reported before beta's bad
             // digest because alpha comes first by name.
             m.components["alpha"].files[4000].path = "F/7";
             m.components["beta"].files[10].sha256 = "x";
         },
         invalid("duplicate file path 'F/7' in component 'alpha'")},
        {"a refused entry met before a later duplicate",
         [](ReleaseManifest& m) {
             // The bad digest at index 10 is met before the duplicate at 5999, so its text wins
             // even though duplicates are found elsewhere.
             m.components["alpha"].files[10].blake3 = "x";
             m.components["alpha"].files[5999].path = "f/0";
         },
         invalid("invalid hex in file.blake3: expected 64 lowercase hex characters")},
        {"the first of two refused entries",
         [](ReleaseManifest& m) {
             // Of two refused paths in one component, the one at the lower index is reported.
             m.components["alpha"].files[3000].path = "../a";
             m.components["alpha"].files[5500].path = "../b";
         },
         bad_path("../a")},
        {"a bad mount folder met before a refused entry of its component",
         [](ReleaseManifest& m) {
             // A component's mount folder is checked before any of its files.
             m.components["beta"].mount_dir = "/beta";
             m.components["beta"].files[0].sha256 = "x";
         },
         bad_path("/beta")},
    };
    // Jobs run last to first, or each on its own thread, so no verdict can depend on the slices
    // being checked in order.
    const json::RunJobs runners[] = {launcher_test::run_jobs_backwards, launcher_test::run_jobs_on_threads};
    for (const Case& c : cases) {
        // The large manifest is rebuilt per case so each edit starts from the passing release.
        ReleaseManifest manifest = large();
        c.change(manifest);
        // The call without a runner gives the reference verdict; each runner below must reproduce
        // it exactly.
        EXPECT_EQ(outcome(validate_release_manifest(manifest)), c.expected) << c.name;
        for (const json::RunJobs& run : runners) {
            // Passing a runner lets the validator hand its slices to it, so equal text here shows
            // the verdict does not depend on slice order.
            EXPECT_EQ(outcome(validate_release_manifest(manifest, &run)), c.expected) << c.name;
        }
    }
}

}  // namespace
}  // namespace launcher_core
