// The launcher's folders held for a run: a folder swapped for a link or junction after the
// guard was taken never sends a write, move or deletion out of the root.
#include "platform/folder_guard.hpp"

#include "platform/fs.hpp"
#include "platform/output_file.hpp"
#include "platform/test_hooks.hpp"

#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace launcher_core::platform {
namespace {

namespace fs = std::filesystem;
using launcher_test::read_file;
using launcher_test::TempDir;
using launcher_test::write_file;

template <typename T>
std::error_code error_of(const std::expected<T, std::error_code>& result) {
    return result ? std::error_code() : result.error();
}

constexpr std::array<std::string_view, 2> kTop = {"state", "staging"};

// Every entry below `folder` with a file's content, so that a created, changed or removed entry
// shows.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto rel = fs::relative(entry.path(), folder).generic_string();
        out[rel] = entry.is_regular_file() ? read_file(entry.path()) : std::string("<folder>");
    }
    return out;
}

class FolderGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
        for (const char* folder : {"staging/chunks", "staging/txn-1/files/sub", "state/backup/txn-1/empty"}) {
            fs::create_directories(root() / folder);
        }
        write_file(root() / "staging/chunks/old.chk", "old chunk");
        write_file(root() / "staging/chunks/x.part", "chunk");
        write_file(root() / "staging/journal.jsonl", "{}\n");
        write_file(root() / "staging/txn-1/files/game.bin", "staged");
        write_file(root() / "state/transaction.json", "{}");
        write_file(root() / "state/active.json", "{}");
    }

    fs::path root() const { return temp / "install"; }

    // Moves `folder` aside and puts a link to a copy of it outside the root in its place; false
    // when the system refuses to move the folder (held for the run).
    bool swap_for_link(const std::string& folder) {
        std::error_code error;
        fs::rename(root() / folder, temp / "aside", error);
        if (error) return false;
        fs::copy(temp / "aside", outside(), fs::copy_options::recursive);
        launcher_test::create_folder_link(outside(), root() / folder);
        return true;
    }

    fs::path outside() const { return temp / "outside"; }

    TempDir temp;
};

TEST_F(FolderGuardTest, AFolderSwappedForALinkDuringARunIsNeverFollowed) {
    struct Row {
        const char* swapped;  // the folder swapped for a link just before the call
        const char* call;
        std::function<std::error_code(const fs::path& root)> run;
    };
    const std::vector<Row> rows = {
        {"staging", "new chunk part",
         [](const fs::path& r) { return error_of(NewFile::create(r / "staging/chunks/y.part")); }},
        {"staging/chunks", "chunk part appended",
         [](const fs::path& r) {
             return error_of(OutputFile::open(r / "staging/chunks/x.part", OutputFile::Mode::Append));
         }},
        {"staging", "journal line",
         [](const fs::path& r) {
             return error_of(OutputFile::open(r / "staging/journal.jsonl", OutputFile::Mode::Truncate));
         }},
        {"staging/chunks", "chunk moved into the store",
         [](const fs::path& r) {
             return replace_file(r / "staging/chunks/x.part", r / "staging/chunks/x.chk", MoveDurability::CacheOnly);
         }},
        {"staging/txn-1", "assembled file",
         [](const fs::path& r) { return error_of(NewFile::create_or_truncate(r / "staging/txn-1/files/game.bin")); }},
        {"staging/txn-1/files", "assembly folder",
         [](const fs::path& r) { return create_folders(r / "staging/txn-1/files/sub/deeper"); }},
        {"state/backup", "backup folder",
         [](const fs::path& r) { return create_folders_durably(r / "state/backup/txn-1/game/bin"); }},
        {"state", "state file moved in",
         [](const fs::path& r) {
             write_file(r / "game.tmp", "new state");
             return replace_file(r / "game.tmp", r / "state/active.json");
         }},
        {"state", "journal removed", [](const fs::path& r) { return remove_file(r / "state/transaction.json"); }},
        {"state/backup", "backup folder removed",
         [](const fs::path& r) { return remove_empty_folder(r / "state/backup/txn-1/empty"); }},
        {"staging/chunks", "chunk store emptied",
         [](const fs::path& r) {
             auto folder = FileFolder::open(r / "staging/chunks");
             if (!folder) return folder.error();
             return folder->remove_file("old.chk");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.swapped) + ": " + row.call);
        fs::remove_all(root());
        fs::remove_all(temp / "aside");
        fs::remove_all(outside());
        SetUp();
        auto guard = FolderGuard::hold(root(), kTop);
        ASSERT_TRUE(guard) << guard.error().message();

        bool swapped = false;
        std::map<std::string, std::string> before;
        std::error_code result;
        {
            ScopedGuardedCallHook hook([&](const fs::path&) {
                if (swapped || fs::exists(temp / "aside")) return;
                swapped = swap_for_link(row.swapped);
                if (swapped) before = snapshot(outside());
            });
            result = row.run(root());
        }
#ifdef _WIN32
        // Held without delete sharing, the folder cannot be moved away: the call goes on as usual.
        EXPECT_FALSE(swapped);
        EXPECT_FALSE(result) << result.message();
#else
        ASSERT_TRUE(swapped);
        EXPECT_TRUE(is_folder_link_error(result)) << result.message();
        EXPECT_EQ(snapshot(outside()), before);
#endif
    }
}

TEST_F(FolderGuardTest, ALinkPlantedAsTheFileItselfIsRefused) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    write_file(temp / "victim", "keep");
    fs::remove(root() / "staging/txn-1/files/game.bin");
    fs::create_symlink(temp / "victim", root() / "staging/txn-1/files/game.bin");
    auto guard = FolderGuard::hold(root(), kTop);
    ASSERT_TRUE(guard);

    auto truncated = NewFile::create_or_truncate(root() / "staging/txn-1/files/game.bin");
    ASSERT_FALSE(truncated);
    EXPECT_TRUE(is_folder_link_error(truncated.error())) << truncated.error().message();
    auto appended = OutputFile::open(root() / "staging/txn-1/files/game.bin", OutputFile::Mode::Truncate);
    ASSERT_FALSE(appended);
    EXPECT_TRUE(is_folder_link_error(appended.error())) << appended.error().message();
    EXPECT_EQ(read_file(temp / "victim"), "keep");
}

TEST_F(FolderGuardTest, OutsideTheHeldFoldersAndAfterTheGuardLinksAreFollowedAsBefore) {
    fs::create_directories(temp / "elsewhere");
    launcher_test::create_folder_link(temp / "elsewhere", root() / "game");
    {
        auto guard = FolderGuard::hold(root(), kTop);
        ASSERT_TRUE(guard);
        // A game folder is no launcher folder: its links are the release's business.
        auto file = NewFile::create(root() / "game/a.bin");
        ASSERT_TRUE(file) << file.error().message();
    }
    EXPECT_TRUE(fs::exists(temp / "elsewhere/a.bin"));

    fs::rename(root() / "staging", temp / "aside");
    launcher_test::create_folder_link(temp / "elsewhere", root() / "staging");
    auto file = NewFile::create(root() / "staging/b.bin");
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_TRUE(fs::exists(temp / "elsewhere/b.bin"));
}

TEST_F(FolderGuardTest, TheRunsOwnRemovalOfAHeldFolderSucceeds) {
    auto guard = FolderGuard::hold(root(), kTop);
    ASSERT_TRUE(guard);
    ASSERT_FALSE(create_folders_durably(root() / "state/backup/txn-2/game"));
    ASSERT_FALSE(error_of(NewFile::create(root() / "state/backup/txn-2/game/a.bin")));
    EXPECT_FALSE(remove_file(root() / "state/backup/txn-2/game/a.bin"));
    EXPECT_FALSE(remove_empty_folder(root() / "state/backup/txn-2/game"));
    EXPECT_FALSE(remove_empty_folder(root() / "state/backup/txn-2"));
    EXPECT_FALSE(fs::exists(root() / "state/backup/txn-2"));
}

}  // namespace
}  // namespace launcher_core::platform
