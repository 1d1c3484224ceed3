// What the update tasks send: the error categories, the progress channel, and the game task's
// outcome turned into its one final event, driven without a network (releases handed over as a
// check result, chunks already in the chunk store). The steps themselves are the core's tests.
#include "tasks/update_tasks.hpp"

#include "platform/test_hooks.hpp"
#include "records/journal.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "update/layout.hpp"

#include <zoka/embedded_root.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>

namespace {

namespace fs = std::filesystem;
using namespace launcher_core;
using launcher_ui::UiEvent;
namespace ev = launcher_ui::ui_event;

// Checks the events the update tasks send, without a network. It covers how every core error
// variant maps to a UI error category, and the event channel's ordering across threads and its
// behaviour once the receiver is gone. For the game task, the fixture installs release 1,
// pre-fills release 2's chunks and points the mirror at an address nobody serves; each run must
// send only progress events followed by one final event. The recovery task is run on a real
// runtime with a move hook, to show that its file moves stay off the scheduler threads.
template <std::size_t... I>
std::vector<std::uint8_t> categories_of_every_variant(std::index_sequence<I...>) {
    using launcher_ui::category_number, launcher_ui::error_category;
    // For each index I, default-constructs that variant alternative in place, wraps it in a
    // CoreError and turns its category into a number; the pack expansion keeps the variant's
    // declaration order.
    return {category_number(error_category(CoreError(CoreError::Value(std::in_place_index<I>))))...};
}

TEST(ErrorCategory, FollowsTheFixedTableForEveryVariant) {
    // One entry per CoreError::Value alternative, in declaration order; adding, removing or
    // reordering an alternative makes the comparison fail until this table is updated.
    const std::vector<std::uint8_t> expected{5, 5, 5, 5, 5, 5, 6, 6, 5, 5, 4, 4, 4, 2, 3, 3, 3, 7, 7, 7,
                                             8, 9, 9, 5, 0, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(categories_of_every_variant(std::make_index_sequence<std::variant_size_v<CoreError::Value>>{}), expected);
}

// Four producers share one sink; each puts its own index in the total field and a running counter
// in done, so the receiver can tell the producers apart.
TEST(UiChannel, KeepsOrderAcrossProducersAndDropsSendsOnceTheReceiverIsGone) {
    auto [sender, receiver] = launcher_ui::make_channel<UiEvent>();
    const auto sink = launcher_ui::view_progress_sink(sender);
    std::vector<std::thread> producers;
    for (std::uint64_t t = 0; t < 4; ++t) {
        producers.emplace_back([&sink, t] {
            // The progress tuple here is done = i, total = t (the producer's index) and zeros
            // elsewhere, not a real download figure.
            for (std::uint64_t i = 0; i < 100; ++i) sink(UpdateProgress{UpdatePhase::Downloading, i, t, 0, 0, 0});
        });
    }
    // All producers must finish before draining, or the 400-event count could be short.
    for (auto& producer : producers) producer.join();
    std::vector<std::uint64_t> next(4, 0);
    const auto events = receiver.drain();
    // Nothing may be lost: 4 producers × 100 reports.
    ASSERT_EQ(events.size(), 400u);
    for (const auto& event : events) {
        const auto& progress = std::get<ev::Progress>(event).progress;
        // Producers interleave freely, so only the order within each producer is checked: producer
        // t's done values must come as 0, 1, 2 … 99.
        EXPECT_EQ(progress.done, next[progress.total]++);  // each producer's reports in order
    }

    { auto dropped = std::move(receiver); }
    // Once the receiver has been destroyed, send reports failure instead of queuing the event.
    EXPECT_FALSE(sender.send(ev::Paused{}));
    sink(UpdateProgress{});  // ignored, no crash
}

// The metadata the UI exposes must equal a fresh parse of the compiled-in JSON, so both come from
// the same bytes.
TEST(EmbeddedRoot, IsTheCompiledInEnvelope) {
    const auto root = launcher_ui::embedded_root_metadata();
    ASSERT_TRUE(root);
    auto parsed = SignedEnvelope::from_json(kEmbeddedRootJson);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*root, *parsed);
}

// Wraps a void task in one that yields 0 once the task has finished; the tests hand this wrapper
// to runtime.block_on and discard the value.
asio::awaitable<int> to_value(asio::awaitable<void> task) {
    co_await std::move(task);
    co_return 0;
}

// An install root with release 1 installed and release 2's chunks already downloaded.
class GameTask : public ::testing::Test {
protected:
    // Release 2's chunks are already in the chunk store before any run, so the update can finish
    // without fetching anything.
    void SetUp() override {
        pair = launcher_test::small_update();
        launcher_test::install_release(root(), pair.old_release, pair.old_trust);
        launcher_test::fill_chunk_store(root(), pair.new_release);
    }

    // Every path the tests use lives under the per-test temporary directory, so no two tests share
    // an install root.
    fs::path root() const { return temp / "install"; }

    // Builds the task's input for updating to release 2; the one channel sender receives both the
    // progress reports and the final event, so run() sees them in the order they were sent.
    launcher_ui::UpdateGameInput input(bool repair = false) {
        auto settings = LauncherSettings::defaults();
        settings.install_root = root();
        settings.channel = "live";
        settings.mirror_urls = {"https://127.0.0.1:9"};  // nothing listens: any fetch would fail
        launcher_ui::UpdateGameInput in;
        in.context.settings = settings;
        in.context.progress = launcher_ui::view_progress_sink(channel.first);
        in.context.sender = channel.first;
        // The release is handed over already verified, standing for a finished update check, so
        // the task skips the check step.
        in.release = VerifiedRelease{pair.new_trust, pair.new_release.manifest};
        // A fresh shared flag starts unpaused; a test can set it before running to ask the task to
        // pause.
        in.pause_flag = std::make_shared<std::atomic<bool>>(false);
        in.repair = repair;
        return in;
    }

    // Runs the task; checks that every event but the last is progress and returns the last.
    UiEvent run(launcher_ui::UpdateGameInput in) {
        // Blocks until the task has finished and sent its final event.
        runtime.block_on(to_value(launcher_ui::update_game_task(std::move(in))));
        auto events = channel.second.drain();
        EXPECT_FALSE(events.empty());
        // An empty drain has already been recorded as a failure above; Paused is returned only so
        // the caller has an event to look at.
        if (events.empty()) return ev::Paused{};
        // The last event is excluded here; it is the caller's to check.
        for (std::size_t i = 0; i + 1 < events.size(); ++i) {
            EXPECT_TRUE(std::holds_alternative<ev::Progress>(events[i])) << i;
        }
        return std::move(events.back());
    }

    launcher_test::TempDir temp;
    launcher_test::UpdatePair pair;
    // first is the sending end given to the task, second is the receiving end that run() drains.
    std::pair<launcher_ui::UiSender, launcher_ui::UiReceiver> channel = launcher_ui::make_channel<UiEvent>();
    // Declared after the channel, so it is destroyed before the channel.
    runtime::Runtime runtime;
};

TEST_F(GameTask, AnAppliedRunIsUpdateAppliedWithTheNewStateAndTheRepairFlag) {
    // The second pass runs on the same install root the first pass left behind, with release 2
    // already applied.
    for (const bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repair" : "update");
        const UiEvent last = run(input(repair));
        const auto* applied = std::get_if<ev::UpdateApplied>(&last);
        // When the final event is a Failed, its details are printed to explain the failed
        // assertion.
        ASSERT_TRUE(applied) << (std::holds_alternative<ev::Failed>(last) ? std::get<ev::Failed>(last).details : "");
        EXPECT_EQ(applied->repair, repair);
        ASSERT_TRUE(applied->installed);
        EXPECT_EQ(applied->installed->manifest.version, 2u);
    }
}

TEST_F(GameTask, APausedDownloadIsPausedNotAFailure) {
    auto in = input();
    // The pause flag is set before the task starts.
    in.pause_flag->store(true);
    // With the store emptied, the download step has chunks to fetch, so the pause is met there
    // rather than after the download.
    fs::remove_all(chunk_store_dir(root()));  // so that there is something to download
    EXPECT_TRUE(std::holds_alternative<ev::Paused>(run(std::move(in))));
}

TEST_F(GameTask, AFailureIsFailedWithItsTextsAndCategory) {
    // Holding the instance lock here means the task's own attempt to take it is refused.
    auto other = InstanceLock::try_acquire(root());
    ASSERT_TRUE(other);
    const UiEvent last = run(input());
    const auto* failed = std::get_if<ev::Failed>(&last);
    ASSERT_TRUE(failed);
    // A second attempt fails the same way the task's did, so its error is what the Failed event's
    // texts are compared against.
    auto refused = InstanceLock::try_acquire(root());  // what the task met
    ASSERT_FALSE(refused);
    const CoreError& expected = refused.error();
    EXPECT_EQ(failed->category, launcher_ui::ErrorCategory::InTheWay);
    EXPECT_EQ(failed->message, expected.user_message());
    EXPECT_EQ(failed->details, core_error_to_string(expected));
}

// A committed transaction that recovery must finish: it writes the installed state, each write a
// replacing move that the hook sees. None of that may run on a scheduler worker.
TEST(RecoveryTask, FinishesTheTransactionOnTheBlockingPoolAndSendsWhatItRead) {
    // Writes a journal for a committed transaction over a release-1 install, then runs the
    // recovery task.
    launcher_test::TempDir temp;
    const fs::path root = temp / "install";
    const auto pair = launcher_test::small_update();
    launcher_test::install_release(root, pair.old_release, pair.old_trust);
    const TransactionJournal journal{"txn-1", {}, true, launcher_test::fake_active_state(pair.old_release),
                                     pair.old_trust};
    const auto text = journal.to_pretty_json();
    ASSERT_TRUE(text);
    launcher_test::write_file(transaction_journal_path(root), *text);

    // Counts every replacing move, and separately the moves made on a thread where a runtime is
    // current, meaning a scheduler worker.
    std::atomic<int> moves{0};
    std::atomic<int> moves_on_scheduler{0};
    platform::ScopedMoveHook hook([&](const fs::path&, const fs::path&) {
        ++moves;
        if (runtime::Runtime::current() != nullptr) ++moves_on_scheduler;
        // Returning an empty error code lets each move go ahead.
        return std::error_code();
    });
    // The lock is acquired here and moved into the input, shared, so the task works under a held
    // lock.
    auto taken = InstanceLock::try_acquire(root);
    ASSERT_TRUE(taken);
    auto [sender, receiver] = launcher_ui::make_channel<UiEvent>();
    launcher_ui::RecoveryInput input{std::make_shared<InstanceLock>(std::move(*taken)), root, true,
                                     ev::AfterRecovery::StartUp, sender};
    runtime::Runtime runtime;
    runtime.block_on(to_value(launcher_ui::recovery_task(std::move(input))));

    // At least one move must have happened, or a zero count on the scheduler would prove nothing.
    EXPECT_GT(moves.load(), 0);
    EXPECT_EQ(moves_on_scheduler.load(), 0);
    // A finished recovery removes the journal.
    EXPECT_FALSE(fs::exists(transaction_journal_path(root)));
    auto events = receiver.drain();
    // Recovery sends exactly one event, and no progress events.
    ASSERT_EQ(events.size(), 1u);
    const auto* recovered = std::get_if<ev::Recovered>(&events[0]);
    ASSERT_TRUE(recovered);
    EXPECT_FALSE(recovered->error);
    ASSERT_TRUE(recovered->installed);
    // The state read back is release 1's, the one the journal recorded.
    EXPECT_EQ(recovered->installed->manifest.version, pair.old_release.manifest.version);
}

}  // namespace
