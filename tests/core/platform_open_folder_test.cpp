// A folder held open and everything done inside it by name, and the tree removal built on it:
// a folder swapped for a link or junction after it was opened never sends a read, write or
// removal outside.
#include "platform/open_folder.hpp"

#include "fs/junction.hpp"
#include "platform/folder_guard.hpp"

#include "support/folder_chain.hpp"
#include "support/folder_swap.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iostream>
#include <iterator>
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

// A removal walks `max_depth` levels below the entry and no further: a folder past that stays
// with everything in it, and so do the folders on the way to it; all else goes, before and after
// that folder alike.
TEST_F(OpenFolderTest, RemoveTreeLeavesWhatLiesPastItsDepth) {
    // In memory: a disk takes long to remove deep folders one by one.
    const TempDir memory(launcher_test::memory_backed_temp_base());
    auto opened = OpenFolder::open_no_follow(memory.path());
    ASSERT_TRUE(opened) << opened.error().message();
    struct Row {
        std::size_t levels;     // of the chain below the entry
        std::size_t max_depth;
        bool entry_left;
    };
    for (const Row row : {Row{6, 3, true}, Row{3, 3, false}, Row{2, 1, true}, Row{70, 69, true}}) {
        SCOPED_TRACE(fmt::format("{} levels, {} walked", row.levels, row.max_depth));
        const fs::path entry = memory / "entry";
        launcher_test::plant_folder_chain(entry, row.levels);
        write_file(entry / "a-sibling/file.txt", "x");
        write_file(entry / "z-sibling/file.txt", "x");

        const std::error_code error = opened->remove_tree("entry", row.max_depth);

        if (!row.entry_left) {
            EXPECT_FALSE(error) << error.message();
            EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
            continue;
        }
        EXPECT_TRUE(error);
        EXPECT_FALSE(fs::exists(entry / "a-sibling"));
        EXPECT_FALSE(fs::exists(entry / "z-sibling"));
        EXPECT_EQ(launcher_test::remove_folder_chain(entry),
                  (launcher_test::FolderChainLeft{row.levels, row.max_depth + 1, row.levels - row.max_depth}));
    }
}

// However deep a tree, its removal holds a few of its folders open at once: the deepest tree
// the launcher makes (a transaction's staging folder, 1024 levels: "files", then a mount folder
// and a file path of 1024 bytes each) goes whole on what a process has left; a level deeper, the
// folder past it stays.
TEST_F(OpenFolderTest, RemoveTreeQuietlyTakesTheDeepestStagingTreeWithFewHandles) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::DeepFolderWalks);
    const auto no_budget = launcher_test::missing(launcher_test::Need::DescriptorLimit);
    if (no_budget) std::cout << "run without a lowered handle limit: " << *no_budget << "\n";
    const TempDir memory(launcher_test::memory_backed_temp_base());
    for (const std::size_t levels : {std::size_t{1024}, std::size_t{1025}}) {
        SCOPED_TRACE(levels);
        const fs::path txn = memory / "staging" / fmt::format("txn-{}", levels);
        fs::create_directories(txn.parent_path());
        launcher_test::plant_folder_chain(txn, levels);
        const auto remove = [&] { remove_tree_quietly(txn); };
        if (no_budget) {
            remove();
        } else {
            // What the removal holds at most, 1024 levels deep, and a few for the listings.
            launcher_test::with_descriptor_budget(kFoldersHeldByRemoval + 1024 / kFoldersHeldByRemoval + 4, remove);
        }
        if (levels == 1024) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(txn)));
        } else {
            EXPECT_EQ(launcher_test::remove_folder_chain(txn), (launcher_test::FolderChainLeft{1025, 1025, 1}));
        }
    }
}

// Deep down, the removal lets go of the folders far above it and opens them again by their names
// on its way back: one swapped meanwhile for a link to a folder elsewhere (here with a chain of
// the same names) is not followed, and what the removal had let go of stays in the folder moved
// away.
TEST_F(OpenFolderTest, RemoveTreeQuietlyNeverFollowsALinkPutInPlaceOfAFolderItLetGo) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    const fs::path entry = folder / "entry";
    launcher_test::plant_folder_chain(entry, kFoldersHeldByRemoval + 6);
    launcher_test::plant_folder_chain(outside / "d", 3);
    const auto before = tree_snapshot(outside);
    const auto depth_of = [](const fs::path& path) { return std::distance(path.begin(), path.end()); };
    bool swapped = false;
    {
        // Held only so that the guarded-call seam shows the removal's calls.
        auto guard = FolderGuard::hold(folder);
        ASSERT_TRUE(guard) << guard.error().message();
        ScopedGuardedCallHook swap_once_deep([&](const fs::path& path) {
            if (swapped || depth_of(path) < depth_of(entry) + 70) return;
            swapped = launcher_test::swap_for_link(entry / "d", tmp / "moved", outside);
        });
        remove_tree_quietly(entry);
    }
    ASSERT_TRUE(swapped);
    EXPECT_EQ(tree_snapshot(outside), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
    // The folders 2 to 7 levels below the entry: the 7th was emptied through its handle, but the
    // folder above it was not reached again.
    EXPECT_EQ(launcher_test::remove_folder_chain(tmp / "moved").levels, 6u);
}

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
