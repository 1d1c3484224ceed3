// Play without a window: the view asks the fake website for a game ticket through the real
// ticket task and starts the fake game client with it; and the site configuration request
// turns the site's answer into its event.
#include "platform/test_hooks.hpp"
#include "view/event_pump.hpp"
#include "view/launcher_view.hpp"
#include "view/main_window_content.hpp"
#include "view/operations.hpp"

#include "account/hex32.hpp"
#include "fake_site.hpp"
#include "json/record.hpp"
#include "log.hpp"
#include "platform/seal_key.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"
#include "tasks/account_requests.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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
namespace ev = launcher_ui::ui_event;
namespace st = launcher_ui::launcher_stage;
using launcher_test::FakeSite;

class ViewPlay : public ::testing::Test {
protected:
    // The fake game client writes its report to the path in FAKE_CLIENT_REPORT, which a spawned
    // child inherits from this process. TearDown removes the variable so later tests in the same
    // process do not see it.
    void SetUp() override { ::setenv("FAKE_CLIENT_REPORT", (temp / "report.txt").c_str(), 1); }
    void TearDown() override { ::unsetenv("FAKE_CLIENT_REPORT"); }

    fs::path root() const { return temp / "install"; }

    SiteClient site_client() { return site.client(); }

    // The account store signed in as "alice" with a session the site knows.
    AccountStore signed_in_store() {
        auto store = AccountStore::load(root());
        EXPECT_TRUE(store);
        // The site session is opened for this store's own device id, hex-encoded. The returned
        // token is decoded back to bytes for the saved session.
        const auto device = hex32_encode(std::span<const std::uint8_t, 32>(store->device_id().data(), 32));
        const std::string token = site.open_session("alice", std::string(device.view()));
        EXPECT_TRUE(store->save(AccountSession{"alice", std::nullopt, *hex32_decode(token), 7}));
        // The store is moved out of the Result, so the caller owns the only copy.
        return std::move(*store);
    }

    // The classic client installed with the fake game client as its executable.
    static ActiveState startable_client(const fs::path& root) {
        fs::create_directories(root / "game");
        // The launch path resolves under mount_dir, so the game runs as root()/game/client.exe.
        // The failure test overwrites that same file.
        fs::copy_file(ZOKA_FAKE_GAME_CLIENT, root / "game" / "client.exe");
        ActiveState state;
        state.channel = "live";
        state.release_version = 1;
        state.display_version = "1";
        state.installed_components = {"client"};
        ComponentSpec spec;
        spec.mount_dir = "game";
        // A component counts as startable here only because launch is filled in; exe is relative
        // to mount_dir.
        spec.launch.emplace();
        spec.launch->exe = "client.exe";
        state.manifest.components = {{"client", spec}};
        return state;
    }

    // A view of a signed-in player whose game is installed, ready to play; the game sessions it
    // starts are kept in `monitors` instead of being watched.
    LauncherViewInit signed_in_init(InstanceLock lock, std::vector<GameSession>& monitors) {
        LauncherViewInit in;
        in.settings = LauncherSettings::defaults();
        in.settings.install_root = root();
        in.installed = startable_client(root());
        in.runtime = runtime;
        in.instance_lock = std::make_shared<InstanceLock>(std::move(lock));
        // The session is read before the store is moved into the Ready slot, because after the
        // move the store is no longer reachable from this scope.
        AccountStore store = signed_in_store();
        in.account.session = store.session();
        in.account.slot = client_slot::Ready{site_client(), std::move(store)};
        in.site_url = site.base_url();
        // monitors is held by reference, so the vector must outlive the view. Returning an empty
        // error_code reports that the monitor started.
        in.seams.start_game_monitor = [&monitors](GameSession session) {
            monitors.push_back(std::move(session));
            return std::error_code();
        };
        return in;
    }

    // Unlike the mirror fixture's version, this loop has a one-minute limit and ignores the pump's
    // quit request.
    void tick_until(LauncherView& view, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << view.status;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pump_tick(view);
        }
    }

    launcher_test::TempDir temp;
    // Members are built in declaration order, so temp exists before the seal key location is set
    // inside it.
    platform::ScopedSealKeyLocation seal_key{temp / "seal.key"};
    FakeSite site;
    std::shared_ptr<runtime::Runtime> runtime = std::make_shared<runtime::Runtime>();
};

TEST_F(ViewPlay, StartFetchesATicketAndHandsItToTheGame) {
    auto lock = InstanceLock::try_acquire(root());
    ASSERT_TRUE(lock);
    std::vector<GameSession> monitors;
    LauncherView view(signed_in_init(std::move(*lock), monitors));
    // The stage is set directly, so start_play begins from an installed, ready game without any
    // update check.
    view.stage = st::ReadyToPlay{};

    start_play(view);
    // This is checked before any tick, which shows that the ticket request is already under way
    // when start_play returns.
    EXPECT_EQ(view.status, "Đang lấy vé vào game...");
    // The account slot stays busy while the ticket task holds the store, so it becoming free marks
    // the task's end.
    tick_until(view, [&] { return !view.account.slot_busy(); });

    EXPECT_EQ(view.status, "Đang vào game... Chúc đại hiệp chơi vui!");
    EXPECT_EQ(site.request_count(FakeSite::kTicketPath), 1u);
    EXPECT_TRUE(view.account.signed_in());  // the refreshed session came back with the store
    EXPECT_FALSE(view.account.notice);
    ASSERT_EQ(monitors.size(), 1u);
    // The game was spawned for real, so the test waits for it to exit before the report file is
    // complete.
    auto exit = monitors[0].child.wait();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->success());
    const std::string report = launcher_test::read_file(temp / "report.txt");
    EXPECT_NE(report.find("ticket ok alice\n"), std::string::npos) << report;
    EXPECT_NE(report.find("ZOKA_SITE_URL " + site.base_url() + "\n"), std::string::npos) << report;
}

// A client file that the system refuses to start (a foreign format, no execute permission): the
// play ends in Failed with the reason in the details, the status says so, a warning is logged,
// and the version line keeps saying that the installed game needs no update.
TEST_F(ViewPlay, AGameThatCannotStartEndsInFailedWithItsReason) {
    struct Case {
        const char* name;
        std::string content;
        fs::perms perms;
        std::errc reason;
    };
    // Each case leaves the file unstartable for a different system reason: wrong format with
    // execute permission, or valid content with only read and write permission.
    const Case cases[] = {
        {"not a program", "not a program\n", fs::perms::owner_all, std::errc::executable_format_error},
        {"not executable", launcher_test::read_file(ZOKA_FAKE_GAME_CLIENT), fs::perms::owner_read | fs::perms::owner_write,
         std::errc::permission_denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The root is wiped so each case starts over with a fresh lock, account store and client
        // file.
        fs::remove_all(root());
        auto lock = InstanceLock::try_acquire(root());
        ASSERT_TRUE(lock);
        std::vector<GameSession> monitors;
        LauncherViewInit in = signed_in_init(std::move(*lock), monitors);
        // This runs after signed_in_init has copied the fake client, so it replaces that file.
        launcher_test::write_file(root() / "game" / "client.exe", c.content);
        fs::permissions(root() / "game" / "client.exe", c.perms);
        LauncherView view(std::move(in));
        view.stage = st::ReadyToPlay{};
        // A release with display_version "1" lets version_line compare installed 1 against release
        // 1.
        view.release = VerifiedRelease{};
        view.release->manifest.display_version = "1";
        // Capture starts just before start_play, so only the play's records are counted.
        ScopedLogCapture logs;

        start_play(view);
        tick_until(view, [&] { return !view.account.slot_busy(); });

        const auto* failed = std::get_if<st::Failed>(&view.stage);
        ASSERT_NE(failed, nullptr) << view.status;
        // The message is the generic path error for the install root, while the exe path and the
        // system reason appear only in the details.
        EXPECT_EQ(failed->message, CoreError(CoreError::IoPath{root(), {}}).user_message());
        const std::string exe = (root() / "game" / "client.exe").string();
        EXPECT_NE(failed->details.find(exe), std::string::npos) << failed->details;
        EXPECT_NE(failed->details.find(std::make_error_code(c.reason).message()), std::string::npos) << failed->details;
        EXPECT_EQ(view.status, failed->message);
        EXPECT_EQ(version_line(view), "Phiên bản: 1 / 1 - Không cần cập nhật");
        EXPECT_TRUE(monitors.empty());
        const auto records = logs.records_of("launcher_ui::view::game");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, LogLevel::Warn);
        EXPECT_EQ(records[0].field("error"), failed->details);
    }
}

TEST_F(ViewPlay, SiteConfigurationRequestSendsItsOneEvent) {
    auto [sender, receiver] = make_channel<UiEvent>();
    site.set_config_body(R"({"result":"ok","google_client_id":"client-1.apps","password_signin":false})");
    launcher_test::TestReply unavailable;
    unavailable.status = 503;
    unavailable.body = R"({"result":"busy"})";

    // The helper polls for up to a minute. On timeout it records a failure and returns a Paused
    // placeholder, so the caller's type checks fail instead of the test hanging.
    const auto next_event = [&receiver = receiver] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto event = receiver.try_receive()) return std::move(*event);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no event";
        return UiEvent(ev::Paused{});
    };

    spawn_site_config_fetch(*runtime, site_client(), sender);
    const auto loaded = next_event();
    const auto* config = std::get_if<ev::SiteConfigLoaded>(&loaded);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->google_client_id, "client-1.apps");
    EXPECT_FALSE(config->password_signin);

    // From here the site answers the config path with 503, so the second fetch must produce
    // SiteConfigFailed.
    site.script(FakeSite::kConfigPath, unavailable);
    spawn_site_config_fetch(*runtime, site_client(), sender);
    EXPECT_TRUE(std::holds_alternative<ev::SiteConfigFailed>(next_event()));
}

}  // namespace
