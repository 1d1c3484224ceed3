// The apply, its rollback and recovery under a held install root, against a co-user who swaps a
// game folder for a link to a folder of their choosing at the worst moment: nothing outside the
// root changes, and a run never says a release is applied, or the previous one restored, unless
// the install is that release.
#include "update/apply.hpp"

#include "fs/whole_file.hpp"
#include "lock.hpp"
#include "platform/test_hooks.hpp"
#include "support/folder_swap.hpp"
#include "support/install_checks.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "update/apply_junctions.hpp"
#include "update/layout.hpp"
#include "update/recovery.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace launcher_test;

constexpr std::string_view kTxn = "txn-1700000000000-7";

// A client and its data pack folder, every file rewritten by the next release: many moves in
// each folder, so that a swap after the first still has ops to meet.
UpdatePair many_files_update() {
    auto components = [](int v) {
        ReleaseComponent client{"client", "game/client", {}, LaunchSpec{"client.exe", {}, "data-shared", {}, {}, {}}};
        client.files.push_back({"client.exe", fmt::format("client executable v{}", v), true});
        ReleaseComponent data{"data-shared", "data-shared", {}, std::nullopt};
        for (int i = 0; i < 24; ++i) {
            client.files.push_back({fmt::format("c{:02}.dll", i), fmt::format("library {} of version {}", i, v)});
            data.files.push_back({fmt::format("packs/p{:02}.pak", i), fmt::format("pack {} of version {}", i, v)});
        }
        return std::vector{client, data};
    };
    return UpdatePair{make_fake_release("live", 1, components(1), 64), make_fake_release("live", 2, components(2), 64),
                      make_trust_state(1), make_trust_state(2)};
}

class ApplyUnderGuard : public ::testing::Test {
protected:
    void SetUp() override { ZOKA_SKIP_WITHOUT(Need::JunctionCreation); }

    // Release 1 installed, release 2 planned and staged, and the co-user's folder: files of the
    // same names as the game's.
    void prepare() {
        fs::remove_all(temp.path() / "install");
        fs::remove_all(outside());
        fs::remove_all(aside());
        install_release(root(), update.old_release, update.old_trust);
        ASSERT_TRUE(mount_component_junctions(root(), fake_active_state(update.old_release)));
        plan = plan_update(root(), update.old_release, update.new_release);
        stage_plan(root(), std::string(kTxn), plan, update.new_release);
        for (const auto& [rel, content] : update.old_release.contents) {
            write_file(outside() / fs::path(rel).filename(), "the co-user's own " + fs::path(rel).filename().string());
        }
    }

    fs::path root() const { return temp.path() / "install"; }
    fs::path outside() const { return temp.path() / "outside"; }
    fs::path aside() const { return temp.path() / "aside"; }

    Result<ActiveState> apply(const CrashHook& hook) {
        return apply_transaction(root(), kTxn, plan, update.new_trust, fake_active_state(update.old_release), {}, hook);
    }

    Result<bool> recover() {
        auto lock = InstanceLock::try_acquire(root());
        EXPECT_TRUE(lock);
        return recover_pending_transaction(*lock, root());
    }

    TempDir temp;
    UpdatePair update = many_files_update();
    UpdatePlan plan;
};

template <typename T>
std::string describe(const Result<T>& result) {
    return result ? "success" : core_error_to_string(result.error());
}

TEST_F(ApplyUnderGuard, AGameFolderSwappedTheInstantAFileLeavesItIsNeverFollowed) {
    if (auto missing = DeletionWatcher::missing()) GTEST_SKIP() << *missing;
    // The run is held at its next call in the root until the watcher has acted, so that the
    // swap lands inside the run on any machine; each row checks that the run met it.
    enum class Phase { Apply, Rollback, Recovery };
    struct Row {
        const char* name;
        Phase phase;
        const char* folder;  // watched; swapped at the first file that leaves it
    };
    const std::vector<Row> rows = {
        {"apply, pack folder", Phase::Apply, "data-shared/packs"},
        {"apply, client folder", Phase::Apply, "game/client"},
        {"rollback, pack folder", Phase::Rollback, "data-shared/packs"},
        {"rollback, client folder", Phase::Rollback, "game/client"},
        {"recovery, pack folder", Phase::Recovery, "data-shared/packs"},
        {"recovery, client folder", Phase::Recovery, "game/client"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        prepare();
        const auto outside_before = tree_snapshot(outside());
        const fs::path folder = root() / row.folder;
        std::optional<SwapWhenAnEntryLeaves> swap;
        const auto watch = [&] { swap.emplace(folder, aside(), outside()); };

        bool applied = false;   // the run said release 2 is installed
        std::string outcome;
        {
            auto guard = hold_launcher_folders(root());
            ASSERT_TRUE(guard) << describe(guard);
            if (row.phase == Phase::Apply) {
                watch();
                auto result = apply({});
                applied = result.has_value();
                outcome = describe(result);
            } else if (row.phase == Phase::Rollback) {
                // A failure after the last op: every op is undone, and the watcher is armed as
                // the undoing starts.
                auto result = apply([&](const CrashPoint& point) -> Result<bool> {
                    if (!point.is<CrashPoint::BeforeJunctions>()) return false;
                    watch();
                    return fail(CoreError::Io{std::make_error_code(std::errc::io_error)});
                });
                outcome = describe(result);
            } else {
                auto stopped = apply([](const CrashPoint& point) -> Result<bool> {
                    return point.is<CrashPoint::BeforeCommitMarker>();
                });
                ASSERT_FALSE(stopped);
                watch();
                outcome = describe(recover());
            }
        }
        ASSERT_TRUE(swap);
        const bool swapped = swap->swapped();
        const int calls_after_swap = swap->calls_after_swap();
        swap.reset();  // no swap after this
        ASSERT_TRUE(swapped) << "no file left the folder, or the swap failed";
        ASSERT_GT(calls_after_swap, 0) << "the swap came after the run's last call in the folder";
        fs::remove(folder);
        fs::rename(aside(), folder);

        EXPECT_EQ(tree_snapshot(outside()), outside_before) << outcome;
        if (outcome != "success") {
            EXPECT_NE(outcome.find("escapes root"), std::string::npos) << outcome;
        }
        // With the folder back, the next start finishes what the run left; the install is then
        // the release the run named: the new one after an apply it reported, else the old one.
        auto finished = recover();
        ASSERT_TRUE(finished) << describe(finished);
        EXPECT_EQ(install_side(root(), update), applied ? InstallSide::New : InstallSide::Old) << outcome;
    }
}

// The junctions of a client are made where its folder is, never where a link put there leads:
// the folder swapped after the mount has checked the path, as it starts on the junctions.
TEST_F(ApplyUnderGuard, AClientFolderSwappedAsItsJunctionsAreMadeIsNeverFollowed) {
    prepare();
    fs::remove(root() / "game/client/Data");
    fs::create_directories(outside());
    const auto outside_before = tree_snapshot(outside());
    bool mounting = false;
    bool swapped = false;
    Result<ActiveState> result = fail(CoreError::NoMirrors{});
    {
        auto guard = hold_launcher_folders(root());
        ASSERT_TRUE(guard) << describe(guard);
        platform::ScopedGuardedCallHook swap([&](const fs::path& call) {
            const auto rel = call.lexically_relative(root()).generic_string();
            if (!mounting || swapped || !rel.starts_with("game/client")) return;
            fs::rename(root() / "game/client", aside());
            create_folder_link(outside(), root() / "game/client");
            swapped = true;
        });
        result = apply([&](const CrashPoint& point) -> Result<bool> {
            mounting = point.is<CrashPoint::BeforeJunctions>();
            return false;
        });
    }
    ASSERT_TRUE(swapped) << "the mount made no call in the client's folder";
    ASSERT_FALSE(result);
    EXPECT_NE(describe(result).find("escapes root"), std::string::npos) << describe(result);
    EXPECT_EQ(tree_snapshot(outside()), outside_before);
    fs::remove(root() / "game/client");
    fs::rename(aside(), root() / "game/client");
    ASSERT_TRUE(recover());
    EXPECT_EQ(install_side(root(), update), InstallSide::Old);
}

}  // namespace
}  // namespace launcher_core
