// The apply transaction on a small three-component update: the whole road, the empty plan,
// transaction ids, the cross-version refusal, the installed components it records, the ops'
// edge cases and their rollback, junctions, and what a later start finishes.
#include "update/apply.hpp"

#include "fs/whole_file.hpp"
#include "lock.hpp"
#include "platform/fs.hpp"
#include "platform/test_hooks.hpp"
#include "support/install_checks.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "update/apply_finish.hpp"
#include "update/apply_junctions.hpp"
#include "update/apply_rollback.hpp"
#include "update/layout.hpp"
#include "update/recovery.hpp"
#include "update/verified_files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace launcher_test;

// A fixed id that keeps the id rules tested below: the "txn-" prefix, a length of 5 to 64, and
// only letters, digits, '-' and '_'.
constexpr std::string_view kTxn = "txn-1700000000000-42";

// Each test starts from release 1 installed with its junctions mounted, a plan from release 1 to
// release 2, and that plan staged under kTxn. A fatal failure in SetUp keeps the test body from
// running.
class ApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
        install_release(root(), update.old_release, update.old_trust);
        ASSERT_TRUE(mount_component_junctions(root(), fake_active_state(update.old_release)));
        plan = plan_update(root(), update.old_release, update.new_release);
        stage_plan(root(), std::string(kTxn), plan, update.new_release);
    }

    const fs::path& root() const { return dir.path(); }
    // Dereferenced without a check because kTxn meets the id rules, so both folder lookups are
    // expected to give a path.
    fs::path staging() const { return *txn_staging_dir(root(), kTxn); }
    fs::path backups() const { return *txn_backup_dir(root(), kTxn); }

    // Every call tells the apply that the old release is the active one, so the cross-version
    // component check runs unless a test passes another state.
    Result<ActiveState> apply(const CrashHook& hook = {}, const ProgressSink& sink = {}) {
        return apply_transaction(root(), kTxn, plan, update.new_trust, fake_active_state(update.old_release), sink, hook);
    }

    // recover_pending_transaction needs the held instance lock, and the lock is released only when
    // this returns, so a second recover can take it again.
    Result<bool> recover(const CrashHook& hook = {}) {
        auto lock = InstanceLock::try_acquire(root());
        EXPECT_TRUE(lock);
        return recover_pending_transaction(*lock, root(), hook);
    }

    TempDir dir;
    UpdatePair update = small_update();
    UpdatePlan plan;
};

// The chunk store and the download journal are created first so the test can check that the
// clean-up after commit removes them as well.
TEST_F(ApplyTest, MakesTheNewReleaseCurrentAndCleansUp) {
    fs::create_directories(chunk_store_dir(root()));
    write_file(chunk_store_dir(root()) / "x.chk", "chunk");
    write_file(download_journal_path(root()), "x\n");
    std::vector<UpdateProgress> reports;

    auto applied = apply({}, [&](const UpdateProgress& p) { reports.push_back(p); });

    ASSERT_TRUE(applied) << core_error_to_string(applied.error());
    EXPECT_EQ(*applied, fake_active_state(update.new_release));
    EXPECT_EQ(install_differences(root(), update.new_release, update.new_trust), "");
    expect_client_junctions(root());
    // The plan has five files to write and one to delete. Each op reports counted(Installing, i +
    // 1, 6), so the counts run 1 of 6 through 6 of 6.
    ASSERT_EQ(reports.size(), 6u);  // five writes, one deletion
    for (std::uint64_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i], UpdateProgress::counted(UpdatePhase::Installing, i + 1, 6));
    }
    for (const auto& gone : {staging(), backups(), chunk_store_dir(root()), download_journal_path(root())}) {
        EXPECT_FALSE(fs::exists(gone)) << gone;
    }
    // The cache vouches for every written file and forgets the deleted one.
    auto cache = load_verified_files(root());
    EXPECT_TRUE(cache.files.contains("game/client/lib/sub/new.dll"));
    // The cached hash for d1.pak must equal the hash the plan holds for its fourth write, which is
    // d1.pak in this plan's order.
    EXPECT_EQ(cache.files["game/data/pak/d1.pak"].blake3, plan.files_to_write[3].entry.blake3);
    EXPECT_FALSE(cache.files.contains("game/data/pak/gone.pak"));
}

// The clean-up after a commit, on an install folder of its own (no junctions needed).
class CleanUpAfterCommit : public ::testing::Test {
protected:
    // Clean-up tests need no release: dir is the install root, and outside is a folder that links
    // point to and that must survive.
    const fs::path& root() const { return dir.path(); }
    fs::path store() const { return chunk_store_dir(root()); }

    // Runs the clean-up and checks that every folder and journal it owns is gone.
    void clean_up() {
        // Staging, backup, download journal and transaction journal each get a file, so every path
        // the clean-up owns has something to remove.
        const fs::path staging_dir = *txn_staging_dir(root(), "txn-clean");
        const fs::path backup_dir = *txn_backup_dir(root(), "txn-clean");
        write_file(staging_dir / "files" / "a.bin", "a");
        write_file(backup_dir / "b.bin", "b");
        write_file(download_journal_path(root()), "x\n");
        write_file(transaction_journal_path(root()), "{}");

        cleanup_after_commit(root(), transaction_journal_path(root()), backup_dir, staging_dir);

        for (const auto& gone : {store(), staging_dir, backup_dir, download_journal_path(root()),
                                 transaction_journal_path(root())}) {
            // symlink_status checks the entry itself, so a link left behind counts as present even
            // when its target is gone.
            EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
        }
    }

    TempDir dir;
    TempDir outside;
};

// Enough files for the removal to run on several threads, and a sub-folder.
TEST_F(CleanUpAfterCommit, RemovesALargeChunkStore) {
    fs::create_directories(store() / "sub");
    // 3000 files plus a nested file, so the removal has to work through a sub-folder as well as a
    // large flat store.
    for (int i = 0; i < 3000; ++i) write_file(store() / (std::to_string(i) + ".chk"), "chunk");
    write_file(store() / "sub" / "x.part", "part");
    clean_up();
}

// A linked folder in the store, and one in a sub-folder left to the removal of the tree, go
// without what they lead to.
TEST_F(CleanUpAfterCommit, NeverFollowsALinkedFolder) {
    ZOKA_SKIP_WITHOUT(Need::JunctionCreation);
    write_file(outside.path() / "keep.txt", "keep");
    write_file(store() / "x.chk", "chunk");
    fs::create_directories(store() / "sub");
    create_folder_link(outside.path(), store() / "folder-link");
    // One link sits directly in the store and one is nested, where only a recursive removal of the
    // tree would reach it.
    create_folder_link(outside.path(), store() / "sub" / "folder-link");
    clean_up();
    // The outside file is unchanged only if neither removal followed a link into its target.
    EXPECT_EQ(read_file(outside.path() / "keep.txt"), "keep");
}

TEST_F(CleanUpAfterCommit, NeverFollowsALinkedFile) {
    ZOKA_SKIP_WITHOUT(Need::SymbolicLinks);
    write_file(outside.path() / "keep.txt", "keep");
    fs::create_directories(store());
    fs::create_symlink(outside.path() / "keep.txt", store() / "file-link");
    clean_up();
    EXPECT_EQ(read_file(outside.path() / "keep.txt"), "keep");
}

// Here the chunk store itself is a directory link to 600 files outside. The clean-up must remove
// the link and leave the first and last target files as they were.
TEST_F(ApplyTest, TheCleanUpRemovesAChunkStoreLinkWithoutEmptyingItsTarget) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    TempDir outside;
    for (int i = 0; i < 600; ++i) write_file(outside.path() / (std::to_string(i) + ".chk"), "chunk");
    const fs::path store = chunk_store_dir(root());
    fs::create_directories(store.parent_path());
    fs::create_directory_symlink(outside.path(), store);
    const fs::path staging_dir = *txn_staging_dir(root(), "txn-link");
    const fs::path backup_dir = *txn_backup_dir(root(), "txn-link");

    // Staging, backup and the transaction journal were never created here, so the clean-up also
    // meets paths that do not exist.
    cleanup_after_commit(root(), transaction_journal_path(root()), backup_dir, staging_dir);

    EXPECT_FALSE(fs::exists(fs::symlink_status(store)));
    EXPECT_EQ(read_file(outside.path() / "0.chk"), "chunk");
    EXPECT_EQ(read_file(outside.path() / "599.chk"), "chunk");
}

// A plan from the old release to itself has no ops. The Data junction is removed first, so the
// check also shows that the empty apply mounts junctions again and records the new trust state.
TEST_F(ApplyTest, AnEmptyPlanStillCommitsAndWritesBothStateFiles) {
    plan = plan_update(root(), update.old_release, update.old_release);
    ASSERT_TRUE(plan.files_to_write.empty() && plan.files_to_delete.empty());
    fs::remove_all(root() / "game/client/Data");
    int reports = 0;

    auto applied = apply_transaction(root(), kTxn, plan, update.new_trust, fake_active_state(update.old_release),
                                     [&](const UpdateProgress&) { ++reports; }, {});

    ASSERT_TRUE(applied);
    // With no ops there is nothing to count, so no progress is reported at all.
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(install_differences(root(), update.old_release, update.new_trust), "");
    expect_client_junctions(root());
}

TEST_F(ApplyTest, RefusesABadTransactionIdBeforeTouchingAnything) {
    // Length and prefix are one rule, checked before the characters. "txn-" has 4 characters and
    // fails it; "txn-" plus 61 letters has 65 and fails, while plus 60 letters gives 64 and
    // passes. "abc-12345" has a valid length but the wrong prefix. '.' and '/' break the character
    // rule.
    const std::string bytes_rule = "txn_id must start with 'txn-' and be 5..=64 characters";
    const std::string chars_rule = "txn_id may contain only ASCII letters, digits, '-' and '_'";
    struct Case {
        std::string id;
        std::string reason;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"txn-", bytes_rule},
        {"txn-" + std::string(61, 'a'), bytes_rule},
        {"abc-12345", bytes_rule},
        {"txn-a.b", chars_rule},
        {"txn-../x", chars_rule},
        {"txn-" + std::string(60, 'a'), ""},
        {"txn-x", ""},
    };
    // The accepted ids come last, so every refused one is compared against the untouched install.
    // Each uses an empty plan, so an accepted id needs no staged files.
    const auto before = snapshot_install(root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto applied = apply_transaction(root(), c.id, plan_update(root(), update.old_release, update.old_release),
                                         update.old_trust, fake_active_state(update.old_release), {}, {});
        if (c.reason.empty()) {
            EXPECT_TRUE(applied);
            continue;
        }
        ASSERT_FALSE(applied);
        // A refused id comes back as InvalidPath, with the id in path and the rule that failed in
        // reason, and no journal is written.
        const auto* invalid = applied.error().get_if<CoreError::InvalidPath>();
        ASSERT_NE(invalid, nullptr) << core_error_to_string(applied.error());
        EXPECT_EQ(invalid->path, c.id);
        EXPECT_EQ(invalid->reason, c.reason);
        EXPECT_FALSE(fs::exists(transaction_journal_path(root())));
        EXPECT_EQ(snapshot_install(root()), before);
    }
}

TEST_F(ApplyTest, RefusesACrossVersionPlanThatLeavesOutAnInstalledComponent) {
    // The plan leaves out "data" while the old release is active, so the apply refuses before any
    // journal is written and the install stays at release 1.
    plan.components = {"client", "patch"};
    auto refused = apply();
    ASSERT_FALSE(refused);
    EXPECT_EQ(core_error_to_string(refused.error()),
              "invalid manifest or format: refusing partial cross-version apply: installed component 'data' was omitted from plan");
    EXPECT_FALSE(fs::exists(transaction_journal_path(root())));
    EXPECT_EQ(install_differences(root(), update.old_release, update.old_trust), "");

    // The same release installed: nothing is checked.
    auto same = fake_active_state(update.new_release);
    // When the active state already is the new release, the same incomplete plan commits.
    EXPECT_TRUE(apply_transaction(root(), kTxn, plan, update.new_trust, same, {}, {}));
}

TEST_F(ApplyTest, AnInstalledComponentTheNewReleaseDropsNeedNotBeInThePlan) {
    // "retired" is installed but absent from the new release, so the plan need not carry it, and
    // it is dropped from the recorded list.
    auto installed = fake_active_state(update.old_release);
    installed.installed_components.push_back("retired");
    auto applied = apply_transaction(root(), kTxn, plan, update.new_trust, installed, {}, {});
    ASSERT_TRUE(applied) << core_error_to_string(applied.error());
    EXPECT_EQ(applied->installed_components, (std::vector<std::string>{"client", "data", "patch"}));
}

TEST_F(ApplyTest, RecordsInstalledComponentsSortedUniqueAndStillListed) {
    // The same release installed, so no component has to be in the plan.
    auto installed = fake_active_state(update.new_release);
    // The recorded list joins the installed and the planned names, keeps only those the new
    // release lists, then sorts and dedupes them. {patch, retired, client} joined with {data,
    // client, client, unknown}, without retired and unknown, gives {client, data, patch}.
    installed.installed_components = {"patch", "retired", "client"};
    plan.components = {"data", "client", "client", "unknown"};
    auto applied = apply_transaction(root(), kTxn, plan, update.new_trust, installed, {}, {});
    ASSERT_TRUE(applied) << core_error_to_string(applied.error());
    EXPECT_EQ(applied->installed_components, (std::vector<std::string>{"client", "data", "patch"}));
}

// A failing op is undone together with every op before it, in reverse order.
TEST_F(ApplyTest, AFailureAtAnOpUndoesItAndEveryEarlierOp) {
    std::vector<std::string> undone;
    // The hook records each rollback op's path and fails the fourth op, index 3, before it runs.
    auto hook = [&](const CrashPoint& point) -> Result<bool> {
        if (const auto* op = point.get_if<CrashPoint::BeforeRollbackOp>()) undone.push_back(op->rel_path);
        if (const auto* op = point.get_if<CrashPoint::BeforeOp>(); op && op->index == 3) {
            return fail(CoreError::GameRunning{"in use"});
        }
        return false;
    };

    auto applied = apply(hook);

    ASSERT_FALSE(applied);
    const auto* failed = applied.error().get_if<CoreError::ApplyFailed>();
    ASSERT_NE(failed, nullptr) << core_error_to_string(applied.error());
    EXPECT_EQ(failed->path, fs::path(plan.files_to_write[3].rel_path));
    // The hook's error is wrapped in ApplyFailed, with the op's file as path and the original
    // error's text as reason.
    EXPECT_EQ(failed->reason, core_error_to_string(CoreError::GameRunning{"in use"}));
    std::vector<std::string> expected;
    // Rollback starts at the failing op itself, so the expected order is indices 3, 2, 1, 0.
    for (int i = 3; i >= 0; --i) expected.push_back(plan.files_to_write[static_cast<std::size_t>(i)].rel_path);
    EXPECT_EQ(undone, expected);
    EXPECT_EQ(install_differences(root(), update.old_release, update.old_trust), "");
    // A finished rollback removes the backups but keeps the staging folder, so the same
    // transaction can be tried again.
    EXPECT_FALSE(fs::exists(backups()));
    // The staged files are all still there for another try.
    for (const auto& file : plan.files_to_write) {
        EXPECT_EQ(read_file(txn_files_dir(staging()) / file.rel_path), update.new_release.contents.at(file.rel_path));
    }
}

TEST_F(ApplyTest, OpEdgeCasesAndTheirRollback) {
    // A target that appeared after planning is backed up; a file to delete that has gone
    // already changes nothing.
    const auto appeared = root() / "game/client/lib/sub/new.dll";
    // new.dll is new in release 2, so a file the player put there after planning must be backed up
    // and restored. gone.pak is deleted ahead of time, so its deletion op finds nothing.
    write_file(appeared, "a file the player put there");
    fs::remove(root() / "game/data/pak/gone.pak");
    // Failing at the commit marker means every op has run, so the rollback undoes all of them, the
    // edge cases included.
    auto stop_before_commit = [](const CrashPoint& p) -> Result<bool> {
        if (p.is<CrashPoint::BeforeCommitMarker>()) return fail(CoreError::GameRunning{"stop"});
        return false;
    };

    auto applied = apply(stop_before_commit);

    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.error().is<CoreError::ApplyFailed>()) << core_error_to_string(applied.error());
    EXPECT_EQ(read_file(appeared), "a file the player put there");
    EXPECT_FALSE(fs::exists(root() / "game/data/pak/d2.pak"));  // new file, moved back out
    EXPECT_FALSE(fs::exists(root() / "game/data/pak/gone.pak"));
    EXPECT_EQ(read_file(root() / "game/data/pak/d1.pak"), update.old_release.contents.at("game/data/pak/d1.pak"));
}

TEST_F(ApplyTest, ARollbackBlockedByALockedFileIsRetriedAtTheNextStart) {
    // The sleep between retries is a no-op, so the retries on the busy file finish at once.
    ScopedRetrySleep no_waits([](std::chrono::milliseconds) {});
    const auto locked = root() / "game/client/lib/a.dll";
    bool rolling_back = false;
    {
        // The rollback cannot put the old library back while it is held open.
        platform::ScopedMoveHook held([&](const fs::path&, const fs::path& target) {
            // EBUSY is returned only for moves onto a.dll once rolling_back is set, so the apply's
            // own move of that file goes through and only the rollback's move back is refused.
            return rolling_back && target == locked ? launcher_test::os_error(EBUSY) : std::error_code();
        });
        auto applied = apply([&](const CrashPoint& p) -> Result<bool> {
            if (!p.is<CrashPoint::BeforeJunctions>()) return false;
            rolling_back = true;
            // BeforeJunctions comes after every op, so failing there starts a full rollback, which
            // then meets the held file.
            return fail(CoreError::GameRunning{"stop"});
        });
        ASSERT_FALSE(applied);
        const auto* failed = applied.error().get_if<CoreError::RollbackFailed>();
        ASSERT_NE(failed, nullptr) << core_error_to_string(applied.error());
        EXPECT_NE(failed->detail.find("file is locked or in use"), std::string::npos) << failed->detail;
        // A failed rollback keeps the journal and a.dll's backup, so a later start has what it
        // needs to finish the rollback.
        EXPECT_TRUE(fs::exists(transaction_journal_path(root())));
        EXPECT_TRUE(fs::exists(backups() / "game/client/lib/a.dll"));

        // Still inside the hook's block, so the recovery's rollback is refused in the same way and
        // fails again.
        auto still_held = recover();
        ASSERT_FALSE(still_held);
        EXPECT_TRUE(still_held.error().is<CoreError::RollbackFailed>());
    }

    // With the hook gone, recovery finishes the rollback and returns true because there was a
    // transaction to handle.
    auto recovered = recover();
    ASSERT_TRUE(recovered) << core_error_to_string(recovered.error());
    EXPECT_TRUE(*recovered);
    EXPECT_EQ(install_differences(root(), update.old_release, update.old_trust), "");
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(ApplyTest, AFailureAfterTheCommitIsFinishedAtTheNextStart) {
    // Each point lies after the commit marker, so a failure there gives FinalizeFailed rather than
    // a rollback, and the journal stays. Recovery must then go forward to release 2 and mount the
    // junctions. A fresh folder is used each time, with no junctions mounted beforehand.
    for (auto point : {CrashPoint(CrashPoint::AfterCommitMarker{}), CrashPoint(CrashPoint::AfterActiveState{}),
                       CrashPoint(CrashPoint::AfterTrustState{})}) {
        SCOPED_TRACE(point.display_text());
        TempDir fresh;
        install_release(fresh.path(), update.old_release, update.old_trust);
        stage_plan(fresh.path(), std::string(kTxn), plan, update.new_release);
        auto applied = apply_transaction(fresh.path(), kTxn, plan, update.new_trust, fake_active_state(update.old_release),
                                         {}, [&](const CrashPoint& p) -> Result<bool> {
                                             // Comparing the variant index fails the apply only at
                                             // the kind of point under test.
                                             if (p.value.index() == point.value.index()) {
                                                 return fail(CoreError::GameRunning{"disk went away"});
                                             }
                                             return false;
                                         });
        ASSERT_FALSE(applied);
        const auto* finalize = applied.error().get_if<CoreError::FinalizeFailed>();
        ASSERT_NE(finalize, nullptr) << core_error_to_string(applied.error());
        EXPECT_NE(finalize->detail.find("disk went away"), std::string::npos);
        EXPECT_TRUE(fs::exists(transaction_journal_path(fresh.path())));

        auto lock = InstanceLock::try_acquire(fresh.path());
        ASSERT_TRUE(lock);
        auto recovered = recover_pending_transaction(*lock, fresh.path());
        ASSERT_TRUE(recovered && *recovered);
        EXPECT_EQ(install_differences(fresh.path(), update.new_release, update.new_trust), "");
        expect_client_junctions(fresh.path());
        EXPECT_FALSE(fs::exists(*txn_staging_dir(fresh.path(), kTxn)));
    }
}

TEST_F(ApplyTest, FailedStateWritesAfterTheCommitNameBothAttempts) {
    // The state folder's active.json is a folder: both writes fail.
    fs::remove(active_state_path(root()));
    // A non-empty folder where active.json belongs makes the write and its retry both fail, after
    // the commit marker is in place.
    fs::create_directories(active_state_path(root()) / "blocked");
    auto applied = apply();
    ASSERT_FALSE(applied);
    const auto* finalize = applied.error().get_if<CoreError::FinalizeFailed>();
    ASSERT_NE(finalize, nullptr) << core_error_to_string(applied.error());
    EXPECT_TRUE(finalize->detail.starts_with("failed writing active.json after commit (")) << finalize->detail;
    EXPECT_NE(finalize->detail.find("; retry: "), std::string::npos);
    EXPECT_TRUE(fs::exists(transaction_journal_path(root())));
}

TEST_F(ApplyTest, ACommittedJournalWithoutItsPendingStateFailsEveryRecoveryAndStays) {
    // A journal marked committed without its pending active state. Every recovery refuses it with
    // the same error and leaves it in place, and the missing trust payload is reported the same
    // way.
    TransactionJournal journal{std::string(kTxn), {}, true, std::nullopt, update.new_trust};
    write_file(transaction_journal_path(root()), *journal.to_pretty_json());
    for (int start = 0; start < 2; ++start) {
        auto recovered = recover();
        ASSERT_FALSE(recovered);
        EXPECT_EQ(core_error_to_string(recovered.error()),
                  "invalid manifest or format: committed transaction journal missing pending_active payload");
        EXPECT_TRUE(fs::exists(transaction_journal_path(root())));
    }
    journal.pending_active = fake_active_state(update.new_release);
    journal.pending_trust.reset();
    write_file(transaction_journal_path(root()), *journal.to_pretty_json());
    EXPECT_EQ(core_error_to_string(recover().error()),
              "invalid manifest or format: committed transaction journal missing pending_trust payload");
}

TEST_F(ApplyTest, RecoveryWithoutAJournalDoesNothing) {
    const auto before = snapshot_install(root());
    // Without a journal, recovery returns false and changes nothing, not even the staged files
    // SetUp left.
    auto recovered = recover();
    ASSERT_TRUE(recovered);
    EXPECT_FALSE(*recovered);
    EXPECT_EQ(snapshot_install(root()), before);
    EXPECT_TRUE(fs::exists(staging()));
}

TEST_F(ApplyTest, AJournalWithABadIdStaysAndFailsEveryStart) {
    // The journal's id breaks the character rule, so each start refuses with InvalidPath and keeps
    // the journal.
    TransactionJournal journal{"txn-../../x", {}, false, std::nullopt, std::nullopt};
    write_file(transaction_journal_path(root()), *journal.to_pretty_json());
    for (int start = 0; start < 2; ++start) {
        auto recovered = recover();
        ASSERT_FALSE(recovered);
        EXPECT_TRUE(recovered.error().is<CoreError::InvalidPath>());
    }
    EXPECT_TRUE(fs::exists(transaction_journal_path(root())));
}

// ---------------------------------------------------------------------------------------------
// mount_component_junctions

TEST(MountComponentJunctions, LinksOnlyComponentsTheManifestListsAndFallsBackToThePatchFolder) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    TempDir dir;
    // The client's launch spec names "missing" as its data component, which the manifest does not
    // list, and "patch" as its patch component.
    auto release = make_fake_release("live", 1,
                                {{"client", "game/client", {{"c.exe", "x"}}, LaunchSpec{"c.exe", {}, "missing", "patch", {}, {}}},
                                 {"patch", "game/patch", {{"p.bin", "p"}}, std::nullopt}});
    install_release(dir.path(), release, make_trust_state(1));

    ASSERT_TRUE(mount_component_junctions(dir.path(), fake_active_state(release)));

    // No Data link is made for a component the manifest does not list. Both Patch links resolve to
    // the patch component's folder.
    EXPECT_FALSE(fs::exists(dir / "game/client/Data"));
    auto patch = fs::canonical(dir / "game/patch");
    EXPECT_EQ(fs::canonical(dir / "game/client/Patch"), patch);
    EXPECT_EQ(fs::canonical(dir / "game/Patch"), patch);

    // With a Patch folder it becomes the target, and the links are moved to it.
    fs::create_directories(dir / "game/patch/Patch");
    // Once the patch component has a Patch sub-folder, mounting again moves both links to it.
    ASSERT_TRUE(mount_component_junctions(dir.path(), fake_active_state(release)));
    EXPECT_EQ(fs::canonical(dir / "game/client/Patch"), fs::canonical(dir / "game/patch/Patch"));
    EXPECT_EQ(fs::canonical(dir / "game/Patch"), fs::canonical(dir / "game/patch/Patch"));
}

TEST(MountComponentJunctions, AFolderWithContentInTheWayIsAnError) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    TempDir dir;
    auto update = small_update();
    install_release(dir.path(), update.old_release, update.old_trust);
    // A real folder with a player's file sits where the Data junction goes. The mount refuses with
    // InvalidLaunchState and leaves the file as it was.
    write_file(dir / "game/client/Data/own.txt", "player's file");
    auto mounted = mount_component_junctions(dir.path(), fake_active_state(update.old_release));
    ASSERT_FALSE(mounted);
    EXPECT_TRUE(mounted.error().is<CoreError::InvalidLaunchState>());
    EXPECT_EQ(read_file(dir / "game/client/Data/own.txt"), "player's file");
}

}  // namespace
}  // namespace launcher_core
