// The consistency rules of one file entry: path, digests, chunk sizes, contiguous offsets and
// their sum, each failure with its exact text and in the order the rules are checked.
#include "trust/manifest_checks.hpp"

#include "fs.hpp"
#include "records/file_entry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace launcher_core {
namespace {

// Two 64-character lowercase digests: kHexA fills the file's sha256 and blake3 and kHexB each
// chunk's blake3, so every case starts from digests that pass the hex rule and only the edited
// field can fail.
const std::string kHexA(64, 'a');
const std::string kHexB(64, 'b');

// Sets compressed size equal to raw size, so one number drives both size bounds; the offset is
// taken as given, which lets cases place chunks out of line on purpose.
ChunkRef chunk(std::uint32_t raw_size, std::uint64_t offset) {
    return ChunkRef{kHexB, raw_size, raw_size, ChunkCompression::zstd, offset};
}

// A file of 10 bytes in two chunks of 4 and 6.
FileEntry good_file() {
    // Offsets 0 and 4 follow each other and 4 + 6 equals the size of 10, so this entry passes
    // every rule and is the baseline each case edits.
    return FileEntry{"bin/a.dat", 10, kHexA, kHexA, false, {chunk(4, 0), chunk(6, 4)}};
}

// Flattens a result to comparable text: "passed" on success, the detail of an InvalidManifest
// error, or a prefixed text for any other error kind, so a wrong kind shows as a mismatch instead
// of a null dereference.
std::string detail_of(const Result<void>& result) {
    if (result) return "passed";
    if (const auto* error = result.error().get_if<CoreError::InvalidManifest>()) return error->detail;
    return "other error: " + core_error_to_string(result.error());
}

// Each case edits a fresh good_file and expects one exact detail; the cases with two faults pin
// which rule is checked first.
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
             // 16777216 bytes is 16 MiB, the largest raw size that passes; the case below with one
             // byte more is refused.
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
             // Both the size and the offset of the second chunk are wrong, yet the raw_size
             // message is the one reported, so raw_size is checked before the offset.
             f.chunks[1].raw_size = 0;
             f.chunks[1].offset = 99;
         },
         "invalid chunk raw_size 0 in 'bin/a.dat'"},
        {"the executable flag is not checked", [](FileEntry& f) { f.executable = true; }, "passed"},
    };
    // The entry is rebuilt for every case, so no edit carries into the next; the case name labels
    // any failure.
    for (const Case& c : cases) {
        FileEntry entry = good_file();
        c.change(entry);
        EXPECT_EQ(detail_of(validate_file_entry(entry)), c.detail) << c.name;
    }
}

// With both a bad path and a bad digest the result is an InvalidPath error rather than the hex
// message, so the path is checked first and reported as given.
TEST(ValidateFileEntry, PathFaultComesFirstAndUnchanged) {
    FileEntry entry = good_file();
    entry.path = "../escape.dat";
    entry.sha256 = "bad";
    auto result = validate_file_entry(entry);
    ASSERT_FALSE(result.has_value());
    const auto* error = result.error().get_if<CoreError::InvalidPath>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->path, "../escape.dat");
    // The expected reason comes from validate_manifest_path itself, so the test keeps holding
    // whatever wording that function uses.
    EXPECT_EQ(error->reason, validate_manifest_path("../escape.dat").error().get_if<CoreError::InvalidPath>()->reason);
}

}  // namespace
}  // namespace launcher_core
