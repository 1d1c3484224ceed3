// The update tasks driven without a network: releases handed over as a check result, chunks
// already in the chunk store, events captured from the channel.
#include "tasks/update_tasks.hpp"

#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "update/layout.hpp"

#include <zoka/embedded_root.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <utility>

namespace {

namespace fs = std::filesystem;
using namespace launcher_core;
using launcher_ui::UiEvent;
namespace ev = launcher_ui::ui_event;

class FixedSpace final : public DiskSpaceProbe {
public:
    explicit FixedSpace(std::uint64_t bytes) : bytes_(bytes) {}
    Result<std::uint64_t> available_space(const fs::path&) const override { return bytes_; }

private:
    std::uint64_t bytes_;
};

// The install's regular files; the mount junctions the apply makes are left out.
std::map<std::string, std::string> installed_files(const fs::path& root) {
    auto files = launcher_test::snapshot_install(root);
    std::erase_if(files, [](const auto& entry) { return entry.second.starts_with("-> "); });
    return files;
}

template <std::size_t... I>
std::vector<std::uint8_t> categories_of_every_variant(std::index_sequence<I...>) {
    return {launcher_ui::error_category(CoreError(CoreError::Value(std::in_place_index<I>)))...};
}

TEST(ErrorCategory, FollowsTheFixedTableForEveryVariant) {
    const std::vector<std::uint8_t> expected{5, 5, 5, 5, 5, 5, 6, 6, 5, 5, 4, 4, 4, 2, 3, 3, 3, 7, 7, 7,
                                             8, 9, 9, 5, 0, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(categories_of_every_variant(std::make_index_sequence<std::variant_size_v<CoreError::Value>>{}), expected);
}

TEST(UiChannel, KeepsOrderAcrossProducersAndDropsSendsOnceTheReceiverIsGone) {
    auto [sender, receiver] = launcher_ui::make_channel<UiEvent>();
    const auto sink = launcher_ui::view_progress_sink(sender);
    std::vector<std::thread> producers;
    for (std::uint64_t t = 0; t < 4; ++t) {
        producers.emplace_back([&sink, t] {
            for (std::uint64_t i = 0; i < 100; ++i) sink(UpdateProgress{UpdatePhase::Downloading, i, t, 0, 0, 0});
        });
    }
    for (auto& producer : producers) producer.join();
    std::vector<std::uint64_t> next(4, 0);
    const auto events = receiver.drain();
    ASSERT_EQ(events.size(), 400u);
    for (const auto& event : events) {
        const auto& progress = std::get<ev::Progress>(event).progress;
        EXPECT_EQ(progress.done, next[progress.total]++);  // each producer's reports in order
    }

    { auto dropped = std::move(receiver); }
    EXPECT_FALSE(sender.send(ev::Paused{}));
    sink(UpdateProgress{});  // ignored, no crash
}

TEST(EmbeddedRoot, IsTheCompiledInEnvelope) {
    const auto root = launcher_ui::embedded_root_metadata();
    ASSERT_TRUE(root);
    auto parsed = SignedEnvelope::from_json(kEmbeddedRootJson);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*root, *parsed);
}

TEST(ActiveStateOrNone, DropsTheLoadError) {
    EXPECT_FALSE(launcher_ui::active_state_or_none(fail(CoreError::NoMirrors{})));
    EXPECT_FALSE(launcher_ui::active_state_or_none(std::optional<ActiveState>{}));
}

asio::awaitable<int> to_value(asio::awaitable<void> task) {
    co_await std::move(task);
    co_return 0;
}

// An install root with release 1 installed and release 2's chunks already downloaded.
class GameTask : public ::testing::Test {
protected:
    void SetUp() override {
        pair = launcher_test::small_update();
        launcher_test::install_release(root(), pair.old_release, pair.old_trust);
    }

    fs::path root() const { return temp / "install"; }

    launcher_ui::UpdateGameInput input(const launcher_test::FakeRelease& release, bool repair = false) {
        auto settings = LauncherSettings::defaults();
        settings.install_root = root();
        settings.channel = "live";
        settings.reserve_free_bytes = 1000;
        settings.mirror_urls = {"https://127.0.0.1:9"};  // nothing listens: any fetch would fail
        launcher_ui::UpdateGameInput in;
        in.context.settings = settings;
        in.context.progress = launcher_ui::view_progress_sink(channel.first);
        in.context.sender = channel.first;
        in.release = VerifiedRelease{pair.new_trust, release.manifest};
        in.pause_flag = std::make_shared<std::atomic<bool>>(false);
        in.repair = repair;
        return in;
    }

    std::vector<UiEvent> run(launcher_ui::UpdateGameInput in) {
        runtime.block_on(to_value(launcher_ui::update_game_task(std::move(in))));
        return channel.second.drain();
    }

    // Every event but the last is progress; returns the last.
    static const UiEvent& final_event(const std::vector<UiEvent>& events) {
        EXPECT_FALSE(events.empty());
        for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].index(), 0u) << i;
        return events.back();
    }

    static bool saw_phase(const std::vector<UiEvent>& events, UpdatePhase phase) {
        for (const auto& event : events) {
            if (const auto* p = std::get_if<ev::Progress>(&event); p && p->progress.phase == phase) return true;
        }
        return false;
    }

    launcher_test::TempDir temp;
    launcher_test::UpdatePair pair;
    std::pair<launcher_ui::UiSender, launcher_ui::UiReceiver> channel = launcher_ui::make_channel<UiEvent>();
    runtime::Runtime runtime;
};

TEST_F(GameTask, AppliesAnUpdateFromStoredChunksWithoutFetchingAnything) {
    launcher_test::fill_chunk_store(root(), pair.new_release);
    // Leftovers of transactions that are over: staged files and backups nobody will use.
    fs::create_directories(staging_dir(root()) / "txn-1-1" / "files");
    fs::create_directories(state_dir(root()) / "backup" / "txn-1-1");

    const auto events = run(input(pair.new_release));
    const auto* applied = std::get_if<ev::UpdateApplied>(&final_event(events));
    ASSERT_TRUE(applied) << "final event " << events.back().index()
                         << (events.back().index() == 11 ? std::get<ev::Failed>(events.back()).details : "");
    EXPECT_FALSE(applied->repair);
    EXPECT_EQ(applied->installed->manifest.version, 2u);
    EXPECT_EQ(installed_files(root()), launcher_test::release_files(pair.new_release));
    EXPECT_FALSE(saw_phase(events, UpdatePhase::Checking));     // the check result was reused
    EXPECT_FALSE(saw_phase(events, UpdatePhase::Downloading));  // nothing to download, no client
    EXPECT_TRUE(saw_phase(events, UpdatePhase::Installing));
    EXPECT_FALSE(fs::exists(staging_dir(root()) / "txn-1-1"));
    EXPECT_FALSE(fs::exists(state_dir(root()) / "backup" / "txn-1-1"));
}

TEST_F(GameTask, PausedDownloadEndsWithOnePausedEventAndNothingApplied) {
    auto in = input(pair.new_release);
    in.pause_flag->store(true);
    const auto before = launcher_test::snapshot_install(root());
    const auto events = run(std::move(in));
    EXPECT_TRUE(std::holds_alternative<ev::Paused>(final_event(events)));
    EXPECT_EQ(launcher_test::snapshot_install(root()), before);
}

TEST_F(GameTask, FreeSpaceExactlyTheNeedPassesOneByteLessFailsBeforeAnyWrite) {
    launcher_test::fill_chunk_store(root(), pair.new_release);
    // The plan downloads nothing here, so the first check's need is the bytes written plus
    // the reserve, the same as the second's.
    std::uint64_t write_bytes = 0;
    {
        auto probe = input(pair.new_release);
        auto plan = Updater::create(probe.context.settings, SignedEnvelope{})
                        .plan_for_client(*probe.release, ClientKind::client, false, {});
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->download_bytes, 0u);
        write_bytes = plan->write_bytes;
    }
    const std::uint64_t need = write_bytes + 1000;

    auto short_of = input(pair.new_release);
    short_of.context.disk_space = std::make_shared<FixedSpace>(need - 1);
    const auto before = launcher_test::snapshot_install(root());
    auto events = run(std::move(short_of));
    const auto* failed = std::get_if<ev::Failed>(&final_event(events));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->category, 2);
    EXPECT_FALSE(failed->message.empty());
    EXPECT_NE(failed->details.find(std::to_string(need)), std::string::npos) << failed->details;
    EXPECT_EQ(launcher_test::snapshot_install(root()), before);

    auto exact = input(pair.new_release);
    exact.context.disk_space = std::make_shared<FixedSpace>(need);
    events = run(std::move(exact));
    EXPECT_TRUE(std::holds_alternative<ev::UpdateApplied>(final_event(events)));
}

TEST_F(GameTask, RepairRestoresADamagedFileAndReportsRepair) {
    launcher_test::install_release(root(), pair.new_release, pair.new_trust);
    fs::remove(root() / "game/data/pak/gone.pak");  // release 1's, not release 2's
    launcher_test::fill_chunk_store(root(), pair.new_release);
    { std::ofstream(root() / "game/client/lib/a.dll", std::ios::trunc) << "damaged"; }

    const auto events = run(input(pair.new_release, true));
    const auto* applied = std::get_if<ev::UpdateApplied>(&final_event(events));
    ASSERT_TRUE(applied) << (events.back().index() == 11 ? std::get<ev::Failed>(events.back()).details : "");
    EXPECT_TRUE(applied->repair);
    EXPECT_EQ(installed_files(root()), launcher_test::release_files(pair.new_release));
}

TEST_F(GameTask, AnotherLauncherHoldingTheLockFailsWithCategoryThree) {
    launcher_test::fill_chunk_store(root(), pair.new_release);
    auto other = InstanceLock::try_acquire(root());
    ASSERT_TRUE(other);
    const auto events = run(input(pair.new_release));
    const auto* failed = std::get_if<ev::Failed>(&final_event(events));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->category, 3);
}

}  // namespace
