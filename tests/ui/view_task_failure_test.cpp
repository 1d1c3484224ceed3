// Tasks the view starts through the real spawner that end by an exception instead of with their
// outcome: each ends in the view with its own failed outcome, the exception's text shown in the
// details and logged, so that the window never waits for an outcome that cannot come.
#include "view_fixture.hpp"

#include "log.hpp"
#include "platform/test_hooks.hpp"
#include "records/journal.hpp"
#include "runtime/runtime.hpp"
#include "support/update_fixture.hpp"
#include "support/wait_until.hpp"
#include "view/account_operations.hpp"

#include <stdexcept>

namespace launcher_view_test {
namespace {

class TaskEndsAbnormally : public ViewFixture {
protected:
    // Hands the recorded task of kind T to the real spawner.
    template <class T>
    void run_recorded() {
        for (auto it = seen->tasks.begin(); it != seen->tasks.end(); ++it) {
            if (!std::holds_alternative<T>(*it)) continue;
            ViewTask task = std::move(*it);
            seen->tasks.erase(it);
            spawn_view_task(runtime, std::move(task));
            return;
        }
        ADD_FAILURE() << "the view started no such task";
    }

    // Runs the view's event pump until `done` holds; false when it never does.
    static bool pump_until(LauncherView& view, const std::function<bool()>& done) {
        return launcher_test::wait_until([&] {
            pump_tick(view);
            return done();
        });
    }

    // The task log's errors.
    static std::vector<std::string> task_errors(const ScopedLogCapture& logs) {
        std::vector<std::string> out;
        for (const auto& record : logs.records_of("launcher_ui::tasks")) {
            if (record.level == LogLevel::Error) out.push_back(record.message);
        }
        return out;
    }

    // Every file move throws while it lives.
    static platform::ScopedMoveHook moves_throw() {
        return platform::ScopedMoveHook([](const fs::path&, const fs::path&) -> std::error_code {
            throw std::runtime_error("the disk went away");
        });
    }

    runtime::Runtime runtime;
};

TEST_F(TaskEndsAbnormally, TheUpdateCheckFailsWithTheExceptionsText) {
    auto view = make_view();
    const ScopedLogCapture logs;
    start_update_check(*view);
    finish_recoveries(*view);
    auto* check = task_at<view_task::UpdateCheck>(0);
    ASSERT_TRUE(check);
    check->input.context.progress = [](const UpdateProgress&) { throw std::runtime_error("the sink broke"); };
    run_recorded<view_task::UpdateCheck>();

    ASSERT_TRUE(pump_until(*view, [&] { return std::holds_alternative<st::Failed>(view->stage); }))
        << "the window waits for good at " << stage_name(view->stage);
    const auto& failed = std::get<st::Failed>(view->stage);
    EXPECT_EQ(failed.details, "the update check ended abnormally: the sink broke");
    EXPECT_EQ(failed.message, failed_event(CoreError::Io{}).message);
    EXPECT_EQ(view->status, failed.message);
    EXPECT_FALSE(start_blocked(*view));
    EXPECT_EQ(task_errors(logs), std::vector<std::string>{failed.details});
}

TEST_F(TaskEndsAbnormally, TheRecoveryFailsWithTheExceptionsText) {
    // A committed transaction, whose recovery writes the installed state.
    const auto release = launcher_test::make_fake_release("live", 1, {{"data", "data", {{"a.bin", "bytes"}}, {}}});
    const TransactionJournal journal{"txn-1", {}, true, launcher_test::fake_active_state(release),
                                     launcher_test::make_trust_state(1)};
    launcher_test::write_file(transaction_journal_path(root()), journal.to_pretty_json().value());
    auto view = make_view();
    const ScopedLogCapture logs;
    start_update_check(*view);
    {
        const auto hook = moves_throw();
        run_recorded<view_task::Recovery>();
        ASSERT_TRUE(pump_until(*view, [&] { return !view->recovering; })) << "the window waits for good";
    }
    ASSERT_TRUE(std::holds_alternative<st::Failed>(view->stage)) << stage_name(view->stage);
    const auto& failed = std::get<st::Failed>(view->stage);
    EXPECT_EQ(failed.details, "the recovery ended abnormally: the disk went away");
    EXPECT_EQ(view->status, failed.message);
    EXPECT_TRUE(view->recovery_failed);
    EXPECT_TRUE(seen->tasks.empty()) << "nothing follows a failed recovery";
    EXPECT_EQ(task_errors(logs), std::vector<std::string>{failed.details});
    EXPECT_TRUE(fs::exists(transaction_journal_path(root())));
}

// The store went with the task: the card gets one read from the account file again.
TEST_F(TaskEndsAbnormally, AnAccountTaskHandsTheCardAStoreBack) {
    // Signed in on this device: the sign-out saves the store first.
    AccountStore store = fresh_store();
    ASSERT_TRUE(store.save(AccountSession{"alice", std::nullopt, SecretBytes(32), 1900000000}));
    auto in = init();
    in.account = ready_card(true);
    std::get<client_slot::Ready>(in.account.slot).store = std::move(store);
    auto view = make_view(std::move(in));
    const ScopedLogCapture logs;
    start_sign_out(*view);
    ASSERT_TRUE(view->account.slot_busy());
    {
        const auto hook = moves_throw();  // the sign-out's save
        run_recorded<view_task::SignOut>();
        ASSERT_TRUE(pump_until(*view, [&] { return !view->account.slot_busy(); })) << "the card waits for good";
    }
    EXPECT_TRUE(std::holds_alternative<client_slot::Ready>(view->account.slot));
    EXPECT_EQ(view->account.notice, AccountError(AccountError::Storage{}).user_message());
    EXPECT_TRUE(view->account.notice_is_error);
    EXPECT_EQ(task_errors(logs), std::vector<std::string>{"the sign-out ended abnormally: the disk went away"});
}

}  // namespace
}  // namespace launcher_view_test
