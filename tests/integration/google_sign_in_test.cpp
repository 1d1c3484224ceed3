// Google sign-in from the account card to the card's notice without a window: the real task on
// the runtime, the fake website's consent page and exchange, and the test as the browser.
#include "view/event_pump.hpp"
#include "view/google_sign_in.hpp"
#include "view/launcher_view.hpp"

#include "fake_site.hpp"
#include "platform/seal_key.hpp"
#include "platform/test_hooks.hpp"
#include "runtime/runtime.hpp"
#include "support/loopback_browser.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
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
using launcher_test::FakeSite;

// Members are built in declaration order, so `temp` exists before `seal_key` points into it and
// before the view's install root is taken from it; `opened` collects each URL the view asks the
// window to open, and the test plays the browser on them.
class GoogleSignInView : public ::testing::Test {
protected:
    fs::path root() const { return temp / "install"; }

    SiteClient site_client() { return site.client(); }

    // Builds the view with a card that is already ready: the fake site's client, the account store
    // loaded from the install root, and a loaded site config. The `open_url` seam records the URL
    // instead of starting a browser.
    std::unique_ptr<LauncherView> make_view() {
        LauncherViewInit in;
        in.settings = LauncherSettings::defaults();
        in.settings.install_root = root();
        in.runtime = runtime;
        auto store = AccountStore::load(root());
        EXPECT_TRUE(store);
        in.account.slot = client_slot::Ready{site_client(), std::move(*store)};
        in.account.site_config = site_config_status::Loaded{SiteConfig{"client-1.apps.example", true}};
        in.site_url = site.base_url();
        in.seams.window.open_url = [this](const std::string& url) { opened.push_back(url); };
        return std::make_unique<LauncherView>(std::move(in));
    }

    // Sleeps 20 ms before each pump tick, for at most one minute. On timeout the fatal assertion
    // returns from this helper only, and its message shows the card's notice.
    void tick_until(LauncherView& view, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << view.account.notice.value_or("");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pump_tick(view);
        }
    }

    // Plays the browser: the consent page approves the URL the view opened, and the redirect
    // goes to the launcher's listener. Returns what the browser was shown.
    std::string approve_in_browser() {
        // The fake site's consent step answers with the redirect location for the URL the view
        // opened; the launcher's listener is on loopback at a port it chose itself.
        const auto location = site.approve_google(opened.at(0));
        EXPECT_TRUE(location);
        const std::string rest = location->substr(std::string_view("http://127.0.0.1:").size());
        const std::size_t slash = rest.find('/');
        const auto port = static_cast<std::uint16_t>(std::stoul(rest.substr(0, slash)));
        return launcher_test::browse(port, launcher_test::get_request(rest.substr(slash)));
    }

    launcher_test::TempDir temp;
    platform::ScopedSealKeyLocation seal_key{temp / "seal.key"};
    FakeSite site;
    // Shared because the view keeps its own reference to the runtime that runs its tasks.
    std::shared_ptr<runtime::Runtime> runtime = std::make_shared<runtime::Runtime>();
    std::vector<std::string> opened;
};

TEST_F(GoogleSignInView, SignedInTheCardShowsTheEmailAndTheSessionIsSaved) {
    site.set_google_email("hoa.lan@example.com");
    auto view = make_view();
    start_google_sign_in(*view);
    // The waiting notice is already set when `start_google_sign_in` returns, before any tick of
    // the pump.
    EXPECT_EQ(view->account.notice, "Đang chờ xác nhận Google trên trình duyệt...");
    tick_until(*view, [&] { return !opened.empty(); });

    const std::string page = approve_in_browser();
    EXPECT_NE(page.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << page;
    // The slot stays busy until the code exchange with the site has finished, so this waits for
    // the whole sign-in.
    tick_until(*view, [&] { return !view->account.slot_busy(); });

    EXPECT_EQ(view->account.notice, "Đã đăng nhập: hoa.lan@example.com.");
    EXPECT_FALSE(view->account.notice_is_error);
    EXPECT_EQ(view->account.google_wait, nullptr);
    // The fake site derives the account id from the email, so the session's account can be
    // compared without reading the reply.
    const std::string account = FakeSite::google_account_for("hoa.lan@example.com");
    ASSERT_TRUE(view->account.session);
    EXPECT_EQ(view->account.session->account, account);
    // Loading the store again from disk shows that the session was written out, not only held in
    // the card.
    const auto saved = AccountStore::load(root());
    ASSERT_TRUE(saved);
    ASSERT_TRUE(saved->session());
    EXPECT_EQ(saved->session()->account, account);
    EXPECT_EQ(saved->session()->display_name, "hoa.lan@example.com");
    // The sign-in opened the browser exactly once.
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(GoogleSignInView, AFailedExchangeIsShownOnTheCardAfterTheBrowserWasToldOfSuccess) {
    // The exchange is scripted to answer 503 "busy", so only the step after the browser's redirect
    // fails.
    launcher_test::TestReply busy;
    busy.status = 503;
    busy.body = R"({"result":"busy"})";
    site.script(FakeSite::kGoogleSignInPath, busy);
    auto view = make_view();
    start_google_sign_in(*view);
    tick_until(*view, [&] { return !opened.empty(); });

    const std::string page = approve_in_browser();
    // The browser's page says sign-in succeeded because the listener answers it before the
    // exchange with the site is made; the failure reaches only the card.
    EXPECT_NE(page.find("<title>Đăng nhập thành công</title>"), std::string::npos) << page;
    tick_until(*view, [&] { return !view->account.slot_busy(); });

    EXPECT_EQ(view->account.notice, "Máy chủ đang bận. Hãy thử lại sau ít phút.");
    EXPECT_TRUE(view->account.notice_is_error);
    EXPECT_FALSE(view->account.session);
    // Nothing was saved: the store on disk holds no session after the failed exchange.
    EXPECT_FALSE(AccountStore::load(root())->session());
}

}  // namespace
