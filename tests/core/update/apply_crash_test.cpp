// Crash consistency of the apply transaction: a stop at every point the apply and its rollback
// offer, and a "crash" at every single file move (every move from the N-th on fails, as if the
// process had died there), each followed by the recovery of the next start. The install must
// then hold the old release or the new one entirely, state files included, and a second
// recovery must find nothing to do. A power loss also drops what was not synced: the order of
// the apply's moves and folder syncs is checked against what each step counts on.
#include "update/apply.hpp"

#include "lock.hpp"
#include "platform/fs.hpp"
#include "platform/test_hooks.hpp"
#include "support/install_checks.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "update/apply_junctions.hpp"
#include "update/layout.hpp"
#include "update/recovery.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace launcher_test;

constexpr std::string_view kTxn = "txn-crash";

// One install root with the small update staged and ready to apply.
struct StagedUpdate {
    StagedUpdate() {
        install_release(dir.path(), update.old_release, update.old_trust);
        if (!mount_component_junctions(dir.path(), fake_active_state(update.old_release))) ADD_FAILURE() << "junctions";
        plan = plan_update(dir.path(), update.old_release, update.new_release);
        stage_plan(dir.path(), std::string(kTxn), plan, update.new_release);
    }

    const fs::path& root() const { return dir.path(); }

    Result<ActiveState> apply(const CrashHook& hook) {
        return apply_transaction(root(), kTxn, plan, update.new_trust, fake_active_state(update.old_release), {}, hook);
    }

    Result<bool> recover(const CrashHook& hook = {}) {
        auto lock = InstanceLock::try_acquire(root());
        if (!lock) return fail(std::move(lock.error()));
        return recover_pending_transaction(*lock, root(), hook);
    }

    // Recovers once, expects `side`, and expects a second recovery to change nothing.
    void expect_recovers_to(InstallSide side) {
        auto recovered = recover();
        ASSERT_TRUE(recovered) << core_error_to_string(recovered.error());
        EXPECT_TRUE(*recovered);
        const auto& release = side == InstallSide::Old ? update.old_release : update.new_release;
        const auto& trust = side == InstallSide::Old ? update.old_trust : update.new_trust;
        EXPECT_EQ(install_differences(root(), release, trust), "");
        expect_client_junctions(root());
        EXPECT_FALSE(fs::exists(*txn_backup_dir(root(), kTxn)));

        const auto settled = snapshot_install(root());
        auto again = recover();
        ASSERT_TRUE(again);
        EXPECT_FALSE(*again);
        EXPECT_EQ(snapshot_install(root()), settled);
    }

    TempDir dir{memory_backed_temp_base()};
    UpdatePair update = small_update();
    UpdatePlan plan;
};

bool after_commit(const std::string& point) {
    return point == "AfterCommitMarker" || point == "AfterActiveState" || point == "AfterTrustState";
}

// Stops the hook at its `stop_at`-th question and remembers where that was.
struct StopAt {
    int stop_at;
    int asked = 0;
    std::string where;
    Result<bool> operator()(const CrashPoint& point) {
        if (asked++ != stop_at) return false;
        where = point.display_text();
        return true;
    }
};

TEST(ApplyCrash, AStopAtEveryPointRecoversToOldOrNew) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    int points = 0;
    for (;; ++points) {
        SCOPED_TRACE(points);
        StagedUpdate staged;
        auto stop = std::make_shared<StopAt>(StopAt{points, 0, {}});
        auto applied = staged.apply([stop](const CrashPoint& p) { return (*stop)(p); });
        if (applied) {
            EXPECT_EQ(install_side(staged.root(), staged.update), InstallSide::New);
            break;
        }
        const auto* interrupted = applied.error().get_if<CoreError::ApplyInterrupted>();
        ASSERT_NE(interrupted, nullptr) << core_error_to_string(applied.error());
        EXPECT_EQ(interrupted->point, stop->where);
        staged.expect_recovers_to(after_commit(stop->where) ? InstallSide::New : InstallSide::Old);
    }
    EXPECT_EQ(points, 11);  // six ops, junctions, commit marker, three after the commit
}

TEST(ApplyCrash, AStopAtEveryRollbackOpOfARecoveryIsUndoneByTheNext) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    for (int stop_at = 0; stop_at < 6; ++stop_at) {
        SCOPED_TRACE(stop_at);
        StagedUpdate staged;
        auto applied = staged.apply([](const CrashPoint& p) -> Result<bool> { return p.is<CrashPoint::BeforeCommitMarker>(); });
        ASSERT_FALSE(applied);

        auto stop = std::make_shared<StopAt>(StopAt{stop_at, 0, {}});
        auto interrupted = staged.recover([stop](const CrashPoint& p) { return (*stop)(p); });
        ASSERT_FALSE(interrupted);
        const auto* failed = interrupted.error().get_if<CoreError::RollbackFailed>();
        ASSERT_NE(failed, nullptr) << core_error_to_string(interrupted.error());
        EXPECT_NE(failed->detail.find("apply interrupted before completion at " + stop->where), std::string::npos)
            << failed->detail;
        EXPECT_TRUE(stop->where.starts_with("BeforeRollbackOp("));
        EXPECT_TRUE(fs::exists(transaction_journal_path(staged.root())));

        staged.expect_recovers_to(InstallSide::Old);
    }
}

TEST(ApplyCrash, AStopInsideTheApplysOwnRollbackIsUndoneAtTheNextStart) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    StagedUpdate staged;
    int rollback_ops = 0;
    auto applied = staged.apply([&](const CrashPoint& p) -> Result<bool> {
        if (p.is<CrashPoint::BeforeJunctions>()) return fail(CoreError::GameRunning{"fails"});
        if (p.is<CrashPoint::BeforeRollbackOp>()) return ++rollback_ops == 3;
        return false;
    });
    ASSERT_FALSE(applied);
    const auto* failed = applied.error().get_if<CoreError::RollbackFailed>();
    ASSERT_NE(failed, nullptr) << core_error_to_string(applied.error());
    EXPECT_NE(failed->detail.find("apply interrupted before completion at BeforeRollbackOp(3:"), std::string::npos)
        << failed->detail;
    staged.expect_recovers_to(InstallSide::Old);
}

// Every move from the `dead_from`-th on fails: nothing changes on disk after that point, as
// when the process dies there.
struct DeadAfter {
    int dead_from;
    int moves = 0;
    std::error_code operator()(const fs::path&, const fs::path&) {
        return moves++ >= dead_from ? launcher_test::os_error(EIO) : std::error_code();
    }
};

TEST(ApplyCrash, ACrashAtEveryFileMoveOfTheApplyRecoversToOldOrNew) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    bool reached_new = false;
    for (int dead_from = 0; !reached_new; ++dead_from) {
        SCOPED_TRACE(dead_from);
        StagedUpdate staged;
        bool committed = false;
        {
            auto dead = std::make_shared<DeadAfter>(DeadAfter{dead_from, 0});
            platform::ScopedMoveHook crash([dead](const fs::path& s, const fs::path& t) { return (*dead)(s, t); });
            auto applied = staged.apply([&](const CrashPoint& p) -> Result<bool> {
                if (p.is<CrashPoint::AfterCommitMarker>()) committed = true;
                return false;
            });
            if (applied) {
                reached_new = true;
                continue;
            }
        }
        // A dead process would have stopped where the first move failed; what the failing
        // process did after that (its rollback, or giving up) changed nothing either.
        if (!fs::exists(transaction_journal_path(staged.root()))) {
            // The journal itself never reached the disk: nothing was changed.
            EXPECT_EQ(install_differences(staged.root(), staged.update.old_release, staged.update.old_trust), "");
            continue;
        }
        staged.expect_recovers_to(committed ? InstallSide::New : InstallSide::Old);
    }
}

TEST(ApplyCrash, ACrashAtEveryFileMoveOfARecoveryRollbackIsUndoneByTheNext) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    for (int dead_from = 0;; ++dead_from) {
        SCOPED_TRACE(dead_from);
        StagedUpdate staged;
        ASSERT_FALSE(staged.apply([](const CrashPoint& p) -> Result<bool> { return p.is<CrashPoint::BeforeCommitMarker>(); }));
        Result<bool> first = false;
        {
            auto dead = std::make_shared<DeadAfter>(DeadAfter{dead_from, 0});
            platform::ScopedMoveHook crash([dead](const fs::path& s, const fs::path& t) { return (*dead)(s, t); });
            first = staged.recover();
        }
        if (first) {
            EXPECT_EQ(install_side(staged.root(), staged.update), InstallSide::Old);
            break;
        }
        EXPECT_TRUE(first.error().is<CoreError::RollbackFailed>()) << core_error_to_string(first.error());
        staged.expect_recovers_to(InstallSide::Old);
    }
}

TEST(ApplyCrash, AFailureAtEveryPointBeforeTheCommitLeavesTheOldReleaseAtOnce) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    for (int fail_at = 0; fail_at < 8; ++fail_at) {
        SCOPED_TRACE(fail_at);
        StagedUpdate staged;
        int asked = 0;
        auto applied = staged.apply([&](const CrashPoint& p) -> Result<bool> {
            if (p.is<CrashPoint::BeforeRollbackOp>() || asked++ != fail_at) return false;
            return fail(CoreError::GameRunning{"no"});
        });
        ASSERT_FALSE(applied);
        EXPECT_TRUE(applied.error().is<CoreError::ApplyFailed>()) << core_error_to_string(applied.error());
        EXPECT_EQ(install_side(staged.root(), staged.update), InstallSide::Old);
        EXPECT_TRUE(fs::exists(*txn_staging_dir(staged.root(), kTxn)));
        auto recovered = staged.recover();
        ASSERT_TRUE(recovered);
        EXPECT_FALSE(*recovered);
    }
}

// The apply's moves and folder syncs, in order.
struct DiskEvent {
    enum class Kind { Move, Sync };
    Kind kind;
    fs::path from;  // the folder of a sync
    fs::path to;
};

TEST(ApplyCrash, EveryMoveIsSyncedBeforeAnythingCountsOnIt) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    StagedUpdate staged;
    auto events = std::make_shared<std::vector<DiskEvent>>();
    {
        platform::ScopedMoveHook moves([events](const fs::path& s, const fs::path& t) {
            events->push_back({DiskEvent::Kind::Move, s, t});
            return std::error_code();
        });
        platform::ScopedSyncHook syncs([events](const fs::path& folder) {
            events->push_back({DiskEvent::Kind::Sync, folder, {}});
            return std::error_code();
        });
        auto applied = staged.apply({});
        ASSERT_TRUE(applied) << core_error_to_string(applied.error());
    }
    const auto journal = transaction_journal_path(staged.root());
    const auto backup_dir = *txn_backup_dir(staged.root(), kTxn);
    std::vector<std::size_t> journal_writes;
    for (std::size_t i = 0; i < events->size(); ++i) {
        if ((*events)[i].kind == DiskEvent::Kind::Move && (*events)[i].to == journal) journal_writes.push_back(i);
    }
    ASSERT_GE(journal_writes.size(), 2u);
    const std::size_t commit = journal_writes[1];  // the commit marker: writes sync themselves
    auto synced_between = [&](const fs::path& folder, std::size_t from, std::size_t to) {
        for (std::size_t j = from + 1; j < to; ++j) {
            if ((*events)[j].kind == DiskEvent::Kind::Sync && (*events)[j].from == folder) return true;
        }
        return false;
    };

    int replaced = 0;
    for (std::size_t i = journal_writes[0] + 1; i < commit; ++i) {
        const auto& move = (*events)[i];
        if (move.kind != DiskEvent::Kind::Move) continue;
        SCOPED_TRACE(move.from.string() + " -> " + move.to.string());
        // Before the commit marker, both folders of every move.
        EXPECT_TRUE(synced_between(move.from.parent_path(), i, commit));
        EXPECT_TRUE(synced_between(move.to.parent_path(), i, commit));
        // A file moved into the backup is there for good before another takes its old name.
        if (move.to.string().starts_with(backup_dir.string())) {
            for (std::size_t k = i + 1; k < commit; ++k) {
                if ((*events)[k].kind == DiskEvent::Kind::Move && (*events)[k].to == move.from) {
                    ++replaced;
                    EXPECT_TRUE(synced_between(move.to.parent_path(), i, k));
                    break;
                }
            }
        }
    }
    EXPECT_GT(replaced, 0);
}

TEST(ApplyCrash, AFolderThatCannotBeSyncedBeforeTheCommitRollsTheApplyBack) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    StagedUpdate staged;
    fs::path refused;
    Result<ActiveState> applied = fail(CoreError::GameRunning{"not run"});
    {
        // Each backup is synced at its op; the first folder left for the sync before the
        // commit fails.
        platform::ScopedSyncHook syncs([&](const fs::path& folder) {
            if (!refused.empty() || folder.string().starts_with(txn_backup_dir(staged.root(), kTxn)->string())) {
                return std::error_code();
            }
            refused = folder;
            return launcher_test::os_error(EIO);
        });
        applied = staged.apply({});
    }
    ASSERT_FALSE(applied);
    const auto* failed = applied.error().get_if<CoreError::ApplyFailed>();
    ASSERT_NE(failed, nullptr) << core_error_to_string(applied.error());
    EXPECT_EQ(failed->path, refused);
    EXPECT_EQ(install_side(staged.root(), staged.update), InstallSide::Old);
    EXPECT_FALSE(fs::exists(transaction_journal_path(staged.root())));
}

}  // namespace
}  // namespace launcher_core
