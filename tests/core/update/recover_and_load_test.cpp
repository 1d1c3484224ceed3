// The one call that recovers under the lock and then reads the installed state.
#include "update/recover_and_load.hpp"

#include "support/system.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "update/layout.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace launcher_core;

// Each case builds a fresh root, prepares it, takes the root's lock and calls
// recover_and_load_installed, then checks the outcome and whether the journal file is still there.
TEST(RecoverAndLoadInstalled, RecoversUnderTheLockOnlyThenReadsWhatIsThereWhenAsked) {
    // with_lock chooses between passing the held lock and nullptr; load asks for the installed
    // state to be read; fails, installed and journal_stays are the expected outcomes.
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> prepare;
        bool with_lock;
        bool load;
        bool fails;
        bool installed;
        bool journal_stays;
    };
    const auto installed = [](const fs::path& root) {
        const auto pair = launcher_test::small_update();
        launcher_test::install_release(root, pair.old_release, pair.old_trust);
    };
    // An installed release plus a journal that cannot be parsed: with the lock, recovery stops on
    // it; without the lock it is left alone.
    const auto broken_journal = [&](const fs::path& root) {
        installed(root);
        launcher_test::write_file(transaction_journal_path(root), "{ not json");
    };
    const Case cases[] = {
        {"nothing installed", [](const fs::path&) {}, true, true, false, false, false},
        {"installed", installed, true, true, false, true, false},
        {"installed, not asked to read", installed, true, false, false, false, false},
        {"an unreadable state counts as nothing installed",
         [](const fs::path& root) { launcher_test::write_file(active_state_path(root), "{ not json"); }, true, true,
         false, false, false},
        {"recovery fails: nothing is read", broken_journal, true, true, true, false, true},
        {"without the lock nothing is recovered", broken_journal, false, true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launcher_test::TempDir temp;
        const fs::path root = temp / "install";
        fs::create_directories(root);
        c.prepare(root);
        // The lock is taken in every case, so the only difference between the last two cases is
        // whether the pointer is handed over.
        auto lock = InstanceLock::try_acquire(root);
        ASSERT_TRUE(lock);
        auto result = recover_and_load_installed(c.with_lock ? &*lock : nullptr, root, c.load);
        // The outer result reports failure. Its error text is printed only when the call failed,
        // so an unexpected failure shows why.
        ASSERT_EQ(!result, c.fails) << (result ? "" : core_error_to_string(result.error()));
        if (result) {
            // The inner value is present only when an installed state was actually read. With load
            // false it stays empty even though a release is installed.
            EXPECT_EQ(result->has_value(), c.installed);
        }
        // The journal remains only where recovery failed or was skipped.
        EXPECT_EQ(fs::exists(transaction_journal_path(root)), c.journal_stays);
    }
}

TEST(RecoverAndLoadInstalled, ALinkAtALauncherFolderEndsRecoveryBeforeAnythingIsReadOrWritten) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    for (const std::string_view folder : kLauncherFolders) {
        SCOPED_TRACE(folder);
        launcher_test::TempDir temp;
        const fs::path root = temp / "install";
        const fs::path outside = temp / "outside";
        // What a pending transaction leaves, planted where the link leads.
        launcher_test::write_file(outside / "transaction.json", "{ not json");
        // A leftover transaction folder with a file in it, so that any recovery through the link
        // would have something to delete or move.
        launcher_test::write_file(outside / "txn-1" / "files" / "game.bin", "planted");
        // Some launcher folders are nested, so their parent must exist before the link can be
        // made.
        fs::create_directories((root / folder).parent_path());
        launcher_test::create_folder_link(outside, root / folder);
        // The lock of a root beside it: taking this root's own would follow the link at `state`.
        fs::create_directories(temp / "other");
        auto lock = InstanceLock::try_acquire(temp / "other");
        ASSERT_TRUE(lock);
        // Every path under the link's target, mapped to its content (empty for folders), so that
        // any file added, removed or rewritten shows up as a difference.
        std::map<std::string, std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(outside)) {
            before[entry.path().generic_string()] = entry.is_regular_file() ? launcher_test::read_file(entry.path()) : "";
        }

        // load is true, so a read would follow if recovery let it through.
        auto result = recover_and_load_installed(&*lock, root, true);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is<CoreError::PathEscapesRoot>()) << core_error_to_string(result.error());
        std::map<std::string, std::string> after;
        for (const auto& entry : fs::recursive_directory_iterator(outside)) {
            after[entry.path().generic_string()] = entry.is_regular_file() ? launcher_test::read_file(entry.path()) : "";
        }
        EXPECT_EQ(after, before);
    }
}

}  // namespace
