// Planning against install trees on disk: how each release file is judged, which installed
// files are deleted, where needed chunks come from, the byte totals, the cache the plan carries
// and the progress it reports.
#include "update/plan.hpp"

#include "download/chunk_store.hpp"
#include "support/install_tree.hpp"
#include "support/progress_log.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"
#include "update/layout.hpp"
#include "update/verified_files.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace launcher_core {
namespace {

using launcher_test::active_state_of;
using launcher_test::FixtureComponent;
using launcher_test::FixtureRelease;
using launcher_test::install_files;
using launcher_test::make_release;
using launcher_test::ProgressLog;
using launcher_test::pseudo_random_bytes;
using launcher_test::set_mtime;
using launcher_test::store_chunks;
using launcher_test::TempDir;
using launcher_test::write_file;

Result<UpdatePlan> plan_for(const TempDir& root, const std::optional<ActiveState>& installed,
                            const FixtureRelease& release, std::vector<std::string> requested,
                            bool full_check = false, std::uint64_t reserve = 0, const ProgressSink& sink = {}) {
    // Passes the release's manifest and the other arguments straight to build_update_plan. The
    // defaults are no repair, no reserve and a default sink.
    return build_update_plan(root.path(), installed, release.manifest, requested, full_check, reserve, sink);
}

UpdatePlan plan_ok(const TempDir& root, const std::optional<ActiveState>& installed, const FixtureRelease& release,
                   std::vector<std::string> requested, bool full_check = false) {
    auto plan = plan_for(root, installed, release, std::move(requested), full_check);
    // A failed plan is recorded as a test failure with its error text and replaced by an empty
    // plan. The caller's later checks then fail instead of reaching into an error.
    EXPECT_TRUE(plan) << core_error_to_string(plan.error());
    return plan ? std::move(*plan) : UpdatePlan{};
}

std::vector<std::string> written_paths(const UpdatePlan& plan) {
    std::vector<std::string> paths;
    // Each written file is listed by its path, with " (existed)" added when the plan's entry sets
    // existed. One comparison then checks both the order and that flag.
    for (const auto& file : plan.files_to_write) paths.push_back(file.rel_path + (file.existed ? " (existed)" : ""));
    return paths;
}

// A release of two components with a few files of a few KiB each.
FixtureRelease two_components(std::uint64_t version = 1) {
    // "client" mounts at Client and preserves user.cfg; "shared" mounts at Shared. The file sizes
    // are 9000, 6000, 13 and 3000 bytes.
    return make_release("live", version,
                        {
                            FixtureComponent{"client", "Client",
                                             {{"bin/game.exe", pseudo_random_bytes(1, 9000)},
                                              {"data/a.pak", pseudo_random_bytes(2, 6000)},
                                              {"user.cfg", "fullscreen=1\n"}},
                                             {"user.cfg"}},
                            FixtureComponent{"shared", "Shared", {{"fonts.dat", pseudo_random_bytes(3, 3000)}}},
                        });
}

TEST(BuildUpdatePlan, AnUnknownRequestedComponentFailsBeforeAnythingIsReported) {
    TempDir root;
    ProgressLog log;
    const auto release = two_components();
    // "unity" is not in the manifest, so the plan fails with InvalidManifest naming it, before a
    // single progress report is made.
    const auto plan = plan_for(root, std::nullopt, release, {"client", "unity"}, false, 0, log.sink());
    ASSERT_FALSE(plan);
    const auto* manifest = plan.error().get_if<CoreError::InvalidManifest>();
    ASSERT_NE(manifest, nullptr);
    EXPECT_EQ(manifest->detail, "manifest does not define requested component 'unity'");
    EXPECT_TRUE(log.reports().empty());
}

TEST(BuildUpdatePlan, FreshInstallWritesEverythingAndCountsProgressPerFile) {
    TempDir root;
    ProgressLog log;
    const auto release = two_components();
    // "client" is requested twice and a reserve of 100 bytes is asked for. The plan lists each
    // component once.
    const auto plan = plan_for(root, std::nullopt, release, {"client", "shared", "client"}, false, 100, log.sink());
    ASSERT_TRUE(plan) << core_error_to_string(plan.error());

    EXPECT_EQ(plan->components, (std::vector<std::string>{"client", "shared"}));
    EXPECT_EQ(written_paths(*plan),
              (std::vector<std::string>{"Client/bin/game.exe", "Client/data/a.pak", "Client/user.cfg", "Shared/fonts.dat"}));
    EXPECT_EQ(plan->files_to_write[0].component, "client");
    EXPECT_EQ(plan->files_to_write[0].mount_dir, "Client");
    EXPECT_EQ(plan->files_to_write[0].entry, release.entry("client", "bin/game.exe"));
    EXPECT_TRUE(plan->files_to_delete.empty());
    // With nothing on disk no file is read, so the count of hashed files stays at zero.
    EXPECT_EQ(plan->files_hashed, 0u);
    EXPECT_EQ(plan->manifest, release.manifest);
    EXPECT_TRUE(plan->has_work());

    std::vector<UpdateProgress> expected;
    // There is one VerifyingFiles report per release file, counting 1 to 4 out of 4. This includes
    // the preserved user.cfg, which is simply absent and therefore written.
    for (std::uint64_t i = 1; i <= 4; ++i) expected.push_back(UpdateProgress::counted(UpdatePhase::VerifyingFiles, i, 4));
    EXPECT_EQ(log.reports(), expected);

    // Every chunk comes from the mirrors, ascending by hash, each once; sizes add up.
    std::vector<std::string> hashes;
    std::uint64_t download = 0;
    for (const auto& chunk : plan->chunks_to_download) {
        hashes.push_back(chunk.blake3);
        download += chunk.compressed_size;
    }
    std::vector<std::string> all;
    for (const auto& [hash, chunk] : release.chunks) all.push_back(hash);
    EXPECT_EQ(hashes, all);
    EXPECT_EQ(plan->download_bytes, download);
    // 9000 + 6000 + 13 + 3000 = 18013 bytes, the raw size of every file, since a fresh install
    // writes them all.
    EXPECT_EQ(plan->write_bytes, 9000u + 6000u + 13u + 3000u);
    // need_bytes adds the download, the writes and the reserve: here download + 18013 + 100.
    EXPECT_EQ(plan->need_bytes, download + plan->write_bytes + 100);
    // The cache starts as schema 1 with no entries, because nothing on disk was hashed.
    EXPECT_EQ(plan->verified_files.schema_version, 1u);
    EXPECT_TRUE(plan->verified_files.files.empty());
}

TEST(BuildUpdatePlan, AnUntouchedInstallHasNoWorkAndTheCacheSparesTheHashing) {
    TempDir root;
    const auto release = two_components();
    install_files(root.path(), release);
    const auto installed = active_state_of(release, {"client", "shared"});

    // Without a cache every present, unpreserved file is hashed once and enters the cache.
    const auto first = plan_ok(root, installed, release, {"client", "shared"});
    EXPECT_FALSE(first.has_work());
    EXPECT_TRUE(first.chunks_to_download.empty());
    EXPECT_TRUE(first.local_chunks.empty());
    EXPECT_EQ(first.files_hashed, 3u);
    std::vector<std::string> keys;
    for (const auto& [key, entry] : first.verified_files.files) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"client/bin/game.exe", "client/data/a.pak", "shared/fonts.dat"}));
    const auto& entry = first.verified_files.files.at("client/data/a.pak");
    EXPECT_EQ(entry.size, 6000u);
    EXPECT_EQ(entry.blake3, release.entry("client", "data/a.pak").blake3);
    EXPECT_EQ(entry.sha256, release.entry("client", "data/a.pak").sha256);
    // The cached entry equals one built from the file on disk right now, so it carries the file's
    // current size and time.
    EXPECT_EQ(entry, verified_entry_for(root / "Client/data/a.pak", 6000, entry.blake3, entry.sha256));

    // With that cache nothing is read again.
    ASSERT_TRUE(save_verified_files(root.path(), first.verified_files));
    const auto second = plan_ok(root, installed, release, {"client", "shared"});
    EXPECT_FALSE(second.has_work());
    EXPECT_EQ(second.files_hashed, 0u);
    EXPECT_EQ(second.verified_files, first.verified_files);
}

// One installed file whose cache entry vouches for it, then each reason the cache cannot.
TEST(BuildUpdatePlan, TheCacheVouchesOnlyWhenEveryConditionHolds) {
    // Each case has a name, an alteration applied after the cache is saved, and whether the plan
    // is a repair.
    struct Case {
        const char* name;
        std::function<void(const TempDir&, std::optional<ActiveState>&)> change;
        bool full_check = false;
    };
    const std::filesystem::path file = "Game/a.bin";
    const Case cases[] = {
        {"nothing changed (hashes nothing)", [](const TempDir&, std::optional<ActiveState>&) {}},
        {"no installed state", [](const TempDir&, std::optional<ActiveState>& s) { s.reset(); }},
        {"file changed between the releases",
         [](const TempDir&, std::optional<ActiveState>& s) {
             // The installed state now records another digest for a.bin than the release being
             // planned. That alone stops the cache from vouching for the file.
             s->manifest.components.at("game").files[0].blake3 = std::string(64, '0');
         }},
        {"no cache file",
         [](const TempDir& root, std::optional<ActiveState>&) { std::filesystem::remove(verified_files_path(root.path())); }},
        {"cached size differs",
         [](const TempDir& root, std::optional<ActiveState>&) {
             auto cache = load_verified_files(root.path());
             cache.files.at("game/a.bin").size += 1;
             ASSERT_TRUE(save_verified_files(root.path(), cache));
         }},
        {"cached digest differs",
         [](const TempDir& root, std::optional<ActiveState>&) {
             auto cache = load_verified_files(root.path());
             cache.files.at("game/a.bin").sha256 = std::string(64, '0');
             ASSERT_TRUE(save_verified_files(root.path(), cache));
         }},
        {"last-write time differs",
         [&file](const TempDir& root, std::optional<ActiveState>&) { set_mtime(root / file.string(), 1700000000, 100); }},
        {"repair", [](const TempDir&, std::optional<ActiveState>&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const auto release = make_release("live", 1, {FixtureComponent{"game", "Game", {{"a.bin", "abcdef"}}}});
        install_files(root.path(), release);
        // Every case starts from one 6-byte file at 1700000000 s and a cache saved from an
        // unaltered first plan.
        set_mtime(root / file.string(), 1700000000, 0);
        std::optional<ActiveState> installed = active_state_of(release, {"game"});
        ASSERT_TRUE(save_verified_files(root.path(), plan_ok(root, installed, release, {"game"}).verified_files));

        c.change(root, installed);
        const auto plan = plan_ok(root, installed, release, {"game"}, c.full_check);
        // No alteration touches the file's bytes, so no case has work. The cases differ only in
        // whether the file had to be hashed.
        EXPECT_FALSE(plan.has_work());
        // Only the first case, whose name starts with "nothing", is expected to skip hashing.
        const bool vouched = std::string_view(c.name).starts_with("nothing");
        EXPECT_EQ(plan.files_hashed, vouched ? 0u : 1u);
        const auto& e = release.entry("game", "a.bin");
        // Whichever path was taken, the plan's entry must match the file as it is now. A rehash
        // refreshes the time, and a vouched entry is kept as loaded.
        EXPECT_EQ(plan.verified_files.files.at("game/a.bin"), verified_entry_for(root / file.string(), 6, e.blake3, e.sha256));
    }
}

TEST(BuildUpdatePlan, JudgingReadsTheCacheAsLoadedNotAsChangedSoFar) {
    // Two components of the new release name the same installed file; judging the first drops
    // the key from the plan's cache, and the second must still see the loaded entry.
    TempDir root;
    // The old release installs Game/a.bin holding "same" under component b. The new release also
    // gives component a a longer file at that same path.
    const auto old_release = make_release("live", 1, {FixtureComponent{"b", "Game", {{"a.bin", "same"}}}});
    const auto release = make_release("live", 2,
                                      {FixtureComponent{"a", "Game", {{"a.bin", "a longer content"}}},
                                       FixtureComponent{"b", "Game", {{"a.bin", "same"}}}});
    install_files(root.path(), old_release);
    const auto installed = active_state_of(old_release, {"b"});
    ASSERT_TRUE(save_verified_files(root.path(), plan_ok(root, installed, old_release, {"b"}).verified_files));

    const auto plan = plan_ok(root, installed, release, {"a", "b"});
    // Component a's size mismatch marks the file for writing without reading it. Component b still
    // finds its loaded cache entry, so nothing is hashed and the path appears once among the
    // writes.
    EXPECT_EQ(written_paths(plan), std::vector<std::string>{"Game/a.bin (existed)"});
    EXPECT_EQ(plan.files_hashed, 0u);
}

TEST(BuildUpdatePlan, SameSizeSameTimeChangeIsFoundOnlyByARepair) {
    TempDir root;
    const auto release = make_release("live", 1, {FixtureComponent{"game", "Game", {{"a.bin", "abcdef"}}}});
    install_files(root.path(), release);
    // The file is pinned at 1700000000 s plus 500 ns for the cache.
    set_mtime(root / "Game/a.bin", 1700000000, 500);
    const auto installed = active_state_of(release, {"game"});
    ASSERT_TRUE(save_verified_files(root.path(), plan_ok(root, installed, release, {"game"}).verified_files));

    write_file(root / "Game/a.bin", "abcdeX");
    // The rewrite keeps six bytes and the same time is set again, so size and time both still
    // match the cache entry.
    set_mtime(root / "Game/a.bin", 1700000000, 500);
    // Without a repair the cache vouches for the changed file, and the plan sees no work.
    EXPECT_FALSE(plan_ok(root, installed, release, {"game"}).has_work());

    const auto repair = plan_ok(root, installed, release, {"game"}, true);
    EXPECT_TRUE(repair.full_check);
    EXPECT_EQ(written_paths(repair), std::vector<std::string>{"Game/a.bin (existed)"});
    EXPECT_EQ(repair.files_hashed, 1u);
    // The repair hashes the file, finds it wrong and writes it. It drops the file's cache key
    // rather than caching a wrong digest.
    EXPECT_FALSE(repair.verified_files.files.contains("game/a.bin"));
}

TEST(BuildUpdatePlan, JudgesPresentFilesByPreservationSizeAndDigests) {
    TempDir root;
    const auto release = make_release("live", 1,
                                      {FixtureComponent{"game",
                                                        "Game",
                                                        {{"same.bin", "same content"},
                                                         {"short.bin", "four"},
                                                         {"changed.bin", "0123456789"},
                                                         {"in-a-folder.bin", "x"},
                                                         {"Saves/kept.sav", "release save"},
                                                         {"Saves/missing.sav", "release save"}},
                                                        {"saves/**"}}});
    install_files(root.path(), release);
    // short.bin changes size, while changed.bin keeps its size with different bytes.
    write_file(root / "Game/short.bin", "longer than four");
    write_file(root / "Game/changed.bin", "9876543210");
    std::filesystem::remove(root / "Game/in-a-folder.bin");
    // A folder now stands where in-a-folder.bin belongs. The plan writes the file as new, not as
    // existing.
    std::filesystem::create_directories(root / "Game/in-a-folder.bin/inner");
    write_file(root / "Game/Saves/kept.sav", "the player's own save, any size");
    std::filesystem::remove(root / "Game/Saves/missing.sav");

    // With no installed state, no cache entry can vouch, so each present, unpreserved file of the
    // right size is hashed.
    const auto plan = plan_ok(root, std::nullopt, release, {"game"});
    EXPECT_EQ(written_paths(plan), (std::vector<std::string>{"Game/short.bin (existed)", "Game/changed.bin (existed)",
                                                             "Game/in-a-folder.bin", "Game/Saves/missing.sav"}));
    // Only the two files of the right size were read; the size mismatch was decided unread.
    EXPECT_EQ(plan.files_hashed, 2u);
    std::vector<std::string> keys;
    for (const auto& [key, entry] : plan.verified_files.files) keys.push_back(key);
    // Only same.bin was both read and correct, so it alone enters the cache.
    EXPECT_EQ(keys, std::vector<std::string>{"game/same.bin"});
}

TEST(BuildUpdatePlan, AFileOfTheWrongSizeIsScannedForReusableChunks) {
    TempDir root;
    // The new file keeps the old one's first 20000 bytes; content-defined cuts find the same
    // chunks there. Another file, correct on disk, is never scanned.
    const std::string prefix = pseudo_random_bytes(7, 20000);
    const auto old_release = make_release("live", 1, {FixtureComponent{"game", "Game", {{"big.bin", prefix + "old tail"}}}});
    const auto release = make_release("live", 2, {FixtureComponent{"game", "Game",
                                                                   {{"big.bin", prefix + pseudo_random_bytes(8, 9000)},
                                                                    {"copy.bin", prefix}}}});
    install_files(root.path(), old_release);

    // The installed big.bin has the wrong size. Instead of being hashed, it is cut into chunks
    // with the release's parameters, and each needed chunk found there is noted as a local source.
    const auto plan = plan_ok(root, active_state_of(old_release, {"game"}), release, {"game"});
    ASSERT_EQ(written_paths(plan), (std::vector<std::string>{"Game/big.bin (existed)", "Game/copy.bin"}));
    EXPECT_EQ(plan.files_hashed, 0u);  // wrong size: not hashed
    ASSERT_FALSE(plan.local_chunks.empty());

    const std::string installed = prefix + "old tail";
    // Each local source points into the installed big.bin. Its length is the chunk's raw size, and
    // its bytes there are the chunk's raw content. A chunk taken locally is never also downloaded.
    for (const auto& [hash, source] : plan.local_chunks) {
        EXPECT_EQ(source.path, root / "Game/big.bin");
        const auto& stored = release.chunks.at(hash);
        EXPECT_EQ(source.length, stored.ref.raw_size);
        EXPECT_EQ(installed.substr(source.offset, source.length), stored.raw);
        EXPECT_EQ(std::ranges::count(plan.chunks_to_download, hash, &ChunkRef::blake3), 0);
    }
    // Local and downloaded chunks together are exactly the needed ones.
    EXPECT_EQ(plan.local_chunks.size() + plan.chunks_to_download.size(), release.chunks.size());
}

TEST(BuildUpdatePlan, ChunkSizesTheChunkerRefusesOnlyLoseTheReuse) {
    TempDir root;
    const std::string prefix = pseudo_random_bytes(11, 12000);
    const auto old_release = make_release("live", 1, {FixtureComponent{"game", "Game", {{"a.bin", prefix}}}});
    auto release = make_release("live", 2, {FixtureComponent{"game", "Game", {{"a.bin", prefix + "more"}}}});
    release.manifest.chunk_params.avg_size = 10;  // below min_size: no chunker can be built
    install_files(root.path(), old_release);

    // The plan still succeeds. It only finds no local chunks and downloads every needed chunk.
    const auto plan = plan_ok(root, active_state_of(old_release, {"game"}), release, {"game"});
    EXPECT_TRUE(plan.local_chunks.empty());
    EXPECT_EQ(plan.chunks_to_download.size(), release.chunks.size());
}

TEST(BuildUpdatePlan, StoredChunksAreKeptWhenValidAndReplacedWhenNot) {
    TempDir root;
    const auto release = make_release("live", 1, {FixtureComponent{"game", "Game", {{"a.bin", pseudo_random_bytes(4, 6000)}}}});
    ASSERT_GE(release.chunks.size(), 2u);
    const std::string good = release.chunks.begin()->first;
    // These are the first two hashes in key order. good is stored intact, while bad's stored file
    // holds bytes that are not the chunk.
    const std::string bad = std::next(release.chunks.begin())->first;
    const ChunkStore store(chunk_store_dir(root.path()));
    store_chunks(store.dir(), release, {good});
    write_file(store.chunk_path(bad), "damaged");

    // Planning checks the store. The valid chunk is kept and not downloaded, and the damaged one
    // is removed and downloaded again.
    const auto plan = plan_ok(root, std::nullopt, release, {"game"});
    EXPECT_EQ(std::ranges::count(plan.chunks_to_download, good, &ChunkRef::blake3), 0);
    EXPECT_EQ(std::ranges::count(plan.chunks_to_download, bad, &ChunkRef::blake3), 1);
    EXPECT_EQ(plan.chunks_to_download.size(), release.chunks.size() - 1);
    // The kept chunk's bytes are what an earlier download already did of this one.
    EXPECT_EQ(plan.stored_bytes, release.chunks.at(good).ref.compressed_size);
    EXPECT_TRUE(std::filesystem::exists(store.chunk_path(good)));
    // The damaged file is gone from the store after planning, not merely skipped.
    EXPECT_FALSE(std::filesystem::exists(store.chunk_path(bad)));
}

// Chunks are read from the store by their own names only: a link at a chunk's name is taken away
// (the file it leads to stays) and the chunk fetched again, as is a chunk stored under another name.
TEST(BuildUpdatePlan, AStoredChunkBehindALinkIsFetchedAgainAsIsOneOfAnotherName) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    TempDir root;
    const auto release = make_release("live", 1, {FixtureComponent{"game", "Game", {{"a.bin", pseudo_random_bytes(6, 6000)}}}});
    ASSERT_GE(release.chunks.size(), 2u);
    const std::string linked = release.chunks.begin()->first;
    const std::string renamed = std::next(release.chunks.begin())->first;
    const ChunkStore store(chunk_store_dir(root.path()));
    TempDir elsewhere;
    store_chunks(elsewhere.path(), release, {linked, renamed});
    std::filesystem::create_directories(store.dir());
    // linked's store name is a symbolic link to a real chunk file elsewhere. renamed's valid bytes
    // sit only under its partial name.
    std::filesystem::create_symlink(ChunkStore(elsewhere.path()).chunk_path(linked), store.chunk_path(linked));
    std::filesystem::copy_file(ChunkStore(elsewhere.path()).chunk_path(renamed), store.partial_path(renamed));

    const auto plan = plan_ok(root, std::nullopt, release, {"game"});
    EXPECT_EQ(std::ranges::count(plan.chunks_to_download, linked, &ChunkRef::blake3), 1);
    EXPECT_EQ(std::ranges::count(plan.chunks_to_download, renamed, &ChunkRef::blake3), 1);
    EXPECT_EQ(plan.chunks_to_download.size(), release.chunks.size());
    // symlink_status looks at the link itself, so this checks that the link is gone, while its
    // target elsewhere survives.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(store.chunk_path(linked))));
    EXPECT_TRUE(std::filesystem::exists(ChunkStore(elsewhere.path()).chunk_path(linked)));
}

TEST(BuildUpdatePlan, WorkWithNothingToDownloadWhenEveryChunkIsStored) {
    TempDir root;
    const auto release = make_release("live", 1, {FixtureComponent{"game", "Game", {{"a.bin", pseudo_random_bytes(5, 5000)}}}});
    std::vector<std::string> all;
    for (const auto& [hash, chunk] : release.chunks) all.push_back(hash);
    // Every needed chunk is placed in the store beforehand.
    store_chunks(chunk_store_dir(root.path()), release, all);

    const auto plan = plan_ok(root, std::nullopt, release, {"game"});
    // The file must still be written, so there is work, but nothing is fetched. need_bytes is just
    // the 5000 bytes written.
    EXPECT_TRUE(plan.has_work());
    EXPECT_TRUE(plan.chunks_to_download.empty());
    EXPECT_EQ(plan.download_bytes, 0u);
    EXPECT_EQ(plan.need_bytes, 5000u);
}

TEST(BuildUpdatePlan, AChunkUsedManyTimesIsFetchedAndCountedOnce) {
    TempDir root;
    // 4096-byte blocks of one value cut into identical max-size chunks.
    const std::string block(4096 * 3, 'z');
    const auto release = make_release("live", 1, {FixtureComponent{"game", "Game", {{"a.bin", block}, {"b.bin", block}}}});
    // Both files consist of the same repeated chunk, so the release needs a single distinct chunk.
    ASSERT_EQ(release.chunks.size(), 1u);
    const auto plan = plan_ok(root, std::nullopt, release, {"game"});
    ASSERT_EQ(plan.chunks_to_download.size(), 1u);
    EXPECT_EQ(plan.download_bytes, release.chunks.begin()->second.ref.compressed_size);
    // Writes count each file separately, 2 × 12288 = 24576 bytes, while the download is counted
    // only once.
    EXPECT_EQ(plan.write_bytes, 2 * block.size());
}

TEST(BuildUpdatePlan, NeedBytesSaturates) {
    TempDir root;
    const auto release = make_release("live", 1, {FixtureComponent{"game", "Game", {{"a.bin", "abc"}}}});
    // A reserve of max - 1 plus 3 written bytes and the download would wrap past the largest
    // value. need_bytes stops at max instead.
    const auto plan = plan_for(root, std::nullopt, release, {"game"}, false, std::numeric_limits<std::uint64_t>::max() - 1);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->need_bytes, std::numeric_limits<std::uint64_t>::max());
}

TEST(BuildUpdatePlan, DeletesOnlyDroppedFilesStillAsTheInstalledReleaseLeftThem) {
    TempDir root;
    const auto old_release = make_release(
        "live", 1,
        {FixtureComponent{"game", "Game",
                          {{"keep.bin", "kept"}, {"gone.bin", "gone"}, {"edited.bin", "edited"},
                           {"logs/old.log", "log"}, {"cfg/new.ini", "ini"}, {"Case.BIN", "case"}},
                          {"logs/**"}},
         FixtureComponent{"legacy", "Legacy", {{"old.dll", "dll"}}},
         FixtureComponent{"other", "Other", {{"other.dat", "other"}}}});
    const auto release = make_release(
        "live", 2,
        {FixtureComponent{"game", "Game", {{"keep.bin", "kept"}, {"case.bin", "case"}}, {"*.ini"}},
         FixtureComponent{"other", "Other", {{"other2.dat", "other2"}}}});
    install_files(root.path(), old_release);
    // The player edits edited.bin, so it no longer matches the installed release and must not be
    // deleted.
    write_file(root / "Game/edited.bin", "EDITED");

    // "other" was installed too: with a different release it is examined although only "game"
    // is requested, and so is "legacy", which the release dropped.
    const auto installed = active_state_of(old_release, {"game", "legacy", "other"});
    const auto plan = plan_ok(root, installed, release, {"game"});
    // "legacy" is not in the new release, so only game and the installed other are planned.
    EXPECT_EQ(plan.components, (std::vector<std::string>{"game", "other"}));
    // Only keep.bin was hashed while judging; the hashing of deletion candidates is not counted.
    // Where file names ignore case, case.bin is the installed Case.BIN and is judged too.
    const bool names_ignore_case = std::filesystem::exists(root / "Game" / "case.bin");
    EXPECT_EQ(plan.files_hashed, names_ignore_case ? 2u : 1u);
    // Kept: edited.bin (changed by the player), logs/old.log (old pattern), cfg/new.ini (new
    // pattern), Case.BIN (the release still has it, spelled in another case).
    EXPECT_EQ(plan.files_to_delete,
              (std::vector<std::string>{"Game/gone.bin", "Legacy/old.dll", "Other/other.dat"}));
}

TEST(BuildUpdatePlan, WithTheSameReleaseOnlyRequestedComponentsAreExaminedForDeletions) {
    TempDir root;
    const auto release = make_release("live", 1,
                                      {FixtureComponent{"game", "Game", {{"a.bin", "a"}}},
                                       FixtureComponent{"other", "Other", {{"b.bin", "b"}}}});
    install_files(root.path(), release);
    // The installed state claims an extra file of "other" that this release does not list.
    auto installed = active_state_of(release, {"game", "other"});
    // extra.bin is added to other's installed files with a.bin's size and digest. The disk file
    // holds "a", so it still matches the installed state and can be deleted.
    installed.manifest.components.at("other").files.push_back(installed.manifest.components.at("game").files[0]);
    installed.manifest.components.at("other").files.back().path = "extra.bin";
    write_file(root / "Other/extra.bin", "a");

    // With the release unchanged, deletions are looked for only in requested components. extra.bin
    // survives when only game is asked for and is deleted when other is.
    EXPECT_TRUE(plan_ok(root, installed, release, {"game"}).files_to_delete.empty());
    EXPECT_EQ(plan_ok(root, installed, release, {"other"}).files_to_delete, std::vector<std::string>{"Other/extra.bin"});
}

TEST(BuildUpdatePlan, KeysOfOtherComponentsAreCarriedOver) {
    TempDir root;
    const auto release = make_release("live", 1,
                                      {FixtureComponent{"game", "Game", {{"a.bin", "a"}}},
                                       FixtureComponent{"other", "Other", {{"b.bin", "b"}}}});
    install_files(root.path(), release);
    VerifiedFileRecord cache{.schema_version = 1, .files = {}};
    // These cached values do not match the file on disk. Since other is not requested, they must
    // still pass through untouched.
    cache.files["other/b.bin"] = VerifiedFileEntry{.size = 99, .mtime_secs = 1, .mtime_nanos = 2, .blake3 = "x", .sha256 = "y"};
    ASSERT_TRUE(save_verified_files(root.path(), cache));

    // A repair requesting only game re-judges game/a.bin and leaves other's entry exactly as
    // loaded.
    const auto plan = plan_ok(root, active_state_of(release, {"game", "other"}), release, {"game"}, true);
    EXPECT_EQ(plan.verified_files.files.at("other/b.bin"), cache.files.at("other/b.bin"));
    EXPECT_TRUE(plan.verified_files.files.contains("game/a.bin"));
}

TEST(BuildUpdatePlan, AReleasePathThroughALinkEndsPlanning) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    TempDir root;
    TempDir elsewhere;
    const auto release = make_release("live", 1, {FixtureComponent{"game", "Game", {{"sub/a.bin", "a"}}}});
    std::filesystem::create_directories(root / "Game");
    // Game/sub becomes a link to a folder outside root, so the release path Game/sub/a.bin leads
    // out of the install.
    launcher_test::create_folder_link(elsewhere.path(), root / "Game" / "sub");
    const auto plan = plan_for(root, std::nullopt, release, {"game"});
    ASSERT_FALSE(plan);
    // Planning stops with PathEscapesRoot and does not plan a write through the link.
    EXPECT_TRUE(plan.error().is<CoreError::PathEscapesRoot>()) << core_error_to_string(plan.error());
}

// Enough files under a few folders that several threads examine and hash them.
FixtureRelease many_files(std::size_t per_folder) {
    std::vector<launcher_test::FixtureFile> files;
    for (const char* folder : {"a", "b/x"}) {
        for (std::size_t i = 0; i < per_folder; ++i) {
            // The paths run a/000 to a/149 and b/x/000 to b/x/149. The seed grows with each file,
            // so contents differ, and sizes cycle from 64 to 70 bytes by i % 7.
            files.push_back({fmt::format("{}/{:03}", folder, i), pseudo_random_bytes(files.size() + 100, 64 + i % 7)});
        }
    }
    return make_release("live", 1, {FixtureComponent{"game", "Game", std::move(files)}});
}

std::vector<UpdateProgress> verify_reports(std::uint64_t done, std::uint64_t total) {
    std::vector<UpdateProgress> reports;
    // One VerifyingFiles report for each count from 1 to done, every one out of total.
    for (std::uint64_t i = 1; i <= done; ++i) reports.push_back(UpdateProgress::counted(UpdatePhase::VerifyingFiles, i, total));
    return reports;
}

TEST(BuildUpdatePlan, ARepairOfManyFilesFindsEveryChangeAndReportsInOrder) {
    TempDir root;
    ProgressLog log;
    const auto release = many_files(150);
    install_files(root.path(), release);
    // Same sizes, other bytes: only the hashing can tell.
    const std::vector<std::string> changed{"a/007", "a/149", "b/x/000", "b/x/120"};
    for (const auto& path : changed) {
        // Each changed file is overwritten with '!' bytes of its release size.
        write_file(root / ("Game/" + path), std::string(release.entry("game", path).size, '!'));
    }

    // A repair hashes all 300 files whatever the cache or the times say.
    const auto plan = plan_for(root, active_state_of(release, {"game"}), release, {"game"}, true, 0, log.sink());
    ASSERT_TRUE(plan) << core_error_to_string(plan.error());
    std::vector<std::string> expected;
    for (const auto& path : changed) expected.push_back("Game/" + path + " (existed)");
    // The written paths come in release order, even though the files are examined by several
    // threads.
    EXPECT_EQ(written_paths(*plan), expected);
    EXPECT_EQ(plan->files_hashed, 300u);
    // The 296 unchanged files enter the cache. The 4 changed ones, b/x/120 among them, do not.
    EXPECT_EQ(plan->verified_files.files.size(), 300u - changed.size());
    EXPECT_FALSE(plan->verified_files.files.contains("game/b/x/120"));
    // Progress counts 1 to 300 out of 300, each count exactly once and in order.
    EXPECT_EQ(log.reports(), verify_reports(300, 300));
}

TEST(BuildUpdatePlan, ALinkPlantedInAFolderEndsPlanningAtItsFirstFile) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    TempDir root;
    TempDir elsewhere;
    ProgressLog log;
    const auto release = many_files(150);
    install_files(root.path(), release);
    // The folder of the later half moves out and a link takes its place.
    std::filesystem::rename(root / "Game/b/x", elsewhere / "x");
    launcher_test::create_folder_link(elsewhere / "x", root / "Game" / "b" / "x");

    const auto plan = plan_for(root, active_state_of(release, {"game"}), release, {"game"}, false, 0, log.sink());
    ASSERT_FALSE(plan);
    const auto* escape = plan.error().get_if<CoreError::PathEscapesRoot>();
    ASSERT_NE(escape, nullptr) << core_error_to_string(plan.error());
    // The error names the first file reached under the link, Game/b/x/000.
    EXPECT_EQ(escape->path, "Game/b/x/000");
    // Exactly the 150 files under a are reported before the link ends planning. No file under b/x
    // is counted.
    EXPECT_EQ(log.reports(), verify_reports(150, 300));
}

}  // namespace
}  // namespace launcher_core
