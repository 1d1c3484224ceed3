// The game's whole round trip without a window: a release installed from nginx, a sign-in and a
// ticket from the fake website, the fake game client started with that ticket and watched by
// the real monitor thread, and on a crash the bundle uploaded to the fake crash server.
#include "platform/test_hooks.hpp"
#include "view/event_pump.hpp"
#include "view/game_monitor.hpp"
#include "view/launcher_view.hpp"
#include "view/operations.hpp"

#include "fake_crash_server.hpp"
#include "fake_site.hpp"
#include "platform/seal_key.hpp"
#include "support/chunk_fixture.hpp"
#include "view_mirror_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace launcher_core;
using namespace launcher_ui;
namespace st = launcher_ui::launcher_stage;
using launcher_test::FakeSite;
using launcher_test::read_file;
using launcher_test::write_file;

class GameMonitorIntegration : public launcher_test::ViewMirrorFixture {
protected:
    void SetUp() override {
        ViewMirrorFixture::SetUp();
        fs::create_directories(source() / "client");
        fs::copy_file(ZOKA_FAKE_GAME_CLIENT, source() / "client" / "game.bin");
        write_file(source() / "client.component.json",
                   R"({"mount_dir": "game/client", "launch": {"exe": "game.bin", "default_args": []}})");
        write_file(source() / "data-shared" / "world.pak", launcher_test::pseudo_random_bytes(1, 50'000));
        site.add_account("daihiep", "mat-khau-1");
        ::setenv("ZOKA_CRASH_SERVER", crash_server.upload_url().c_str(), 1);
        ::setenv("FAKE_CLIENT_REPORT", (temp / "report.txt").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("ZOKA_CRASH_SERVER");
        ::unsetenv("FAKE_CLIENT_REPORT");
        ::unsetenv("FAKE_CLIENT_EXIT");
    }

    fs::path client_dir() const { return root() / "game" / "client"; }

    // The view as the window builds it: real tasks, the real monitor thread, the site's client
    // and account store in the card.
    std::unique_ptr<LauncherView> make_view() {
        LauncherViewInit in = view_init();
        auto store = AccountStore::load(root());
        EXPECT_TRUE(store);
        in.account.slot = client_slot::Ready{site.client(), std::move(*store)};
        in.site_url = site.base_url();
        in.seams.start_game_monitor = game_monitor_starter();
        return std::make_unique<LauncherView>(std::move(in));
    }

    // Installs release 1 and signs in through the real sign-in task.
    void install_and_sign_in(LauncherView& view) {
        start_update_check(view);
        tick_until(view, [&] { return !is_busy(view.stage) && !view.recovering; });
        ASSERT_TRUE(std::holds_alternative<st::NotInstalled>(view.stage)) << view.status;
        start_update(view, false);
        tick_until(view, [&] { return !is_busy(view.stage) && !view.recovering; });
        ASSERT_TRUE(std::holds_alternative<st::ReadyToPlay>(view.stage)) << view.status;

        auto form = take_form_for_request(view.account);
        ASSERT_TRUE(form);
        spawn_view_task(*runtime, view_task::SignIn{std::move(form->first), std::move(form->second),
                                                    SecretString("daihiep"), SecretString("mat-khau-1"), view.sender()});
        tick_until(view, [&] { return !view.account.slot_busy(); });
        ASSERT_TRUE(view.account.signed_in()) << view.account.notice.value_or("");
    }

    // Start in ReadyToPlay: the ticket is fetched and the game client started with it.
    void play(LauncherView& view, int exit_code) {
        ::setenv("FAKE_CLIENT_EXIT", std::to_string(exit_code).c_str(), 1);
        fs::remove(temp / "report.txt");
        const auto tickets = site.request_count(FakeSite::kTicketPath);
        start_play(view);
        tick_until(view, [&] { return fs::exists(temp / "report.txt") && !view.account.slot_busy(); });
        EXPECT_EQ(site.request_count(FakeSite::kTicketPath), tickets + 1);
    }

    platform::ScopedSealKeyLocation seal_key{temp / "seal.key"};
    FakeSite site;
    fake_crash_server::FakeCrashServer crash_server;
};

TEST_F(GameMonitorIntegration, ExitTwentyShowsTheUpdateTextAndChecks) {
    publish(1);
    auto view = make_view();
    install_and_sign_in(*view);

    write_file(source() / "data-shared" / "extra.pak", launcher_test::pseudo_random_bytes(2, 30'000));
    publish(2);
    play(*view, 20);
    // The game's exit arrives through the monitor thread; the check it starts comes next.
    tick_until(*view, [&] { return std::holds_alternative<st::CheckingUpdates>(view->stage); });
    EXPECT_EQ(view->game_notice, "Trò chơi có bản cập nhật mới. Hãy cập nhật trước khi vào lại.");
    const std::string report = read_file(temp / "report.txt");
    EXPECT_NE(report.find("ticket ok daihiep\n"), std::string::npos) << report;
    EXPECT_NE(report.find("ZOKA_SITE_URL " + site.base_url() + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("cwd " + client_dir().native() + "\n"), std::string::npos) << report;

    tick_until(*view, [&] { return !is_busy(view->stage) && !view->recovering; });
    const auto* update = std::get_if<st::UpdateAvailable>(&view->stage);
    ASSERT_TRUE(update) << view->status;
    EXPECT_EQ(update->display_version, "2");
    EXPECT_EQ(crash_server.request_count(), 0u);
}

TEST_F(GameMonitorIntegration, CrashUploadsTheBundleAndSaysSo) {
    publish(1);
    auto view = make_view();
    install_and_sign_in(*view);

    // The bundle the crashing client leaves in its folder.
    write_file(client_dir() / "CrashReports" / "20261214T120000Z-1" / "meta.json", R"({"reason":"test crash"})");
    write_file(client_dir() / "CrashReports" / "20261214T120000Z-1" / "game_tail.log", "last words\n");
    play(*view, 1);
    tick_until(*view, [&] { return view->status.starts_with("Trò chơi vừa đóng đột ngột."); });
    const std::string report = read_file(temp / "report.txt");
    EXPECT_NE(report.find("ticket ok daihiep\n"), std::string::npos) << report;
    EXPECT_EQ(view->status, "Trò chơi vừa đóng đột ngột. Đã gửi báo cáo lỗi.");
    const auto uploads = crash_server.uploads();
    ASSERT_EQ(uploads.size(), 1u) << (crash_server.rejections().empty() ? "" : crash_server.rejections()[0]);
    ASSERT_NE(uploads[0].part("meta"), nullptr);
    EXPECT_EQ(uploads[0].part("meta")->bytes, R"({"reason":"test crash"})");
    ASSERT_NE(uploads[0].part("game_tail"), nullptr);
    EXPECT_TRUE(fs::exists(client_dir() / "CrashReports" / "20261214T120000Z-1" / ".sent"));
}

}  // namespace
