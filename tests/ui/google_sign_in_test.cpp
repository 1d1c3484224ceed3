// The account card's Google operations and how the pump applies a Google sign-in's result.
#include "view_fixture.hpp"

#include "log.hpp"
#include "view/google_sign_in.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace launcher_view_test {
namespace {

// The notice the card shows while a Google sign-in waits on the browser; it is not an error.
const std::string kWaiting = "Đang chờ xác nhận Google trên trình duyệt...";

// A loaded configuration that offers Google with client id "client-1"; the second field is passed
// as true.
SiteConfigStatus offering_google() { return site_config_status::Loaded{SiteConfig{"client-1", true}}; }

using GoogleSignInCard = ViewFixture;

// For every refused start, no task may be spawned, google_wait must stay null and the slot's
// alternative must not change. A case with a notice must show it as an error; a case without one
// must leave the card's notice untouched.
TEST_F(GoogleSignInCard, StartRefusals) {
    struct Case {
        std::string what;
        std::function<void(AccountCard&)> arrange;
        std::optional<std::string> notice;  // an error notice; none: the card is left as it was
    };
    const std::string terms = "Bạn cần đồng ý với Điều khoản sử dụng và Chính sách bảo mật.";
    const std::string closed = "Chức năng này hiện đang tạm đóng.";
    // The terms check applies in register mode even before the configuration has arrived. A
    // loading or failed configuration, or one without a client id, shows the "closed" message. A
    // busy or failed client refuses silently.
    const std::vector<Case> cases = {
        {"register mode without the terms",
         [](AccountCard& card) {
             card.site_config = offering_google();
             card.register_mode = true;
         },
         terms},
        {"register mode without the terms, before the configuration", [](AccountCard& card) { card.register_mode = true; },
         terms},
        {"configuration still loading", [](AccountCard&) {}, closed},
        {"configuration failed", [](AccountCard& card) { card.site_config = site_config_status::Failed{}; }, closed},
        {"no client id offered",
         [](AccountCard& card) { card.site_config = site_config_status::Loaded{SiteConfig{std::nullopt, true}}; },
         closed},
        {"a request holds the client",
         [](AccountCard& card) {
             card.site_config = offering_google();
             // Taking the form moves the client out of the slot, so the card counts as busy with a
             // request.
             ASSERT_TRUE(take_form_for_request(card));
             set_account_notice(card, "Đang đăng nhập...", false);
         },
         std::nullopt},
        {"the client failed for the run",
         [](AccountCard& card) {
             card.site_config = offering_google();
             card.slot = client_slot::Failed{"x"};
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        // `seen` records tasks across views, so it is cleared for each case before counting
        // spawns.
        seen->tasks.clear();
        auto view = make_view();
        c.arrange(view->account);
        const auto notice_before = view->account.notice;
        // Comparing variant indices checks that the slot keeps the same alternative, whatever it
        // holds.
        const auto slot_before = view->account.slot.index();
        start_google_sign_in(*view);
        if (c.notice) {
            EXPECT_EQ(view->account.notice, *c.notice) << c.what;
            EXPECT_TRUE(view->account.notice_is_error) << c.what;
        } else {
            EXPECT_EQ(view->account.notice, notice_before) << c.what;
        }
        EXPECT_TRUE(seen->tasks.empty()) << c.what;
        EXPECT_EQ(view->account.google_wait, nullptr) << c.what;
        EXPECT_EQ(view->account.slot.index(), slot_before) << c.what;
    }
}

// A start with Google offered and, in register mode, the terms agreed spawns one GoogleSignIn
// task. That task receives the client id and the same cancel flag the card keeps in google_wait,
// and the card shows the waiting notice with its slot busy.
TEST_F(GoogleSignInCard, StartHandsTheClientStoreAndFlagToTheTask) {
    auto view = make_view();
    view->account.site_config = offering_google();
    view->account.register_mode = true;
    view->account.terms_agreed = true;
    start_google_sign_in(*view);

    EXPECT_EQ(view->account.notice, kWaiting);
    EXPECT_FALSE(view->account.notice_is_error);
    EXPECT_TRUE(view->account.slot_busy());
    ASSERT_EQ(seen->tasks.size(), 1u);
    auto* task = task_at<view_task::GoogleSignIn>(0);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->client_id, "client-1");
    ASSERT_NE(view->account.google_wait, nullptr);
    EXPECT_EQ(task->cancel, view->account.google_wait);  // one flag, two holders
    EXPECT_FALSE(task->cancel->load());

    // A second click while it runs starts nothing.
    start_google_sign_in(*view);
    // The busy slot blocks the second start, so the task count stays at one.
    EXPECT_EQ(seen->tasks.size(), 1u);
}

// Cancelling sets the shared flag and shows a non-error "cancelling" notice while google_wait
// stays set. Only the delivered result clears google_wait and returns the store to a Ready slot,
// here with the cancelled error notice.
TEST_F(GoogleSignInCard, CancelRaisesTheFlagWhichStaysUntilTheResult) {
    auto view = make_view();
    set_account_notice(view->account, "x", true);
    cancel_google_sign_in(*view);  // nothing runs: nothing happens
    EXPECT_EQ(view->account.notice, "x");

    view->account.site_config = offering_google();
    start_google_sign_in(*view);
    auto* task = task_at<view_task::GoogleSignIn>(0);
    ASSERT_NE(task, nullptr);
    cancel_google_sign_in(*view);
    EXPECT_TRUE(task->cancel->load());
    EXPECT_EQ(view->account.notice, "Đang huỷ đăng nhập Google...");
    EXPECT_FALSE(view->account.notice_is_error);
    EXPECT_NE(view->account.google_wait, nullptr);

    // The task's store is handed back in the result, which is how the slot becomes Ready again.
    deliver(*view, ev::AccountResult{{AccountOutcome{AccountOutcome::GoogleSignedIn{
                                          std::unexpected(AccountError(AccountError::GoogleCancelled{}))}},
                                      std::move(task->store)}});
    EXPECT_EQ(view->account.google_wait, nullptr);
    EXPECT_EQ(view->account.notice, "Đã huỷ đăng nhập bằng Google.");
    EXPECT_TRUE(view->account.notice_is_error);
    EXPECT_TRUE(std::holds_alternative<client_slot::Ready>(view->account.slot));
}

// A Google result delivered through the pump sets the notice and error flag, asks the window to
// show, and logs a Warn line only on failure.
TEST_F(GoogleSignInCard, TheResultOnTheCard) {
    struct Case {
        std::string what;
        std::expected<SessionSummary, AccountError> result;
        std::string notice;
        bool is_error;
        std::optional<std::string> log;
    };
    // A session without an e-mail is named by the generic "Tài khoản Google" label instead of its
    // account id; each failure kind logs as "account: " followed by its name.
    const std::vector<Case> cases = {
        {"signed in with the e-mail", SessionSummary{"gg0123456789abcd", "a@example.com", 5}, "Đã đăng nhập: a@example.com.",
         false, std::nullopt},
        {"signed in without one", SessionSummary{"gg0123456789abcd", std::nullopt, 5}, "Đã đăng nhập: Tài khoản Google.",
         false, std::nullopt},
        {"timed out", std::unexpected(AccountError(AccountError::GoogleTimeout{})),
         "Quá thời gian chờ xác nhận từ Google. Vui lòng thử lại.", true, "account: GoogleTimeout"},
        {"failed", std::unexpected(AccountError(AccountError::GoogleFailed{})),
         "Đăng nhập bằng Google không thành công. Vui lòng thử lại.", true, "account: GoogleFailed"},
    };
    for (const Case& c : cases) {
        // Window calls accumulate in `seen`, so each case clears them and then expects exactly one
        // "show".
        seen->window.clear();
        auto view = make_view();
        view->account.register_mode = true;
        view->account.terms_agreed = true;
        // The form is taken first so the card is busy as during a real request; the taken pair's
        // second member is the store returned with the result.
        auto taken = take_form_for_request(view->account);
        ASSERT_TRUE(taken);
        ScopedLogCapture logs;
        deliver(*view, ev::AccountResult{{AccountOutcome{AccountOutcome::GoogleSignedIn{c.result}}, std::move(taken->second)}});
        EXPECT_EQ(view->account.notice, c.notice) << c.what;
        EXPECT_EQ(view->account.notice_is_error, c.is_error) << c.what;
        // A success leaves the register form; a failure leaves the form as it was.
        EXPECT_EQ(view->account.register_mode, c.is_error) << c.what;
        EXPECT_EQ(view->account.terms_agreed, c.is_error) << c.what;
        EXPECT_EQ(seen->window, std::vector<std::string>{"show"}) << c.what;
        const auto records = logs.records_of("launcher_ui::view::account");
        if (c.log) {
            ASSERT_EQ(records.size(), 1u) << c.what;
            EXPECT_EQ(records[0].level, LogLevel::Warn);
            EXPECT_EQ(records[0].message, *c.log);
        } else {
            EXPECT_TRUE(records.empty()) << c.what;
        }
    }
}

// Loaded offers its client id, and a later Failed replaces the configuration, so nothing is
// offered again.
TEST_F(GoogleSignInCard, SiteConfigurationEventsDecideWhatIsOffered) {
    auto view = make_view();
    EXPECT_EQ(google_client_id_offered(view->account), std::nullopt);
    deliver(*view, ev::SiteConfigLoaded{"client-2", false});
    EXPECT_EQ(google_client_id_offered(view->account), "client-2");
    deliver(*view, ev::SiteConfigFailed{});
    EXPECT_TRUE(std::holds_alternative<site_config_status::Failed>(view->account.site_config));
    EXPECT_EQ(google_client_id_offered(view->account), std::nullopt);
}

}  // namespace
}  // namespace launcher_view_test
