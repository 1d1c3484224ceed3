// The view driven by its event pump alone, without a window: the real update tasks on a real
// runtime against releases made by the publisher and served by nginx over TLS. The test does
// what the buttons do and ticks the pump as the window's timer would.
#include "view/event_pump.hpp"
#include "view/main_window_content.hpp"
#include "view/launcher_view.hpp"
#include "view/operations.hpp"

#include "support/chunk_fixture.hpp"
#include "view_mirror_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace launcher_core;
using namespace launcher_ui;
namespace st = launcher_ui::launcher_stage;
using launcher_test::read_file;
using launcher_test::write_file;

class ViewEndToEnd : public launcher_test::ViewMirrorFixture {
protected:
    void SetUp() override {
        ViewMirrorFixture::SetUp();
        write_file(source() / "client" / "game.bin", launcher_test::pseudo_random_bytes(1, 40'000));
        write_file(source() / "client.component.json",
                   R"({"mount_dir": "game/client", "launch": {"exe": "game.bin", "default_args": []}})");
        write_file(source() / "data-shared" / "packs" / "world.pak", launcher_test::pseudo_random_bytes(2, 200'000));
    }

    std::unique_ptr<LauncherView> make_view() {
        LauncherViewInit in = view_init();
        in.settings.max_chunk_retries = 1;
        in.account.slot = client_slot::Failed{"offline"};
        in.seams.notify = [this] { ++redraws; };
        return std::make_unique<LauncherView>(std::move(in));
    }

    // Ticks the pump until `done` holds; records each stage the view passes through.
    void tick_until(LauncherView& view, const std::function<bool()>& done) {
        const auto note_stage = [&] {
            if (stages.empty() || stages.back() != stage_name(view.stage)) stages.push_back(stage_name(view.stage));
        };
        note_stage();
        ViewMirrorFixture::tick_until(view, done, std::chrono::minutes(3), note_stage);
    }

    void expect_installed(const std::string& pack) {
        EXPECT_EQ(read_file(root() / "game" / "client" / "game.bin"), read_file(source() / "client" / "game.bin"));
        EXPECT_EQ(read_file(root() / "data-shared" / "packs" / pack), read_file(source() / "data-shared" / "packs" / pack));
    }

    std::vector<std::string_view> stages;
    int redraws = 0;
};

TEST_F(ViewEndToEnd, ChecksInstallsThenPausesAndResumesAnUpdate) {
    publish(1);
    auto view = make_view();
    EXPECT_EQ(view->stage, LauncherStage(st::ReadyToCheck{}));

    // The first start: nothing installed.
    start_update_check(*view);
    tick_until(*view, [&] { return !is_busy(view->stage) && !view->recovering; });
    const auto* offered = std::get_if<st::NotInstalled>(&view->stage);
    ASSERT_TRUE(offered) << view->status;
    EXPECT_GT(offered->download_bytes, 200'000u);
    EXPECT_EQ(view->status, "Chưa cài trò chơi. Bấm Bắt đầu để tải và cài đặt.");
    EXPECT_TRUE(view->progress_detail.starts_with("Cần tải: ")) << view->progress_detail;

    // Start: download and install.
    start_update(*view, false);
    EXPECT_EQ(view->stage, LauncherStage(st::Updating{}));
    tick_until(*view, [&] { return !is_busy(view->stage) && !view->recovering; });
    ASSERT_EQ(view->stage, LauncherStage(st::ReadyToPlay{})) << view->status;
    EXPECT_EQ(view->status, "Cập nhật hoàn tất (1). Sẵn sàng vào game!");
    EXPECT_TRUE(has_client_component(*view));
    expect_installed("world.pak");
    EXPECT_EQ(stages, (std::vector<std::string_view>{"ReadyToCheck", "CheckingUpdates", "NotInstalled", "Updating",
                                                 "ReadyToPlay"}));
    EXPECT_GT(redraws, 0);

    // Release 2 brings a new pack; the download is slowed down so that it can be paused.
    write_file(source() / "data-shared" / "packs" / "extra.pak", launcher_test::pseudo_random_bytes(3, 1'500'000));
    publish(2);
    start_update_check(*view);
    tick_until(*view, [&] { return !is_busy(view->stage) && !view->recovering; });
    const auto* update = std::get_if<st::UpdateAvailable>(&view->stage);
    ASSERT_TRUE(update) << view->status;
    EXPECT_EQ(update->display_version, "2");
    EXPECT_GE(update->download_bytes, 1'500'000u);

    view->settings.max_download_bytes_per_sec = 128 * 1024;
    start_update(*view, false);
    tick_until(*view, [&] { return view->progress_phase == UpdatePhase::Downloading || (!is_busy(view->stage) && !view->recovering); });
    ASSERT_EQ(view->stage, LauncherStage(st::Updating{})) << "the download ended before it could be paused";
    view->pause_flag->store(true);  // the pause link
    tick_until(*view, [&] { return !is_busy(view->stage) && !view->recovering; });
    ASSERT_EQ(view->stage, LauncherStage(st::Paused{})) << view->status;
    EXPECT_EQ(view->status, "Đã tạm dừng tải. Bấm Bắt đầu để tải tiếp.");
    ASSERT_TRUE(view->installed);
    EXPECT_EQ(view->installed->display_version, "1");

    // Resume at full speed: the figures go on from where the pause left them, nothing moves back
    // until the download is over.
    ASSERT_TRUE(view->download);
    const DownloadFigures paused = *view->download;
    const float paused_bar = view->progress;
    const auto overall = [&] { return overall_fraction(view->stage, view->progress_phase, view->progress); };
    const double paused_overall = overall();
    EXPECT_GT(paused.done, 0u);
    view->settings.max_download_bytes_per_sec.reset();
    start_update(*view, false);
    const auto not_back = [&] {
        if (!std::holds_alternative<st::Updating>(view->stage) || view->progress_phase > UpdatePhase::Downloading) return;
        EXPECT_GE(view->progress, paused_bar) << view->status;
        EXPECT_GE(overall(), paused_overall) << view->status;
        ASSERT_TRUE(view->download);
        EXPECT_EQ(view->download->total, paused.total);
        EXPECT_GE(view->download->done, paused.done);
    };
    not_back();
    ViewMirrorFixture::tick_until(*view, [&] { return !is_busy(view->stage) && !view->recovering; },
                                  std::chrono::minutes(3), not_back);
    ASSERT_EQ(view->stage, LauncherStage(st::ReadyToPlay{})) << view->status;
    EXPECT_EQ(view->status, "Cập nhật hoàn tất (2). Sẵn sàng vào game!");
    expect_installed("extra.pak");
}

// The mirror stops in the middle of the download: the player is told the update server cannot
// be reached (not that the data is damaged), and the figures left on screen are the bytes that
// did arrive, without a speed, beside a bar at their fraction.
TEST_F(ViewEndToEnd, AMirrorThatStopsMidDownloadIsANetworkFailure) {
    write_file(source() / "data-shared" / "packs" / "world.pak", launcher_test::pseudo_random_bytes(4, 3'000'000));
    // Small chunks: a stopping nginx still finishes the replies it started, so the download
    // must still have requests to make when it stops.
    publish(1, launcher_core::ChunkParams{4096, 16384, 65536});
    auto view = make_view();
    start_update_check(*view);
    tick_until(*view, [&] { return !is_busy(view->stage) && !view->recovering; });
    ASSERT_TRUE(std::holds_alternative<st::NotInstalled>(view->stage)) << view->status;

    view->settings.max_download_bytes_per_sec = 256 * 1024;
    start_update(*view, false);
    tick_until(*view, [&] { return view->progress_phase == UpdatePhase::Downloading || (!is_busy(view->stage) && !view->recovering); });
    ASSERT_EQ(view->stage, LauncherStage(st::Updating{})) << "the download ended before the mirror stopped";
    EXPECT_NE(view->progress_detail.find("/s"), std::string::npos) << view->progress_detail;
    mirror.reset();  // nginx stops: connections are refused from now on

    tick_until(*view, [&] { return !is_busy(view->stage) && !view->recovering; });
    const auto* failed = std::get_if<st::Failed>(&view->stage);
    ASSERT_TRUE(failed) << view->status;
    EXPECT_EQ(failed->message, "Không thể kết nối tới máy chủ cập nhật.");
    EXPECT_EQ(failed->category, ErrorCategory::Network) << failed->details;
    EXPECT_TRUE(failed->details.starts_with("network request failed for 'https://127.0.0.1:")) << failed->details;
    EXPECT_EQ(view->status, failed->message);
    ASSERT_TRUE(view->download);
    EXPECT_EQ(view->progress_detail.find("/s"), std::string::npos) << view->progress_detail;
    EXPECT_FLOAT_EQ(view->progress, static_cast<float>(view->download->done) / static_cast<float>(view->download->total));
}

}  // namespace
