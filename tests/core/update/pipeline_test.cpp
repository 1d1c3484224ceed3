// The update pipeline's steps without a network: releases handed over as a check result,
// chunks already in the chunk store; and the decision whether a release's launcher is tried.
#include "update/pipeline.hpp"
#include "update/self_update_fetch.hpp"

#include "runtime/runtime.hpp"
#include "support/mirror_fixture.hpp"
#include "support/progress_log.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "platform/folder_guard.hpp"
#include "platform/test_hooks.hpp"
#include "update/layout.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <utility>

namespace {

namespace fs = std::filesystem;
using namespace launcher_core;

class FixedSpace final : public DiskSpaceProbe {
public:
    explicit FixedSpace(std::uint64_t bytes) : bytes_(bytes) {}
    Result<std::uint64_t> available_space(const fs::path&) const override { return bytes_; }

private:
    std::uint64_t bytes_;
};

// The install's regular files; the mount junctions the apply makes are left out.
std::map<std::string, std::string> installed_files(const fs::path& root) {
    auto files = launcher_test::snapshot_install(root);
    std::erase_if(files, [](const auto& entry) { return entry.second.starts_with("-> "); });
    return files;
}

template <typename T>
std::string describe(const Result<T>& result) {
    return result ? "success" : core_error_to_string(result.error());
}

using launcher_test::saw_phase;

// Runs of the update pipeline in an install root, for releases 1 and 2 of a small game.
class GameRunInRoot : public ::testing::Test {
protected:
    fs::path root() const { return temp / "install"; }

    Updater updater(std::shared_ptr<DiskSpaceProbe> disk_space = nullptr) const {
        auto settings = LauncherSettings::defaults();
        settings.install_root = root();
        settings.channel = "live";
        settings.reserve_free_bytes = 1000;
        settings.mirror_urls = {"https://127.0.0.1:9"};  // nothing listens: any fetch would fail
        Updater updater = Updater::create(settings, SignedEnvelope{});
        if (disk_space) updater.set_disk_space_probe(std::move(disk_space));
        return updater;
    }

    GameRun run_of(const launcher_test::FakeRelease& release, bool repair = false) {
        return GameRun{
            .release = VerifiedRelease{pair.new_trust, release.manifest},
            .kind = ClientKind::client,
            .repair = repair,
            .pause_flag = std::make_shared<std::atomic<bool>>(false),
            .progress = log.sink(),
        };
    }

    Result<ActiveState> run(GameRun game_run, std::shared_ptr<DiskSpaceProbe> disk_space = nullptr) {
        const Updater u = updater(std::move(disk_space));
        return runtime.block_on(run_game_update(u, std::move(game_run)));
    }

    launcher_test::TempDir temp;
    launcher_test::UpdatePair pair = launcher_test::small_update();
    launcher_test::ProgressLog log;
    runtime::Runtime runtime;
};

// An install root with release 1 installed and release 2's chunks already downloaded.
class GameRunTest : public GameRunInRoot {
protected:
    void SetUp() override {
        // The client reaches its data component through a junction that the apply makes.
        ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
        launcher_test::install_release(root(), pair.old_release, pair.old_trust);
    }
};

TEST_F(GameRunTest, AppliesAnUpdateFromStoredChunksWithoutFetchingAnything) {
    launcher_test::fill_chunk_store(root(), pair.new_release);
    // Leftovers of transactions that are over: staged files and backups nobody will use.
    fs::create_directories(staging_dir(root()) / "txn-1-1" / "files");
    fs::create_directories(state_dir(root()) / "backup" / "txn-1-1");

    auto applied = run(run_of(pair.new_release));
    ASSERT_TRUE(applied) << describe(applied);
    EXPECT_EQ(applied->manifest.version, 2u);
    EXPECT_EQ(installed_files(root()), launcher_test::release_files(pair.new_release));
    const auto reports = log.reports();
    EXPECT_FALSE(saw_phase(reports, UpdatePhase::Checking));     // the check result was reused
    EXPECT_FALSE(saw_phase(reports, UpdatePhase::Downloading));  // nothing to download, no client
    EXPECT_TRUE(saw_phase(reports, UpdatePhase::Installing));
    EXPECT_FALSE(fs::exists(staging_dir(root()) / "txn-1-1"));
    EXPECT_FALSE(fs::exists(state_dir(root()) / "backup" / "txn-1-1"));
}

TEST_F(GameRunTest, PausedDownloadIsCancelledWithNothingApplied) {
    auto game_run = run_of(pair.new_release);
    game_run.pause_flag->store(true);
    const auto before = launcher_test::snapshot_install(root());
    auto paused = run(std::move(game_run));
    ASSERT_FALSE(paused);
    EXPECT_TRUE(paused.error().is<CoreError::DownloadCancelled>()) << describe(paused);
    EXPECT_EQ(launcher_test::snapshot_install(root()), before);
}

TEST_F(GameRunTest, FreeSpaceExactlyTheNeedPassesOneByteLessFailsBeforeAnyWrite) {
    launcher_test::fill_chunk_store(root(), pair.new_release);
    // The plan downloads nothing here, so the first check's need is the bytes written plus
    // the reserve, the same as the second's.
    std::uint64_t write_bytes = 0;
    {
        auto plan = updater().plan_for_client(*run_of(pair.new_release).release, ClientKind::client, false, {});
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->download_bytes, 0u);
        write_bytes = plan->write_bytes;
    }
    const std::uint64_t need = write_bytes + 1000;

    const auto before = launcher_test::snapshot_install(root());
    auto short_of = run(run_of(pair.new_release), std::make_shared<FixedSpace>(need - 1));
    ASSERT_FALSE(short_of);
    const auto* space = short_of.error().get_if<CoreError::InsufficientDiskSpace>();
    ASSERT_TRUE(space) << describe(short_of);
    EXPECT_EQ(space->need, need);
    EXPECT_EQ(launcher_test::snapshot_install(root()), before);

    auto exact = run(run_of(pair.new_release), std::make_shared<FixedSpace>(need));
    EXPECT_TRUE(exact) << describe(exact);
}

TEST_F(GameRunTest, RepairRestoresADamagedFile) {
    launcher_test::install_release(root(), pair.new_release, pair.new_trust);
    fs::remove(root() / "game/data/pak/gone.pak");  // release 1's, not release 2's
    launcher_test::fill_chunk_store(root(), pair.new_release);
    { std::ofstream(root() / "game/client/lib/a.dll", std::ios::trunc) << "damaged"; }

    auto repaired = run(run_of(pair.new_release, true));
    ASSERT_TRUE(repaired) << describe(repaired);
    EXPECT_EQ(installed_files(root()), launcher_test::release_files(pair.new_release));
}

TEST_F(GameRunTest, AnInvalidInstalledStateStopsAnUpdateButRepairGetsPastIt) {
    launcher_test::install_release(root(), pair.new_release, pair.new_trust);
    fs::remove(root() / "game/data/pak/gone.pak");  // release 1's, not release 2's
    const std::string damaged = "game/client/lib/a.dll";
    { std::ofstream(root() / damaged, std::ios::trunc) << "damaged"; }
    // Only the damaged file's chunks are at hand, and no mirror answers: every other file must
    // be kept as it is on disk.
    launcher_test::fill_chunk_store(root(), pair.new_release);
    std::set<std::string> needed;
    for (const auto& [name, component] : pair.new_release.manifest.components) {
        for (const auto& file : component.files) {
            if (component.mount_dir + "/" + file.path != damaged) continue;
            for (const auto& chunk : file.chunks) needed.insert(chunk.blake3 + ".chk");
        }
    }
    ASSERT_FALSE(needed.empty());
    std::vector<fs::path> unneeded;
    for (const auto& entry : fs::directory_iterator(chunk_store_dir(root()))) {
        if (!needed.contains(entry.path().filename().string())) unneeded.push_back(entry.path());
    }
    for (const auto& path : unneeded) fs::remove(path);
    launcher_test::write_file(active_state_path(root()), "{ not json");

    const auto before = launcher_test::snapshot_install(root());
    auto updated = run(run_of(pair.new_release));
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().is<CoreError::Json>()) << describe(updated);
    EXPECT_EQ(launcher_test::snapshot_install(root()), before);

    auto repaired = run(run_of(pair.new_release, true));
    ASSERT_TRUE(repaired) << describe(repaired);
    EXPECT_EQ(installed_files(root()), launcher_test::release_files(pair.new_release));
    auto stored = updater().load_active_state();
    ASSERT_TRUE(stored) << describe(stored);
    ASSERT_TRUE(*stored);
    EXPECT_EQ(**stored, *repaired);
    EXPECT_EQ((*stored)->manifest.version, 2u);
}

// Only a state that was read and is not valid counts as nothing installed: one that cannot be read
// at all fails a repair too, with the read's error, before anything is planned or fetched, and
// the state file stays as it was.
TEST_F(GameRunInRoot, AnInstalledStateThatCannotBeReadFailsEvenARepair) {
    const std::string state = "an installed state that nobody can read";
    launcher_test::write_file(active_state_path(root()), state);
    {
        const launcher_test::FileNoOneCanRead unreadable(active_state_path(root()));
        const auto read = updater().load_active_state();
        ASSERT_FALSE(read);
        ASSERT_FALSE(read.error().is<CoreError::Json>()) << describe(read);
        for (const bool repair : {false, true}) {
            SCOPED_TRACE(repair ? "repair" : "update");
            auto result = run(run_of(pair.new_release, repair));
            ASSERT_FALSE(result);
            EXPECT_EQ(describe(result), describe(read));
            EXPECT_FALSE(saw_phase(log.reports(), UpdatePhase::VerifyingFiles));
        }
    }
    EXPECT_EQ(launcher_test::read_file(active_state_path(root())), state);
    EXPECT_FALSE(fs::exists(root() / "game"));
}

// An install a copy from a disc or Explorer's "Read-only" box left read-only, state files
// included: the update replaces and deletes its files as any, and the backups of what it replaced
// are gone after the commit.
TEST_F(GameRunInRoot, AnUpdateOverAReadOnlyInstallAppliesAndKeepsNoBackup) {
    // One component without a launch descriptor: no junction to mount.
    const auto components = [](int v) {
        std::vector<launcher_test::ReleaseComponent> list{
            {"client", "game/client",
             {{"bin/client.exe", "client executable v" + std::to_string(v), true}, {"lib/keep.dll", "kept library"}},
             std::nullopt}};
        if (v == 1) list[0].files.push_back({"lib/gone.dll", "a library the next release drops"});
        return list;
    };
    pair = {launcher_test::make_fake_release("live", 1, components(1), 16),
            launcher_test::make_fake_release("live", 2, components(2), 16), launcher_test::make_trust_state(1),
            launcher_test::make_trust_state(2)};
    launcher_test::install_release(root(), pair.old_release, pair.old_trust);
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
        if (entry.is_regular_file()) launcher_test::make_read_only(entry.path());
    }
    launcher_test::fill_chunk_store(root(), pair.new_release);

    auto updated = run(run_of(pair.new_release));
    ASSERT_TRUE(updated) << describe(updated);
    EXPECT_EQ(installed_files(root()), launcher_test::release_files(pair.new_release));
    const auto backup = state_dir(root()) / "backup";
    std::vector<fs::path> left;
    if (fs::exists(backup)) {
        for (const auto& entry : fs::recursive_directory_iterator(backup)) left.push_back(entry.path());
    }
    EXPECT_EQ(left, std::vector<fs::path>{});
}

// On a drive that cannot hold junctions (FAT32, exFAT) a release that mounts a component through
// one fails before anything is downloaded, with an error that names the cause; a release that
// mounts nothing is installed there as anywhere.
TEST_F(GameRunInRoot, ADriveWithoutJunctionsRefusesAMountingReleaseBeforeAnyDownload) {
    const platform::ScopedJunctionSupport no_reparse_points(false);
    fs::create_directories(root());
    auto refused = run(run_of(pair.new_release));
    ASSERT_FALSE(refused);
    const auto* io = refused.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr) << describe(refused);
    EXPECT_EQ(io->path, root());
    EXPECT_EQ(io->error, platform::no_junctions_error());
    EXPECT_NE(describe(refused).find("cannot hold the directory junctions"), std::string::npos) << describe(refused);
    EXPECT_NE(describe(refused).find("NTFS"), std::string::npos) << describe(refused);
    EXPECT_FALSE(saw_phase(log.reports(), UpdatePhase::Downloading));
    EXPECT_TRUE(launcher_test::snapshot_install(root()).empty());

    launcher_test::FakeRelease unmounted = pair.new_release;
    for (auto& [name, component] : unmounted.manifest.components) {
        if (!component.launch) continue;
        component.launch->data_mount_component.reset();
        component.launch->patch_mount_component.reset();
    }
    launcher_test::fill_chunk_store(root(), unmounted);
    auto installed = run(run_of(unmounted));
    ASSERT_TRUE(installed) << describe(installed);
    EXPECT_TRUE(launcher_test::junctions_of(launcher_test::snapshot_install(root())).empty());
}

TEST_F(GameRunTest, AnotherLauncherHoldingTheLockStopsTheRunBeforeAnyWrite) {
    launcher_test::fill_chunk_store(root(), pair.new_release);
    auto other = InstanceLock::try_acquire(root());
    ASSERT_TRUE(other);
    const auto before = launcher_test::snapshot_install(root());
    auto refused = run(run_of(pair.new_release));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<CoreError::AlreadyRunning>()) << describe(refused);
    EXPECT_EQ(launcher_test::snapshot_install(root()), before);
}

TEST_F(GameRunTest, TheCheckPlansAgainstTheInstalledStateAndStoresTheTrustStateWhenCurrent) {
    launcher_test::install_release(root(), pair.new_release, pair.new_trust);
    const Updater u = updater();
    const VerifiedRelease release{pair.new_trust, pair.new_release.manifest};
    auto checked = check_installed_game(u, release, ClientKind::client, log.sink());
    ASSERT_TRUE(checked) << describe(checked);
    EXPECT_FALSE(checked->plan.has_work());
    ASSERT_TRUE(checked->installed);
    EXPECT_EQ(checked->installed->manifest.version, 2u);
    auto stored = u.load_trust_state();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, pair.new_trust);

    // An unreadable installed state fails the check: planning reads it again.
    launcher_test::write_file(active_state_path(root()), "{ not json");
    auto broken = check_installed_game(u, release, ClientKind::client, log.sink());
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().is<CoreError::Json>()) << describe(broken);
}

// A state file replaced with a sparse file of a terabyte by anyone who may write in the state
// folder (it takes no room on the disk): the check still ends, with nothing allocated for the file
// (a buffer that size would end the test under the address sanitizer, or throw elsewhere), and
// each file counts as its own rules count one that cannot be read. The planted file stays as it
// is, unless the check writes that file anew anyway.
TEST_F(GameRunInRoot, AStateFileOfATerabyteIsOneThatCannotBeRead) {
    constexpr std::uint64_t kTerabyte = std::uint64_t{1} << 40;
    launcher_test::install_release(root(), pair.old_release, pair.old_trust);
    const auto too_large = [](const auto& result, const fs::path& file) {
        const auto* io = result ? nullptr : result.error().template get_if<CoreError::IoPath>();
        return io != nullptr && io->path == file && io->error == std::errc::file_too_large;
    };
    const VerifiedRelease release{pair.new_trust, pair.new_release.manifest};
    struct Row {
        const char* file;
        std::function<void(const fs::path& file)> check;  // the check, and what it must end with
        bool rewritten = false;                            // the check writes the file anew
    };
    const std::vector<Row> rows = {
        // The trust state cannot be read: the check fails before it fetches anything.
        {"trust_state.json",
         [&](const fs::path& file) {
             launcher_test::MemoryMirror mirror;
             const auto fetched =
                 runtime.block_on(updater().fetch_verified_release(mirror, log.sink(), UtcTime::now()));
             EXPECT_TRUE(too_large(fetched, file)) << describe(fetched);
             EXPECT_TRUE(mirror.requested.empty());
         }},
        // The installed state cannot be read: planning fails with its read error.
        {"active.json",
         [&](const fs::path& file) {
             const auto checked = check_installed_game(updater(), release, ClientKind::client, log.sink());
             EXPECT_TRUE(too_large(checked, file)) << describe(checked);
         }},
        // The journal cannot be read: the check plans on the files as they are, and the update
        // stops at the recovery, keeping the journal for the next attempt.
        {"transaction.json",
         [&](const fs::path& file) {
             const auto checked = check_installed_game(updater(), release, ClientKind::client, log.sink());
             ASSERT_TRUE(checked) << describe(checked);
             EXPECT_TRUE(checked->plan.has_work());
             const auto applied = run(run_of(pair.new_release));
             EXPECT_TRUE(too_large(applied, file)) << describe(applied);
         }},
        // The verified-files cache cannot be read: it is empty, every file is hashed, and the
        // cache is saved anew.
        {"verified_files.json",
         [&](const fs::path&) {
             const auto checked = check_installed_game(updater(), release, ClientKind::client, log.sink());
             ASSERT_TRUE(checked) << describe(checked);
             EXPECT_GT(checked->plan.files_hashed, 0u);
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const fs::path file = state_dir(root()) / row.file;
        ASSERT_FALSE(launcher_test::make_sparse_file(file, kTerabyte));
        row.check(file);
        if (row.rewritten) {
            EXPECT_LT(fs::file_size(file), kTerabyte);
        } else {
            EXPECT_EQ(fs::file_size(file), kTerabyte);
        }
        fs::remove(file);
        launcher_test::install_release(root(), pair.old_release, pair.old_trust);
    }
}

TEST(OfferedLauncherUpdate, SkipsWhatIsNotNewerWhatThisProcessIsAndWhatFailedSinceStart) {
    struct Row {
        const char* name;
        std::optional<std::uint64_t> offered;
        std::optional<std::uint64_t> installed_by_self_update;
        std::optional<std::uint64_t> failed_since_start;
        bool tried;
    };
    const Row rows[] = {
        {"no launcher in the release", std::nullopt, std::nullopt, std::nullopt, false},
        {"the running version", 2, std::nullopt, std::nullopt, false},
        {"newer", 3, std::nullopt, std::nullopt, true},
        {"the version this process was installed as", 3, 3, std::nullopt, false},
        {"newer than the one this process was installed as", 4, 3, std::nullopt, true},
        {"failed since start", 3, std::nullopt, 3, false},
        {"newer than the one that failed", 4, std::nullopt, 3, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ReleaseManifest manifest;
        if (row.offered) {
            manifest.launcher.emplace();
            manifest.launcher->version = *row.offered;
        }
        const LauncherVersions versions{2, row.installed_by_self_update, row.failed_since_start};
        const LauncherArtifact* artifact = offered_launcher_update(manifest, versions);
        EXPECT_EQ(artifact != nullptr, row.tried);
        if (artifact != nullptr) {
            EXPECT_EQ(artifact, &*manifest.launcher);
        }
    }
}

}  // namespace
