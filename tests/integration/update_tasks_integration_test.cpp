// The update check task's events against a real mirror (releases made by the publisher, served
// by nginx over TLS): the progress first, then the launcher's own update as it went, then the
// check result or the failure. What the steps do is the core's end-to-end test.
#include "tasks/update_tasks.hpp"

#include "download/chunk_store.hpp"
#include "runtime/runtime.hpp"
#include "update/layout.hpp"
#include "support/chunk_fixture.hpp"
#include "support/published_mirror.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace launcher_core;
using launcher_ui::UiEvent;
namespace ev = launcher_ui::ui_event;

// For failure messages: a Failed event shows its details, any other event only its index in the
// variant.
std::string describe(const UiEvent& event) {
    if (const auto* failed = std::get_if<ev::Failed>(&event)) return "Failed: " + failed->details;
    return "event " + std::to_string(event.index());
}

// Turns the task's `awaitable<void>` into an `awaitable<int>` so it can be given to
// `runtime.block_on`; the 0 carries nothing.
asio::awaitable<int> to_value(asio::awaitable<void> task) {
    co_await std::move(task);
    co_return 0;
}

class UpdateCheckTask : public ::testing::Test {
public:
    // The source holds one component mounted at game/client; each test publishes releases of it to
    // the mirror under temp/mirror.
    void SetUp() override {
        launcher_test::write_file(source() / "client" / "game.bin", launcher_test::pseudo_random_bytes(1, 40'000));
        launcher_test::write_file(source() / "client.component.json", R"({"mount_dir": "game/client"})");
        mirror = std::make_unique<launcher_test::PublishedMirror>(temp / "mirror");
    }

    fs::path source() const { return temp / "source"; }
    fs::path bin() const { return temp / "bin"; }
    fs::path exe() const { return bin() / "zoka-launcher.exe"; }

    // A check whose running executable is `exe()`, a stand-in launcher behaving as `modes` says.
    launcher_ui::UpdateCheckInput input(const std::string& modes) {
        // `modes` is written to fake_launcher.mode beside `exe()`; an empty string gives an empty
        // mode file.
        launcher_test::write_file(exe(), "the running launcher, version 2");
        launcher_test::write_file(bin() / "fake_launcher.mode", modes);
        launcher_ui::UpdateCheckInput in;
        in.context.settings = mirror->settings(temp / "install");
        in.context.embedded_root = mirror->embedded_root();
        // Progress and the other events go through the same sender, so the receiver holds them in
        // the order they were sent.
        in.context.progress = launcher_ui::view_progress_sink(channel.first);
        in.context.sender = channel.first;
        in.context.client_options = mirror->client_options();
        // The check is told that `exe()` is the running executable.
        in.current_exe = [path = exe()] { return std::optional<fs::path>(path); };
        return in;
    }

    // The events that are not progress, in order; progress comes first or right after the
    // launcher's own update ended.
    std::vector<UiEvent> run(launcher_ui::UpdateCheckInput in) {
        // `block_on` runs the task to its end before the drain, so every event it sent is in the
        // channel.
        runtime.block_on(to_value(launcher_ui::update_check_task(std::move(in))));
        std::vector<UiEvent> out;
        for (auto& event : channel.second.drain()) {
            if (std::holds_alternative<ev::Progress>(event)) {
                // Progress is allowed only before any other event, or right after the launcher's
                // own update was reported or given up. When `out` is empty the condition holds, so
                // `out.back()` in the message is never reached.
                EXPECT_TRUE(out.empty() || std::holds_alternative<ev::LauncherUpdating>(out.back()) ||
                            std::holds_alternative<ev::ContinueWithCurrentLauncher>(out.back()))
                    << "progress after " << describe(out.back());
            } else {
                out.push_back(std::move(event));
            }
        }
        return out;
    }

    launcher_test::TempDir temp;
    std::unique_ptr<launcher_test::PublishedMirror> mirror;
    // The same channel serves every run in a test; each run drains it, so nothing is carried over
    // into the next run.
    std::pair<launcher_ui::UiSender, launcher_ui::UiReceiver> channel = launcher_ui::make_channel<UiEvent>();
    runtime::Runtime runtime;
};

TEST_F(UpdateCheckTask, SendsTheCheckResultOrTheFailureWithItsCategory) {
    mirror->publish(source(), 1);
    auto checked = run(input(""));
    ASSERT_EQ(checked.size(), 1u);
    const auto* result = std::get_if<ev::UpdateCheckResult>(&checked[0]);
    ASSERT_TRUE(result) << describe(checked[0]);
    EXPECT_EQ(result->release->manifest.version, 1u);
    // With nothing installed yet the plan has work, and `installed` is empty.
    EXPECT_TRUE(result->plan->has_work());
    EXPECT_FALSE(result->installed);

    // Release 2 is published with a time one hour in the past, and the check fails with the
    // OutOfDate category instead of sending a result.
    mirror->publish(source(), 2, std::nullopt, UtcTime::from_unix(UtcTime::now().unix_seconds() - 3600, 0));
    auto stale = run(input(""));
    ASSERT_EQ(stale.size(), 1u);
    const auto* failed = std::get_if<ev::Failed>(&stale[0]);
    ASSERT_TRUE(failed) << describe(stale[0]);
    EXPECT_EQ(failed->category, launcher_ui::ErrorCategory::OutOfDate);
    EXPECT_FALSE(failed->message.empty());
}

// The bytes that partial files already hold are counted as the download counts them: a partial
// file of its own counts; a link at a partial's name, or a second name of a file elsewhere, which
// the download takes away and fetches afresh, counts for nothing.
TEST_F(UpdateCheckTask, ResumedBytesCountOnlyPartialFilesTheDownloadContinues) {
    mirror->publish(source(), 1);
    auto first = run(input(""));
    ASSERT_EQ(first.size(), 1u);
    const auto* planned = std::get_if<ev::UpdateCheckResult>(&first[0]);
    ASSERT_TRUE(planned) << describe(first[0]);
    ASSERT_FALSE(planned->plan->chunks_to_download.empty());
    // The first chunk the plan would download; its partial file in the chunk store is what each
    // row plants.
    const ChunkRef chunk = planned->plan->chunks_to_download.front();
    const fs::path store = chunk_store_dir(temp / "install");
    const fs::path part = ChunkStore(store).partial_path(chunk.blake3);
    // Half the compressed size, e.g. 10,000 bytes gives 5,000 held.
    const std::uint64_t held = chunk.compressed_size / 2;
    const fs::path elsewhere = temp / "elsewhere.bin";
    launcher_test::write_file(elsewhere, std::string(held, 'x'));

    struct Row {
        const char* name;
        std::function<void()> plant;
        std::uint64_t counted;
    };
    const std::vector<Row> rows = {
        {"a partial file of its own", [&] { launcher_test::write_file(part, std::string(held, 'x')); }, held},
        {"a symbolic link to a file elsewhere", [&] { fs::create_symlink(elsewhere, part); }, 0},
        {"a second name of a file elsewhere", [&] { fs::create_hard_link(elsewhere, part); }, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The store folder must exist for the link rows, and `remove` takes away the previous
        // row's file or link (not its target) so each row starts from nothing.
        fs::create_directories(store);
        fs::remove(part);
        row.plant();
        auto checked = run(input(""));
        ASSERT_EQ(checked.size(), 1u);
        const auto* result = std::get_if<ev::UpdateCheckResult>(&checked[0]);
        ASSERT_TRUE(result) << describe(checked[0]);
        // Only the file of its own counts `held`; a symbolic or hard link at the partial's name
        // counts 0.
        EXPECT_EQ(result->resumed_bytes, row.counted);
    }
}

TEST_F(UpdateCheckTask, ANewerLauncherStartedEndsTheCheckWithoutAResult) {
    // The mirror carries a launcher of version 3 ("3.0"); with the mode file saying version=3 the
    // new launcher starts, and the check ends after two events with no check result.
    mirror->publish(source(), 1, launcher_publisher::LauncherInput{ZOKA_FAKE_LAUNCHER, 3, "3.0"});
    auto events = run(input("version=3\n"));
    ASSERT_EQ(events.size(), 2u) << describe(events.back());
    const auto* updating = std::get_if<ev::LauncherUpdating>(&events[0]);
    ASSERT_TRUE(updating);
    EXPECT_EQ(updating->display_version, "3.0");
    EXPECT_EQ(updating->version, 3u);
    EXPECT_TRUE(std::holds_alternative<ev::NewLauncherStarted>(events[1]));
}

TEST_F(UpdateCheckTask, AFailedSelfUpdateContinuesWithTheCurrentLauncherAndIsNotTriedTwice) {
    mirror->publish(source(), 1, launcher_publisher::LauncherInput{ZOKA_FAKE_LAUNCHER, 3, "3.0"});
    // With self_test=fail-silent the new launcher does not take over: the check reports that it
    // keeps the current launcher with the message prefix below, then sends its result.
    auto events = run(input("version=3\nself_test=fail-silent\n"));
    ASSERT_EQ(events.size(), 3u) << describe(events.back());
    EXPECT_TRUE(std::holds_alternative<ev::LauncherUpdating>(events[0]));
    const auto* kept = std::get_if<ev::ContinueWithCurrentLauncher>(&events[1]);
    ASSERT_TRUE(kept) << describe(events[1]);
    EXPECT_EQ(kept->version, 3u);
    EXPECT_TRUE(kept->message.starts_with("Chưa cập nhật được trình khởi chạy lên bản 3.0 (vẫn dùng bản cũ): "))
        << kept->message;
    EXPECT_TRUE(std::holds_alternative<ev::UpdateCheckResult>(events[2])) << describe(events[2]);

    // The view passes the failed version back; and the version this process was started as.
    auto failed_before = input("version=3\n");
    // Given the version that failed before, the check skips the self-update: no LauncherUpdating,
    // only the result.
    failed_before.failed_self_update_version = 3;
    auto second = run(std::move(failed_before));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ev::UpdateCheckResult>(second[0])) << describe(second[0]);
    auto started_as = input("version=3\n");
    // Likewise when this process already runs as version 3, the check goes straight to the result.
    started_as.installed_self_update_version = 3;
    auto third = run(std::move(started_as));
    ASSERT_EQ(third.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ev::UpdateCheckResult>(third[0]));
}

}  // namespace
