// The verified-files cache file, the last-write time conversion and the local chunk scan.
#include "update/scan.hpp"
#include "update/layout.hpp"
#include "update/plan.hpp"
#include "update/verified_files.hpp"

#include "chunker.hpp"
#include "crypto.hpp"
#include "support/chunk_fixture.hpp"
#include "support/install_tree.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace launcher_core {
namespace {

using launcher_test::pseudo_random_bytes;
using launcher_test::read_file;
using launcher_test::TempDir;
using launcher_test::write_file;

// The cases pin the conversion from 100 ns ticks to seconds and nanoseconds around the tick count
// that maps to zero. kEpoch + 15000000 ticks is 1.5 s after it and gives 1 s and 500000000 ns.
// kEpoch - 15000000 is 1.5 s before it and gives -1 s and 500000000 ns, so the nanoseconds count
// away from 1970 like the seconds and are not borrowed from a lower second. Zero ticks gives
// -11644473600 s, and UINT64_MAX must convert without wrapping.
TEST(FiletimeToUnix, CountsFromNineteenSeventyBothWays) {
    constexpr std::uint64_t kEpoch = 116444736000000000;
    const std::tuple<std::uint64_t, std::int64_t, std::uint32_t> cases[] = {
        {kEpoch, 0, 0},
        {kEpoch + 15000000, 1, 500000000},
        {kEpoch - 15000000, -1, 500000000},
        {kEpoch + 1, 0, 100},
        {0, -11644473600, 0},
        {UINT64_MAX, 1833029933770, 955161500},
    };
    for (const auto& [ticks, secs, nanos] : cases) {
        // Streaming the tick count names the failing case, since every case shares this one test.
        EXPECT_EQ(filetime_to_unix(ticks), (UnixFileTime{secs, nanos})) << ticks;
    }
}

TEST(VerifiedFiles, KeysLowerCaseAsciiOnly) {
    // Component and path are joined by a slash and lower-cased within the ASCII range only, so "B"
    // becomes "b" while the non-ASCII "Ä" passes through as it is.
    EXPECT_EQ(verified_files_key("Client", "Data/ÄB.pak"), "client/data/Äb.pak");
}

TEST(VerifiedFiles, AnUnusableFileLoadsAsAnEmptyCache) {
    const VerifiedFileRecord empty{.schema_version = 1, .files = {}};
    // Each content gets a fresh folder. The empty string writes nothing, so it covers a cache file
    // that does not exist. Broken JSON and an unknown schema 2 must both read as schema 1 with no
    // entries, not as an error.
    for (const std::string& content : {std::string(), std::string("{not json"),
                                      std::string(R"({"schema_version": 2, "files": {}})")}) {
        TempDir root;
        if (!content.empty()) write_file(verified_files_path(root.path()), content);
        EXPECT_EQ(load_verified_files(root.path()), empty) << content;
    }
    TempDir root;
    // A cache file that exists but is empty must also come back as the empty cache.
    write_file(verified_files_path(root.path()), "");
    EXPECT_EQ(load_verified_files(root.path()), empty) << "empty file";
    // A folder standing at the cache path is one more unreadable case that must yield the empty
    // cache and not fail.
    std::filesystem::remove(verified_files_path(root.path()));
    std::filesystem::create_directory(verified_files_path(root.path()));
    EXPECT_EQ(load_verified_files(root.path()), empty) << "a folder";
}

TEST(VerifiedFiles, SaveWritesSchemaOneAndLoadReadsItBack) {
    TempDir root;
    VerifiedFileRecord record{.schema_version = 7, .files = {}};
    record.files["game/a.bin"] = {.size = 3, .mtime_secs = -1, .mtime_nanos = 500000000, .blake3 = "b", .sha256 = "s"};
    ASSERT_TRUE(save_verified_files(root.path(), record));  // creates the state folder
    // Saving stamps schema 1 whatever the record holds, so the record is set to 1 before it is
    // compared with what loads back.
    record.schema_version = 1;
    EXPECT_EQ(load_verified_files(root.path()), record);
    // The written text is indented JSON with the schema version as its first field.
    EXPECT_TRUE(read_file(verified_files_path(root.path())).starts_with("{\n  \"schema_version\": 1,"));
}

TEST(VerifiedFiles, EntryForAFileOfAnotherSizeIsNone) {
    TempDir root;
    write_file(root / "a.bin", "abc");
    launcher_test::set_mtime(root / "a.bin", -2, 123456789);
    // The entry takes its size and digests from the caller and its time from the file. -2 s plus
    // 123456789 ns is 1.876543211 s before 1970; it is expected as 1.8765433 s before, that is -1
    // s and 876543300 ns.
    const auto entry = verified_entry_for(root / "a.bin", 3, "b3", "s2");
    ASSERT_TRUE(entry);
    // Cut to the 100 ns the cache keeps; the nanoseconds count away from 1970.
    EXPECT_EQ(*entry, (VerifiedFileEntry{.size = 3, .mtime_secs = -1, .mtime_nanos = 876543300, .blake3 = "b3", .sha256 = "s2"}));
    // A size other than the file's, or a file that cannot be found, gives no entry at all rather
    // than one with wrong data.
    EXPECT_FALSE(verified_entry_for(root / "a.bin", 4, "b3", "s2"));
    EXPECT_FALSE(verified_entry_for(root / "missing.bin", 3, "b3", "s2"));
}

// What `read_verified_files` gives, as text to compare: the entries or the error.
std::string read_outcome(const Result<VerifiedFileRecord>& read) {
    // Errors compare by their text, so two reads that fail the same way at the same place compare
    // equal. A success is listed as its schema and then one line per entry, in the map's key
    // order.
    if (!read) return "error: " + core_error_to_string(read.error());
    std::string out = "schema " + std::to_string(read->schema_version) + "\n";
    for (const auto& [key, e] : read->files) {
        out += key + " " + std::to_string(e.size) + " " + std::to_string(e.mtime_secs) + " " +
               std::to_string(e.mtime_nanos) + " " + e.blake3 + " " + e.sha256 + "\n";
    }
    return out;
}

// Replaces the first `from` at or after the text of `after` with `to`.
std::string edited(std::string text, std::string_view after, std::string_view from, std::string_view to) {
    // When `after` is absent, start is npos and the search for `from` misses as well, so the text
    // comes back unchanged and the failed expectation names both strings. An empty `after` matches
    // at 0 and so edits the first `from` in the whole text. An empty `to` deletes the match.
    const std::size_t start = text.find(after);
    const std::size_t at = text.find(from, start);
    EXPECT_TRUE(start != std::string::npos && at != std::string::npos) << after << " / " << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(VerifiedFiles, ALargeCacheReadInPiecesIsTheCacheReadWhole) {
    VerifiedFileRecord record{.schema_version = 1, .files = {}};
    for (int i = 0; i < 30; ++i) {
        // Zero-padding the index keeps the map's key order equal to numeric order, so g/k05 and
        // g/k25 sit where the edits expect them. The fields grow with i: for example, i = 12 gives
        // size 12, -12 s, 1200 ns, "b12" and "s12".
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        record.files["g/k" + n] = {.size = static_cast<std::uint64_t>(i), .mtime_secs = -i, .mtime_nanos = 100u * i,
                                   .blake3 = "b" + n, .sha256 = "s" + n};
    }
    // The pretty text of this record is the base that every case edits.
    const std::string saved = *record.to_pretty_json();
    // Each case is read in pieces of one entry and of about two, and must give exactly what a
    // reading of the whole text gives: the same entries or the same error at the same place.
    const std::pair<std::string, std::string> cases[] = {
        {"as saved", saved},
        {"trailing whitespace", saved + "\r\n\n "},
        {"a key given twice, the later wins", edited(saved, "\"g/k29\"", "g/k29", "g/k03")},
        {"keys out of order", edited(edited(saved, "\"g/k05\"", "g/k05", "g/x"), "\"g/k25\"", "g/k25", "g/a")},
        // An entry's field at the indent of an entry: the piece boundary falls inside the entry.
        {"a field at an entry's indent",
         edited(saved, "\"g/k12\"", ",\n      \"mtime_secs\"", ",\n    \"mtime_secs\"")},
        {"an entry without a field", edited(saved, "\"g/k20\"", "\"mtime_nanos\": 2000,", "")},
        {"a wrong type in the last piece", edited(saved, "\"g/k28\"", "\"size\": 28", "\"size\": \"28\"")},
        {"text after the document", saved + "x"},
        // Refused as a whole for its depth; a piece must not read it at a shallower depth.
        {"an unknown field at the depth limit",
         edited(saved, "\"g/k15\"", "\"size\": 15,",
                "\"x\": " + std::string(125, '[') + std::string(125, ']') + ", \"size\": 15,")},
        {"another schema", edited(saved, "", "\"schema_version\": 1", "\"schema_version\": 2")},
    };
    for (const auto& [name, text] : cases) {
        // For both piece sizes the piecewise reader is compared with the whole-text parser, and
        // the message names the case and the size that diverged.
        for (const std::size_t piece_bytes : {1, 400}) {
            EXPECT_EQ(read_outcome(read_verified_files(text, piece_bytes)),
                      read_outcome(VerifiedFileRecord::from_json(text)))
                << name << ", pieces of " << piece_bytes;
        }
    }
    // Beyond agreeing with the parser, the unedited text must read back to the very record it came
    // from.
    EXPECT_EQ(read_verified_files(saved, 400), record);
    // cases[2] renamed the last key, g/k29, to g/k03. The later entry, whose size is 29, must
    // therefore replace the earlier g/k03 of size 3.
    const auto twice = read_verified_files(cases[2].second, 400);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->files.at("g/k03").size, 29u);
}

std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> scan(const std::filesystem::path& path,
                                                                        const ChunkParams& params) {
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> chunks;
    // Each chunk is recorded as offset, length and hash. Returning an empty success lets the scan
    // go on to the next chunk.
    const auto result = scan_file_chunks(path, params, [&](std::uint64_t offset, std::uint64_t length, std::string_view hash) {
        chunks.emplace_back(offset, length, std::string(hash));
        return Result<void>{};
    });
    EXPECT_TRUE(result) << core_error_to_string(result.error());
    return chunks;
}

TEST(ScanFileChunks, CutsAsThePublisherDid) {
    TempDir dir;
    const ChunkParams params = launcher_test::kSmallChunkParams;
    write_file(dir / "empty", "");
    write_file(dir / "small", std::string(256, 's'));
    const std::string big = pseudo_random_bytes(9, 50000);
    write_file(dir / "big", big);

    // An empty file gives no chunks, and 256 identical bytes come back as one chunk spanning the
    // whole file with the BLAKE3 of those bytes.
    EXPECT_TRUE(scan(dir / "empty", params).empty());
    EXPECT_EQ(scan(dir / "small", params),
              (std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>{{0, 256, blake3_hex(std::string(256, 's'))}}));

    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> expected;
    // The expected cuts come from the chunker run over the whole buffer in memory. The scan of the
    // file on disk must reproduce the same offsets, lengths and hashes.
    const auto chunker = Chunker::create({params.min_size, params.avg_size, params.max_size});
    for (const auto& span : chunker->split(std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()))) {
        expected.emplace_back(span.offset, span.length, blake3_hex(std::string_view(big).substr(span.offset, span.length)));
    }
    // Requiring more than five chunks makes the comparison cover several cut points, not just one.
    EXPECT_GT(expected.size(), 5u);
    EXPECT_EQ(scan(dir / "big", params), expected);
}

TEST(ScanFileChunks, FailuresEndTheScan) {
    TempDir dir;
    write_file(dir / "big", pseudo_random_bytes(10, 20000));

    // The empty callbacks are never reached, because both of these scans fail before any chunk is
    // produced. A file that cannot be opened reports IoPath.
    const auto missing = scan_file_chunks(dir / "missing", launcher_test::kSmallChunkParams, {});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is<CoreError::IoPath>());

    // Sizes the chunker cannot use fail this scan, nothing more.
    const auto bad_params = scan_file_chunks(dir / "big", ChunkParams{256, 10, 4096}, {});
    ASSERT_FALSE(bad_params);
    EXPECT_TRUE(bad_params.error().is<CoreError::InvalidManifest>());

    // The callback's first failure stops the scan and is returned as it is, so the call count
    // stays at 1 and the NoMirrors error comes back unchanged.
    int calls = 0;
    const auto stopped = scan_file_chunks(dir / "big", launcher_test::kSmallChunkParams,
                                          [&](std::uint64_t, std::uint64_t, std::string_view) -> Result<void> {
                                              ++calls;
                                              return fail(CoreError::NoMirrors{});
                                          });
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is<CoreError::NoMirrors>());
    EXPECT_EQ(calls, 1);
}

TEST(NoteReusableChunk, RecordsTheFirstSourceOfANeededChunkOfTheSameLength) {
    const std::string h(64, 'a');
    // One needed chunk of 100 raw bytes under hash h. The map `local` is filled through `chunks`,
    // which refers to it.
    const std::map<std::string, ChunkRef> needed{{h, ChunkRef{.blake3 = h, .raw_size = 100}}};
    std::map<std::string, LocalChunkSource> local;
    const ReusableChunks chunks{needed, local};

    // A needed hash at length 99 and a hash no one needs are both ignored, yet each call still
    // succeeds.
    ASSERT_TRUE(note_reusable_chunk(chunks, "/x", 0, 99, h));               // other length
    ASSERT_TRUE(note_reusable_chunk(chunks, "/x", 0, 100, std::string(64, 'b')));  // not needed
    EXPECT_TRUE(local.empty());
    ASSERT_TRUE(note_reusable_chunk(chunks, "/first", 10, 100, h));
    // A second source for a chunk already noted does not replace the first, so /first at offset 10
    // stays.
    ASSERT_TRUE(note_reusable_chunk(chunks, "/second", 20, 100, h));
    EXPECT_EQ(local, (std::map<std::string, LocalChunkSource>{{h, {"/first", 10, 100}}}));
}

}  // namespace
}  // namespace launcher_core
