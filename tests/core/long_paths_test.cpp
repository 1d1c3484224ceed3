// An install root nested past the classic 260-character limit of Windows paths: the steps that
// list, judge or remove entries by path reach them through the platform layer, which gives such
// paths the form that has no limit. (Linux has no such limit: there the rows show the steps.)
#include "cache_repair/packs.hpp"
#include "fs/junction.hpp"
#include "launch/plan.hpp"
#include "platform/fs.hpp"
#include "update/apply_junctions.hpp"
#include "update/layout.hpp"
#include "update/pipeline.hpp"
#include "update/self_update.hpp"

#include "support/cache_fixtures.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using launcher_test::write_file;

std::string nested(int level) { return "a-folder-nested-deep-" + std::to_string(level); }

// A folder below `temp` whose path is longer than 300 characters: `nested(0)`, in it `nested(1)`, ...
fs::path deep_folder(const fs::path& temp) {
    fs::path deep = temp;
    // Adds one segment at a time until the path is longer than 300 characters, so the install root
    // below it passes 260 whatever the length of the temporary folder.
    for (int level = 0; deep.native().size() <= 300; ++level) deep /= nested(level);
    return deep;
}

TEST(LongPaths, TheStepsOnAnInstallRootPastTheClassicLimitWork) {
    struct Row {
        const char* step;
        bool needs_junctions;
        std::function<void(const fs::path& root)> check;
    };
    const std::vector<Row> rows = {
        {"stale transaction folders are removed", false,
         [](const fs::path& root) {
             write_file(staging_dir(root) / "txn-1-1" / "files" / "game.bin", "staged");
             fs::create_directories(state_dir(root) / "backup" / "txn-1-1");
             // Both the staged folder with its files and the backup folder named after the same
             // transaction are expected to be removed.
             remove_stale_transaction_folders(root);
             EXPECT_FALSE(fs::exists(staging_dir(root) / "txn-1-1"));
             EXPECT_FALSE(fs::exists(state_dir(root) / "backup" / "txn-1-1"));
         }},
        {"a stray pack goes once the pack folder verifies", false,
         [](const fs::path& root) {
             const fs::path folder = root / "game" / "data";
             using launcher_test::cache_fixtures::PackFolder;
             // The fixture's folder verifies as one pack index and two shards, as the counts below
             // expect; the extra stray.pak is named by no index.
             PackFolder::make({{"a.pak", 6, "first shard body"}, {"b.pak", 2, "second"}}).write(folder);
             write_file(folder / "Packs" / "stray.pak", "named by no index");
             const auto part = repair_packs_in_dir(folder, {});
             ASSERT_TRUE(part) << core_error_to_string(part.error());
             EXPECT_EQ(part->pack_indexes_verified, 1u);
             EXPECT_EQ(part->pack_shards_verified, 2u);
             EXPECT_EQ(part->packs_removed, std::vector<fs::path>{folder / "Packs" / "stray.pak"});
             EXPECT_FALSE(fs::exists(folder / "Packs" / "stray.pak"));
         }},
        {"the old launcher kept after a self-update is removed", false,
         [](const fs::path& root) {
             const fs::path exe = root / "zoka-launcher.exe";
             write_file(launcher_backup_path(exe), "the launcher before");
             // Called with no process to wait for and a zero time-out, it is expected to remove
             // the backup at once.
             EXPECT_TRUE(cleanup_launcher_backup(exe, std::nullopt, std::chrono::milliseconds(0)));
             EXPECT_FALSE(fs::exists(launcher_backup_path(exe)));
         }},
        {"the game's start looks at its files and scans its Data folder", false,
         [](const fs::path& root) {
             // A single-component state: the exe is at game/bin/client.exe, Data/one.txt must
             // exist, and .dll files are forbidden under Data.
             ActiveState active;
             active.installed_components = {"client"};
             ComponentSpec classic;
             classic.mount_dir = "game";
             classic.launch.emplace();
             classic.launch->exe = "bin/client.exe";
             classic.launch->required_markers = {"Data/one.txt"};
             classic.launch->forbidden_data_extensions = {".dll"};
             active.manifest.components = {{"client", classic}};
             write_file(root / "game" / "bin" / "client.exe", "exe");
             write_file(root / "game" / "Data" / "one.txt", "1");
             write_file(root / "game" / "Data" / "maps" / "map.bin", "m");
             const auto plan = build_launch_plan(root, active, LauncherSettings::defaults(), ClientKind::client);
             ASSERT_TRUE(plan) << core_error_to_string(plan.error());
             EXPECT_EQ(plan->exe, root / "game" / "bin" / "client.exe");
             // Planted two levels down in Data/maps, so the refusal shows that the scan walks into
             // subfolders on the long path.
             write_file(root / "game" / "Data" / "maps" / "hook.dll", "planted");
             const auto refused = build_launch_plan(root, active, LauncherSettings::defaults(), ClientKind::client);
             ASSERT_FALSE(refused);
             EXPECT_NE(core_error_to_string(refused.error()).find("forbidden file"), std::string::npos)
                 << core_error_to_string(refused.error());
         }},
        {"an empty folder gives way to a junction", true,
         [](const fs::path& root) {
             fs::create_directories(root / "game" / "client" / "Data");
             // The empty Data folder under game/client is replaced by a junction to game/data.
             const auto made = ensure_junction(root / "game" / "client" / "Data", root / "game" / "data");
             ASSERT_TRUE(made) << core_error_to_string(made.error());
             EXPECT_EQ(platform::entry_kind(root / "game" / "client" / "Data"), platform::EntryKind::ReparsePoint);
         }},
        {"a patch component's own Patch folder is what its junction names", true,
         [](const fs::path& root) {
             // Installs the small update's new release and mounts its components' junctions; the
             // patch file then appears through game/client/Patch.
             const auto release = launcher_test::small_update().new_release;
             launcher_test::install_release(root, release, launcher_test::make_trust_state(2));
             const auto mounted = mount_component_junctions(root, launcher_test::fake_active_state(release));
             ASSERT_TRUE(mounted) << core_error_to_string(mounted.error());
             EXPECT_TRUE(fs::exists(root / "game" / "client" / "Patch" / "p1.bin"));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.step);
        // Rows that create junctions are skipped where the system cannot make them.
        if (row.needs_junctions && launcher_test::missing(launcher_test::Need::JunctionCreation)) continue;
        const launcher_test::TempDir temp;
        // install sits one level below the deep folder, so the root is past 260 characters, which
        // the next assertion checks.
        const fs::path root = deep_folder(temp.path()) / "install";
        fs::create_directories(root);
        ASSERT_GT(root.native().size(), 260u);
        row.check(root);
        // Removed through the platform layer: the standard library's walk cannot list folders
        // this deep on Windows.
        remove_tree_quietly(temp / nested(0));
    }
}

}  // namespace
}  // namespace launcher_core
