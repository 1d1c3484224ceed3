// The whole cache repair over the installed components: which folders are visited, once each,
// in order, and how the first error ends it.
#include "cache_repair/cache_repair.hpp"

#include "platform/folder_guard.hpp"
#include "platform/test_hooks.hpp"
#include "support/cache_fixtures.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace launcher_core {
namespace {

using launcher_test::read_file;
using launcher_test::TempDir;
using launcher_test::write_file;
using namespace launcher_test::cache_fixtures;

// A component with only a mount folder and no launch section, which the tests use as a data
// component.
ComponentSpec data_component(std::string mount_dir) {
    ComponentSpec spec;
    spec.mount_dir = std::move(mount_dir);
    return spec;
}

// A component whose launch section runs game.exe. `data` names the component whose mount folder it
// uses for data, or is nullopt for none.
ComponentSpec client_component(std::string mount_dir, std::optional<std::string> data) {
    ComponentSpec spec;
    spec.mount_dir = std::move(mount_dir);
    spec.launch = LaunchSpec{};
    spec.launch->exe = "game.exe";
    spec.launch->data_mount_component = std::move(data);
    return spec;
}

// An ActiveState whose manifest lists exactly these components, keyed by name.
ActiveState installed(std::map<std::string, ComponentSpec> components) {
    ActiveState active;
    active.manifest.components = std::move(components);
    return active;
}

// Writes a valid pack folder into `folder`, holding one indexed shard of the given name with pack
// type 6 and body "body".
void write_pack_folder(const std::filesystem::path& folder, std::string_view shard_name = "a.pak") {
    PackFolder::make({{std::string(shard_name), 6, "body"}}).write(folder);
}

TEST(CacheRepair, EachFolderOnceInTheOrderFirstMet) {
    TempDir root;
    write_pack_folder(root / "data");
    // stray.pak is not in the folder's index, so the repair is expected to delete it.
    write_file(root / "data" / "Packs" / "stray.pak", "x");
    // Seeds the verified list with a.pak, so that the written-paths list below has a line to drop.
    write_file(root / "data" / "Index" / "pack-verified.tsv", "a.pak\n");
    write_file(root / "client" / "ShaderCache" / "warmup.list", "bad\n");
    write_file(root / "client" / "SdfFontCache" / "x.tmp", "partial");
    write_file(root / "client" / "SdfFontCache" / "g.sdfc", GlyphFile{}.encode());
    // client and client-alias share one mount folder and one data pointer, so both lead to the
    // same two folders.
    const auto active = installed({{"client", client_component("client", "data-axp")},
                                   {"data-axp", data_component("data")},
                                   {"client-alias", client_component("client", "data-axp")}});
    // The list repeats data-axp, names an unknown component and reaches the client folder twice.
    // The counts of 1 below show that each folder is visited once and that unknown names are
    // passed over.
    const std::vector<std::string> components = {"data-axp", "unknown", "client", "client-alias", "data-axp"};
    // "data\\Packs\\A.PAK" still matches the lowercase shard a.pak, so written paths are matched
    // whatever their case or separator.
    const std::vector<std::string> written = {"data\\Packs\\A.PAK", "client/game.exe"};
    auto report = repair_player_caches(root.path(), active, components, written);
    ASSERT_TRUE(report) << core_error_to_string(report.error());
    EXPECT_EQ(report->pack_indexes_verified, 1u);
    EXPECT_EQ(report->pack_shards_verified, 1u);
    EXPECT_EQ(report->packs_removed, std::vector{root / "data" / "Packs" / "stray.pak"});
    EXPECT_EQ(report->pack_list_lines_dropped, 1u);  // a.pak was rewritten by this run
    EXPECT_EQ(read_file(root / "data" / "Index" / "pack-verified.tsv"), "");
    EXPECT_EQ(report->shader_checked, 1u);
    EXPECT_EQ(report->shader_removed, std::vector{root / "client" / "ShaderCache" / "warmup.list"});
    // The encoded default glyph file is checked and kept, while the partial x.tmp is removed.
    EXPECT_EQ(report->glyph_checked, 1u);
    EXPECT_EQ(report->glyph_removed, std::vector{root / "client" / "SdfFontCache" / "x.tmp"});
}

TEST(CacheRepair, DataComponentWithoutPointerIsSkippedWithItsSkin3D) {
    TempDir root;
    PackFolder skin = PackFolder::make({{"s.pak", 6, "skin"}});
    skin.write(root / "data" / "Skin3D");
    write_file(root / "data" / "Skin3D" / "Packs" / "s.pak", "corrupt");
    const auto active = installed({{"data-axp", data_component("data")}});
    // A data component named on its own has no client pointing at it, so nothing in its folder is
    // verified and the corrupt Skin3D shard goes unnoticed.
    auto report = repair_player_caches(root.path(), active, std::vector<std::string>{"data-axp"}, {});
    ASSERT_TRUE(report) << core_error_to_string(report.error());
    EXPECT_EQ(report->pack_indexes_verified, 0u);

    // Through a client, the same folder is always handed over, so its Skin3D is checked.
    const auto with_client =
        installed({{"data-axp", data_component("data")}, {"client", client_component("client", "data-axp")}});
    // Naming only the client reaches `data` through data_mount_component. The overwritten s.pak
    // then ends the repair with an error that names the shard's full path.
    report = repair_player_caches(root.path(), with_client, std::vector<std::string>{"client"}, {});
    ASSERT_FALSE(report);
    EXPECT_NE(core_error_to_string(report.error()).find("ZPAK shard '" + (root / "data" / "Skin3D" / "Packs" / "s.pak").string()),
              std::string::npos);
}

TEST(CacheRepair, TheFirstErrorEndsTheRepairAndEarlierFoldersKeepTheirChanges) {
    TempDir root;
    write_pack_folder(root / "one");
    write_file(root / "one" / "Packs" / "stray.pak", "x");
    write_pack_folder(root / "two");
    write_file(root / "two" / "Packs" / "stray.pak", "x");
    // Overwriting the indexed a.pak in `two` makes that folder's shard verification fail.
    write_file(root / "two" / "Packs" / "a.pak", "corrupt");
    write_file(root / "client" / "ShaderCache" / "warmup.list", "bad\n");
    const auto active = installed({{"one", data_component("one")},
                                   {"two", data_component("two")},
                                   {"client", client_component("client", std::nullopt)}});
    // Folders are visited in the listed order: `one` is finished first, then `two` fails.
    auto report = repair_player_caches(root.path(), active, std::vector<std::string>{"one", "two", "client"}, {});
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().is<CoreError::InvalidManifest>());
    // The stray file in `one` was already deleted and stays deleted. The stray file in `two`
    // survives, so that folder's deletions wait on its shards passing. The client's bad warmup
    // list is never reached.
    EXPECT_FALSE(std::filesystem::exists(root / "one" / "Packs" / "stray.pak"));
    EXPECT_TRUE(std::filesystem::exists(root / "two" / "Packs" / "stray.pak"));
    EXPECT_TRUE(std::filesystem::exists(root / "client" / "ShaderCache" / "warmup.list"));
}

TEST(CacheRepair, AMountFolderOutsideTheRootIsRefused) {
    TempDir root;
    // "../x" leaves the install root and is rejected as InvalidPath.
    const auto active = installed({{"client", client_component("../x", std::nullopt)}});
    auto report = repair_player_caches(root.path(), active, std::vector<std::string>{"client"}, {});
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().is<CoreError::InvalidPath>()) << core_error_to_string(report.error());
}

TEST(CacheRepair, AMountFolderThatIsALinkIsRefused) {
    // The test is skipped where it cannot create a folder junction.
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    TempDir root;
    std::filesystem::create_directories(root / "outside" / "Index");
    // By name, `linked` is inside the root, but it resolves to `outside`, so the error is
    // PathEscapesRoot rather than InvalidPath.
    launcher_test::create_folder_link(root / "outside", root / "linked");
    const auto active = installed({{"client", client_component("linked", std::nullopt)}});
    auto report = repair_player_caches(root.path(), active, std::vector<std::string>{"client"}, {});
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().is<CoreError::PathEscapesRoot>()) << core_error_to_string(report.error());
}

// The repair deletes in the install root's folders, which a co-user may swap for a link between
// the listing and a deletion: the deletion is then refused, and nothing where the link leads goes.
TEST(CacheRepair, AFolderSwappedForALinkBeforeADeletionIsNeverFollowed) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    TempDir temp;
    const auto root = temp / "install";
    write_pack_folder(root / "data");
    write_file(root / "data" / "Packs" / "stray.pak", "x");
    write_file(temp / "outside" / "stray.pak", "the co-user's own file");
    const auto active = installed({{"data-axp", data_component("data")}});
    // Holds the install root for the whole run, and the test stops if it cannot be held.
    auto guard = platform::FolderGuard::hold(root);
    ASSERT_TRUE(guard);
    bool swapped = false;
    // The hook runs before each removal. On its first call it moves the real Packs folder aside
    // and puts a link to `outside` in its place. It then returns no error, so the removal goes
    // ahead on the swapped path.
    cache_files::ScopedRemoveHook swap([&](const std::filesystem::path&) {
        if (!swapped) {
            std::filesystem::rename(root / "data" / "Packs", temp / "aside");
            launcher_test::create_folder_link(temp / "outside", root / "data" / "Packs");
            swapped = true;
        }
        return std::error_code();
    });
    auto report = repair_player_caches(root, active, std::vector<std::string>{"data-axp"}, {});
    // The swap must have taken place, or the checks below would prove nothing.
    ASSERT_TRUE(swapped);
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().is<CoreError::PathEscapesRoot>()) << core_error_to_string(report.error());
    // The co-user's file keeps its content, so the removal did not follow the link.
    EXPECT_EQ(read_file(temp / "outside" / "stray.pak"), "the co-user's own file");
}

}  // namespace
}  // namespace launcher_core
