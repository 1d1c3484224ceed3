// Assembly of staged files: chunks from the store and from installed files, the checks of each
// finished file, progress, and every refusal.
#include "update/assemble.hpp"

#include "crypto.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "update/layout.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace launcher_test;

// Each test starts from a fresh temp root whose chunk store holds every chunk of the small
// update's new release, and a plan made by plan_update with std::nullopt as its second argument.
// Tests then edit `plan` or the files on disk before calling assemble(), so SetUp's state is the
// baseline that every refusal test spoils in one place.
class AssembleTest : public ::testing::Test {
protected:
    void SetUp() override {
        fill_chunk_store(root(), update.new_release);
        plan = plan_update(root(), std::nullopt, update.new_release);
    }

    const fs::path& root() const { return dir.path(); }
    // Derives the staging folder from the root and the fixed transaction name "txn-assemble" on
    // each call, so every helper and assertion points at the same folder.
    fs::path staging() const { return *txn_staging_dir(root(), "txn-assemble"); }
    fs::path staged(const std::string& rel) const { return txn_files_dir(staging()) / rel; }
    // Store files are named by the chunk's blake3 digest plus ".chk"; tests overwrite or delete
    // this exact file to break the store's copy of one chunk.
    fs::path chunk_file(const ChunkRef& chunk) const { return chunk_store_dir(root()) / (chunk.blake3 + ".chk"); }

    // The progress callback appends every report to `reports`, so tests can check both count and
    // order; reports pile up across calls unless a test clears them.
    Result<void> assemble() {
        return assemble_staged_files(root(), plan, staging(), [&](const UpdateProgress& p) { reports.push_back(p); });
    }

    // Returns a reference into plan.files_to_write so a test can rewrite the entry in place; an
    // unknown path throws, which fails the test instead of quietly editing nothing.
    PlannedFile& planned(const std::string& rel) {
        for (auto& file : plan.files_to_write) {
            if (file.rel_path == rel) return file;
        }
        throw std::runtime_error("not planned: " + rel);
    }

    TempDir dir;
    UpdatePair update = small_update();
    UpdatePlan plan;
    std::vector<UpdateProgress> reports;
};

// For a plan of n files, the i-th report (counting from zero) must be counted(VerifyingDownload, i
// + 1, n), so with n = 5 the reports run 1/5 through 5/5, one per file and in order.
TEST_F(AssembleTest, StagesEveryFileByteForByteAndReportsEachAfterItsChecks) {
    auto result = assemble();
    ASSERT_TRUE(result) << core_error_to_string(result.error());
    for (const auto& file : plan.files_to_write) {
        EXPECT_EQ(read_file(staged(file.rel_path)), update.new_release.contents.at(file.rel_path)) << file.rel_path;
    }
    const std::uint64_t total = plan.files_to_write.size();
    ASSERT_EQ(reports.size(), total);
    for (std::uint64_t i = 0; i < total; ++i) {
        EXPECT_EQ(reports[i], UpdateProgress::counted(UpdatePhase::VerifyingDownload, i + 1, total));
    }
    // The client executable may be run; a library may not.
    const auto runnable = [&](const char* path) {
        // Only the owner execute bit is looked at; the staged executable must carry it and the
        // library must not.
        return (std::filesystem::status(staged(path)).permissions() & std::filesystem::perms::owner_exec) !=
               std::filesystem::perms::none;
    };
    EXPECT_TRUE(runnable("game/client/bin/client.exe"));
    EXPECT_FALSE(runnable("game/client/lib/a.dll"));
}

// Even with nothing to write, assembly must leave an existing, empty files folder and send no
// progress report.
TEST_F(AssembleTest, AnEmptyPlanCreatesTheEmptyFilesFolder) {
    plan.files_to_write.clear();
    ASSERT_TRUE(assemble());
    EXPECT_TRUE(fs::is_directory(txn_files_dir(staging())));
    EXPECT_TRUE(fs::is_empty(txn_files_dir(staging())));
    EXPECT_TRUE(reports.empty());
}

TEST_F(AssembleTest, AnEmptyFileAndARepeatedChunk) {
    auto& empty = planned("game/data/pak/d2.pak");
    // A zero-size entry with no chunks, whose digests are those of the empty input: the staged
    // file must exist and be empty.
    empty.entry = FileEntry{"pak/d2.pak", 0, sha256_hex(""), blake3_hex(""), false, {}};
    // The same chunk twice in one file: both copies are read.
    auto& twice = planned("game/data/pak/d1.pak");
    // The test takes the file's first raw_size bytes as this chunk's raw content, so it relies on
    // the first chunk starting at offset 0.
    const auto first = twice.entry.chunks.front();
    const std::string piece = update.new_release.contents.at("game/data/pak/d1.pak").substr(0, first.raw_size);
    const std::string doubled = piece + piece;
    // The second ChunkRef repeats the first but with raw_size as its last field, so with a
    // raw_size of 1000 the file is 2000 bytes, with the copies at 0 and 1000.
    twice.entry = FileEntry{"pak/d1.pak", doubled.size(), sha256_hex(doubled), blake3_hex(doubled), false,
                            {first, ChunkRef{first.blake3, first.raw_size, first.compressed_size, first.compression,
                                             first.raw_size}}};

    ASSERT_TRUE(assemble());
    EXPECT_EQ(read_file(staged("game/data/pak/d2.pak")), "");
    EXPECT_EQ(read_file(staged("game/data/pak/d1.pak")), doubled);
}

TEST_F(AssembleTest, ALocalSourceIsPreferredToTheStoreAndCheckedAgain) {
    // The store's copy of the chunk is broken; the installed file has the right bytes.
    const auto& file = planned("game/client/lib/a.dll");
    // The second chunk is used, so the local read lands at a nonzero offset inside the installed
    // file.
    const auto& chunk = file.entry.chunks[1];
    write_file(chunk_file(chunk), "broken");
    const std::string content = update.new_release.contents.at(file.rel_path);
    // The 7-byte "prefix:" shifts the content, hence 7 + chunk.offset below; a chunk at offset
    // 4096 is read from byte 4103 for raw_size bytes.
    write_file(root() / "installed.bin", "prefix:" + content);
    plan.local_chunks[chunk.blake3] = LocalChunkSource{root() / "installed.bin", 7 + chunk.offset, chunk.raw_size};

    ASSERT_TRUE(assemble());
    EXPECT_EQ(read_file(staged(file.rel_path)), content);
    EXPECT_EQ(read_file(chunk_file(chunk)), "broken");  // only read, never repaired or removed

    // The installed file changed after planning.
    write_file(root() / "installed.bin", "prefix:" + std::string(content.size(), 'x'));
    auto changed = assemble();
    ASSERT_FALSE(changed);
    const auto* mismatch = changed.error().get_if<CoreError::HashMismatch>();
    ASSERT_NE(mismatch, nullptr) << core_error_to_string(changed.error());
    EXPECT_EQ(mismatch->what, "local chunk " + chunk.blake3);
    EXPECT_EQ(mismatch->expected, chunk.blake3);

    // The installed file is now too short for the chunk.
    write_file(root() / "installed.bin", "prefix:");
    auto short_read = assemble();
    ASSERT_FALSE(short_read);
    const auto* io = short_read.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr) << core_error_to_string(short_read.error());
    EXPECT_EQ(io->path, root() / "installed.bin");
}

TEST_F(AssembleTest, AChunkMissingFromTheStoreNamesTheChunkFile) {
    const auto& chunk = planned("game/data/pak/d2.pak").entry.chunks[0];
    // Deleting the store file must give IoPath naming that file's full path.
    fs::remove(chunk_file(chunk));
    auto result = assemble();
    ASSERT_FALSE(result);
    const auto* io = result.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr) << core_error_to_string(result.error());
    EXPECT_EQ(io->path, chunk_file(chunk));
}

TEST_F(AssembleTest, AStoredChunkThatFailsItsProofEndsAssemblyAndStays) {
    const auto& chunk = planned("game/data/pak/d2.pak").entry.chunks[0];
    // The replacement has the declared compressed size but wrong bytes, so it passes any size
    // check and fails the digest; the file is left in place after the failure.
    write_file(chunk_file(chunk), std::string(chunk.compressed_size, 'z'));
    auto result = assemble();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<CoreError::HashMismatch>()) << core_error_to_string(result.error());
    EXPECT_TRUE(fs::exists(chunk_file(chunk)));
}

TEST_F(AssembleTest, RefusesPathsOutsideTheFilesFolder) {
    auto& file = planned("game/data/pak/d2.pak");
    // "game/.." returns to the files folder and the next ".." climbs out of it; assembly must
    // refuse with InvalidPath before writing escape.pak.
    file.rel_path = "game/../../escape.pak";
    auto dotted = assemble();
    ASSERT_FALSE(dotted);
    EXPECT_TRUE(dotted.error().is<CoreError::InvalidPath>()) << core_error_to_string(dotted.error());
    EXPECT_FALSE(fs::exists(staging() / "escape.pak"));
}

TEST_F(AssembleTest, RefusesAFolderLinkedOutsideTheFilesFolder) {
    // Skipped where the test host cannot create folder links.
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    TempDir elsewhere;
    fs::create_directories(txn_files_dir(staging()) / "game");
    // Clears any game/data entry so the link can take its name.
    fs::remove_all(txn_files_dir(staging()) / "game" / "data");
    launcher_test::create_folder_link(elsewhere.path(), txn_files_dir(staging()) / "game" / "data");
    auto linked = assemble();
    ASSERT_FALSE(linked);
    EXPECT_TRUE(linked.error().is<CoreError::PathEscapesRoot>()) << core_error_to_string(linked.error());
    // Nothing may be written through the link into the other folder.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// Each spoiler breaks one check and also a later one, so the reported error proves the order: the
// size case also spoils sha256 yet must report SizeMismatch, and the sha256 case also spoils
// blake3 yet must report the "(sha256)" mismatch. A size mismatch names the bare path, while hash
// mismatches append the digest name.
TEST_F(AssembleTest, TheFinishedFileIsCheckedForSizeThenSha256ThenBlake3) {
    struct Case {
        std::string name;
        void (*spoil)(FileEntry&);
        std::string what;
    };
    const std::vector<Case> cases = {
        {"size", [](FileEntry& e) { e.size += 1; e.sha256 = std::string(64, '0'); }, "game/data/pak/d1.pak"},
        {"sha256", [](FileEntry& e) { e.sha256 = std::string(64, '0'); e.blake3 = std::string(64, '0'); },
         "game/data/pak/d1.pak (sha256)"},
        {"blake3", [](FileEntry& e) { e.blake3 = std::string(64, '0'); }, "game/data/pak/d1.pak (blake3)"},
    };
    // A pristine copy restores the plan before each case, so the spoilers never stack.
    const auto pristine = plan;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plan = pristine;
        reports.clear();
        c.spoil(planned("game/data/pak/d1.pak").entry);
        auto result = assemble();
        ASSERT_FALSE(result);
        if (c.name == "size") {
            const auto* size = result.error().get_if<CoreError::SizeMismatch>();
            ASSERT_NE(size, nullptr) << core_error_to_string(result.error());
            EXPECT_EQ(size->what, c.what);
        } else {
            const auto* hash = result.error().get_if<CoreError::HashMismatch>();
            ASSERT_NE(hash, nullptr) << core_error_to_string(result.error());
            EXPECT_EQ(hash->what, c.what);
        }
        // The client's four files passed before; the failing file sends no report.
        EXPECT_EQ(reports.size(), 4u);
    }
}

}  // namespace
}  // namespace launcher_core
