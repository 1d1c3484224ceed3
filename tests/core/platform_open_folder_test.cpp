// A folder held open and everything done inside it by name, and the tree removal built on it:
// a folder swapped for a link or junction after it was opened never sends a read, write or
// removal outside.
#include "platform/open_folder.hpp"

#include "fs/junction.hpp"
#include "platform/folder_guard.hpp"

#include "support/folder_swap.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace launcher_core::platform {
namespace {

namespace fs = std::filesystem;
using launcher_test::read_file;
using launcher_test::TempDir;
using launcher_test::tree_snapshot;
using launcher_test::write_file;

std::vector<std::string> names_of(const std::vector<FolderListEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

class OpenFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(outside / "precious.txt", "keep me");
        write_file(outside / "sub/deep.txt", "keep me too");
    }

    TempDir tmp;
    fs::path outside = tmp / "outside";
    fs::path folder = tmp / "folder";
};

TEST_F(OpenFolderTest, ListsItsEntriesThemselves) {
    write_file(folder / "file.txt", "12345");
    fs::create_directories(folder / "sub");
    auto opened = OpenFolder::open_no_follow(folder);
    ASSERT_TRUE(opened) << opened.error().message();
    auto entries = opened->entries();
    ASSERT_TRUE(entries) << entries.error().message();
    EXPECT_EQ(names_of(*entries), (std::vector<std::string>{"file.txt", "sub"}));
    for (const auto& entry : *entries) {
        EXPECT_FALSE(entry.info.is_link) << entry.name;
        EXPECT_EQ(entry.info.is_directory, entry.name == "sub");
        EXPECT_GT(entry.info.last_write_time, 0U) << entry.name;
        if (entry.name == "file.txt") {
            EXPECT_EQ(entry.info.size, 5U);
        }
    }
    if (launcher_test::missing(launcher_test::Need::JunctionCreation)) return;
    launcher_test::create_folder_link(outside, folder / "link");
    entries = opened->entries();
    ASSERT_TRUE(entries);
    const auto link = std::find_if(entries->begin(), entries->end(), [](const auto& e) { return e.name == "link"; });
    ASSERT_NE(link, entries->end());
    EXPECT_TRUE(link->info.is_link);
    EXPECT_FALSE(link->info.is_directory);
}

TEST_F(OpenFolderTest, CreatesASubFolderOrOpensTheOneThereButNoLinkOrFile) {
    auto opened = OpenFolder::open_no_follow(tmp.path());
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->create_folder("folder"));
    EXPECT_TRUE(fs::is_directory(folder));
    write_file(folder / "kept.txt", "kept");
    ASSERT_TRUE(opened->create_folder("folder"));
    EXPECT_EQ(read_file(folder / "kept.txt"), "kept");

    write_file(tmp / "file", "");
    const auto file = opened->create_folder("file");
    ASSERT_FALSE(file);
    EXPECT_FALSE(is_link_refusal(file.error())) << file.error().message();
    if (launcher_test::missing(launcher_test::Need::JunctionCreation)) return;
    launcher_test::create_folder_link(outside, tmp / "link");
    const auto link = opened->create_folder("link");
    ASSERT_FALSE(link);
    EXPECT_TRUE(is_link_refusal(link.error())) << link.error().message();
}

// The write lands in the folder that was opened, wherever it has gone since, and replaces a link
// at the name rather than writing through it.
TEST_F(OpenFolderTest, WritesAFileAtomicallyInTheOpenedFolderOnly) {
    fs::create_directories(folder);
    auto opened = OpenFolder::open_no_follow(folder);
    ASSERT_TRUE(opened);
    ASSERT_FALSE(opened->write_file_atomic("marker", "first"));
    ASSERT_FALSE(opened->write_file_atomic("marker", "second"));
    EXPECT_EQ(tree_snapshot(folder), (std::map<std::string, std::string>{{"marker", "second"}}));

    if (launcher_test::missing(launcher_test::Need::SymbolicLinks)) return;
    fs::create_symlink(outside / "precious.txt", folder / "linked");
    ASSERT_FALSE(opened->write_file_atomic("linked", "mine"));
    EXPECT_EQ(read_file(folder / "linked"), "mine");
    EXPECT_FALSE(fs::is_symlink(folder / "linked"));

    // The folder swapped for a link to another whose entry has the same name.
    const auto before = tree_snapshot(outside);
    fs::rename(folder, tmp / "moved");
    launcher_test::create_folder_link(outside, folder);
    ASSERT_FALSE(opened->write_file_atomic("precious.txt", "written"));
    EXPECT_EQ(read_file(tmp / "moved/precious.txt"), "written");
    EXPECT_EQ(tree_snapshot(outside), before);
}

// --- tree removal ------------------------------------------------------------------------

struct RemovalCase {
    const char* name;
    std::function<void(const fs::path& entry, const fs::path& outside)> make;
    bool needs_links;
};

class RemoveTree : public OpenFolderTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(RemoveTree, RemovesTheEntryAndNothingALinkLeadsTo) {
    if (GetParam().needs_links) ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    const fs::path entry = folder / "entry";
    fs::create_directories(folder);
    write_file(folder / "sibling.txt", "stays");
    GetParam().make(entry, outside);
    const auto before = tree_snapshot(outside);

    remove_tree_quietly(entry);

    EXPECT_EQ(tree_snapshot(folder), (std::map<std::string, std::string>{{"sibling.txt", "stays"}}));
    EXPECT_EQ(tree_snapshot(outside), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RemoveTree,
    ::testing::Values(
        RemovalCase{"plain_file", [](const fs::path& e, const fs::path&) { write_file(e, "x"); }, false},
        RemovalCase{"empty_folder", [](const fs::path& e, const fs::path&) { fs::create_directories(e); }, false},
        RemovalCase{"nested_folders", [](const fs::path& e, const fs::path&) {
                        write_file(e / "a/b/c/file.bin", "x");
                        write_file(e / "a/top.txt", "y");
                        fs::create_directories(e / "empty/empty");
                    }, false},
        RemovalCase{"links_inside", [](const fs::path& e, const fs::path& out) {
                        write_file(e / "own.txt", "x");
                        fs::create_directories(e / "sub");
                        launcher_test::create_folder_link(out, e / "folder-link");
                        fs::create_symlink(out / "precious.txt", e / "sub/file-link");
                        fs::create_symlink(out / "gone", e / "sub/dangling");
                    }, true},
        RemovalCase{"link_at_the_entry", [](const fs::path& e, const fs::path& out) {
                        launcher_test::create_folder_link(out, e);
                    }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A parent that is a link is no folder of ours to remove from.
TEST_F(OpenFolderTest, RemoveTreeQuietlyThroughALinkedParentRemovesNothing) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    fs::create_directories(folder);
    launcher_test::create_folder_link(outside, folder / "linked");
    const auto before = tree_snapshot(outside);
    remove_tree_quietly(folder / "linked" / "sub");
    EXPECT_EQ(tree_snapshot(outside), before);
}

// A watcher that reacts to the first file leaving a folder swaps that folder for a link to one
// elsewhere with files of the same names: what is left of the removal stays in the real folder.
TEST_F(OpenFolderTest, RemoveTreeQuietlyIgnoresAFolderSwappedWhileItIsEmptied) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    if (auto missing = launcher_test::DeletionWatcher::missing()) GTEST_SKIP() << *missing;
    const fs::path elsewhere = tmp / "elsewhere";
    for (int i = 0; i < 10; ++i) {
        const auto name = fmt::format("f{:02}.txt", i);
        write_file(folder / "sub" / name, "ours");
        write_file(elsewhere / name, "not ours");
    }
    const auto before = tree_snapshot(elsewhere);
    {
        // Held only so that the guarded-call seam sees each removal, where the removal waits for
        // the watcher. The removal goes by the folders it holds open, where the guard looks at
        // nothing; a removal by path would meet the guard's refusal and leave its file behind,
        // which the check of the real folder sees.
        auto guard = FolderGuard::hold(folder);
        ASSERT_TRUE(guard) << guard.error().message();
        launcher_test::SwapWhenAnEntryLeaves swap(folder / "sub", tmp / "moved", elsewhere);
        remove_tree_quietly(folder);
        ASSERT_TRUE(swap.swapped());
        ASSERT_GT(swap.calls_after_swap(), 0) << "the swap came after the removal";
    }
    EXPECT_EQ(tree_snapshot(elsewhere), before);
    EXPECT_TRUE(fs::is_empty(tmp / "moved"));
}

}  // namespace
}  // namespace launcher_core::platform
