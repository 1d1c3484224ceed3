// The account card against the fake website: the forms, sign-out, the retry of the sign-in
// methods and a refused ticket run their real tasks on the runtime, and the event pump brings
// their results back to the card.
#include "account_site_fixture.hpp"

#include "log.hpp"
#include "platform/seal.hpp"
#include "support/system.hpp"
#include "view/main_window_actions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace launcher_view_test {
namespace {

using launcher_test::FakeSite;

class AccountSite : public AccountSiteFixture {
public:
    // A view whose card talks to `site` through the runtime; other seams still record.
    std::unique_ptr<LauncherView> site_view(bool signed_in = false, const FakeSite* other = nullptr) {
        auto in = init();
        run_tasks(in);
        in.site_url = site.base_url();
        AccountStore store = signed_in ? signed_in_store() : fresh_store();
        // Signed out whatever an earlier case left in the file.
        if (!signed_in) {
            EXPECT_TRUE(store.save(std::nullopt));
        }
        in.account.session = store.session();
        in.account.slot = client_slot::Ready{(other != nullptr ? *other : site).client(), std::move(store)};
        return card_view(std::move(in));
    }

    void wait_for_result(LauncherView& view) {
        tick_until(view, [&] { return !view.account.slot_busy(); });
    }
};

TEST_F(AccountSite, EnterInThePasswordFieldSignsIn) {
    site.add_account("alice", "mật khẩu 1");
    auto view = site_view();
    AccountCard& card = view->account;
    load_config(*view, true);
    type(card.account_field, "  alice ");
    type(card.password_field, "mật khẩu 1");
    key(card.password_field, TextFieldEvent::Submit);
    EXPECT_EQ(card.notice, "Đang đăng nhập...");
    wait_for_result(*view);

    EXPECT_EQ(card.notice, "Đã đăng nhập: alice.");
    EXPECT_FALSE(card.notice_is_error);
    ASSERT_TRUE(card.session);
    EXPECT_EQ(card.session->account, "alice");
    ASSERT_TRUE(session_on_disk());
    EXPECT_EQ(session_on_disk()->account, "alice");
    EXPECT_EQ(site.request_count(FakeSite::kSignInPath), 1u);
}

TEST_F(AccountSite, RegisterWithTheTermsAgreed) {
    struct Row {
        const char* name;
        std::string_view account;
        std::string notice;
        bool error;
    };
    site.add_account("taken", "pw");
    for (const Row& row : {
             Row{"a new account", "binhan", "Tạo tài khoản thành công: binhan.", false},
             Row{"a name already taken", "taken", AccountError(AccountError::AccountTaken{}).user_message(), true},
         }) {
        SCOPED_TRACE(row.name);
        auto view = site_view();
        AccountCard& card = view->account;
        load_config(*view, true);
        set_account_mode(card, true);
        type(card.account_field, row.account);
        type(card.password_field, "matkhau123");
        type(card.confirm_field, "matkhau123");
        card.terms_agreed = true;
        submit_register(*view);
        EXPECT_EQ(card.notice, "Đang tạo tài khoản...");
        wait_for_result(*view);

        EXPECT_EQ(card.notice, row.notice);
        EXPECT_EQ(card.notice_is_error, row.error);
        EXPECT_EQ(card.register_mode, row.error);  // a success goes back to the sign-in form
        EXPECT_EQ(card.terms_agreed, row.error);
        EXPECT_EQ(card.signed_in(), !row.error);
        if (!row.error) {
            const auto saved = session_on_disk();
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->account, row.account);
        }
    }
}

TEST_F(AccountSite, SignOutReachesTheSite) {
    auto view = site_view(true);
    click_account(*view, AccountClick::SignOut);
    EXPECT_FALSE(view->account.signed_in());
    EXPECT_EQ(view->account.notice, "Đang đăng xuất...");
    wait_for_result(*view);
    EXPECT_EQ(view->account.notice, "Đã đăng xuất.");
    EXPECT_FALSE(view->account.signed_in());
    EXPECT_FALSE(session_on_disk());
    EXPECT_EQ(site.request_count(FakeSite::kSignOutPath), 1u);
}

TEST_F(AccountSite, SignOutWithTheSiteDownStillSignsOut) {
    std::optional<FakeSite> down;
    down.emplace();
    auto view = site_view(true, &*down);
    down.reset();  // nothing listens at its address any more
    ScopedLogCapture logs;
    start_sign_out(*view);
    wait_for_result(*view);
    EXPECT_EQ(view->account.notice, "Đã đăng xuất.");
    EXPECT_FALSE(view->account.notice_is_error);
    EXPECT_FALSE(view->account.signed_in());
    EXPECT_FALSE(session_on_disk());
    EXPECT_EQ(logs.records_of("launcher_core::account").size(), 1u);
}

TEST_F(AccountSite, ATicketRefusedWith401SignsTheCardOut) {
    auto in = init();
    run_tasks(in);
    in.installed = startable_client();
    AccountStore store = fresh_store();
    // A session the site never issued: the ticket request is answered 401.
    ASSERT_TRUE(store.save(AccountSession{"alice", std::nullopt, SecretBytes(32), 7}));
    in.account.session = store.session();
    in.account.slot = client_slot::Ready{site.client(), std::move(store)};
    auto view = card_view(std::move(in));
    view->stage = st::ReadyToPlay{};

    start_play(*view);
    wait_for_result(*view);
    const std::string text = AccountError(AccountError::AuthFailed{}).user_message();
    EXPECT_FALSE(view->account.signed_in());
    EXPECT_EQ(view->account.notice, text);
    EXPECT_TRUE(view->account.notice_is_error);
    EXPECT_EQ(view->status, text);
    EXPECT_FALSE(session_on_disk());
    EXPECT_TRUE(seen->monitors.empty());
}

TEST_F(AccountSite, RetryAsksForTheSignInMethodsAgain) {
    auto view = site_view();
    AccountCard& card = view->account;
    card.site_config = site_config_status::Failed{};
    set_account_notice(card, "cũ", true);
    site.set_config_body(R"({"result":"ok","google_client_id":"client-1.apps","password_signin":false})");

    retry_site_config(*view);
    EXPECT_TRUE(std::holds_alternative<site_config_status::Loading>(card.site_config));
    EXPECT_FALSE(card.notice);
    tick_until(*view, [&] { return !std::holds_alternative<site_config_status::Loading>(card.site_config); });
    EXPECT_EQ(google_client_id_offered(card), "client-1.apps");
    EXPECT_EQ(site.request_count(FakeSite::kConfigPath), 1u);

    // While a request holds the client, the retry uses the card's copy of it.
    ASSERT_TRUE(take_form_for_request(card));
    retry_site_config(*view);
    tick_until(*view, [&] { return !std::holds_alternative<site_config_status::Loading>(card.site_config); });
    EXPECT_EQ(site.request_count(FakeSite::kConfigPath), 2u);
}

// A saved sign-in that cannot be read never locks the player out: the card starts signed out
// with the sign-in form and says so once, Start asks for a sign-in, Đăng ký opens its form, and
// a sign-in writes a new file. The old file is kept: beside itself when it never opens for this
// user, in its place when it cannot be read now (it is replaced only by that sign-in's save).
TEST_F(AccountSite, AnUnreadableSavedSignInStillLetsThePlayerSignIn) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SealKeyFile);
    site.add_account("alice", "mật khẩu 1");
    const fs::path file = root() / "account.dat";
    const fs::path aside = root() / "account.dat.broken";
    const fs::path key_file = temp / "seal.key";
    const std::string signed_in =
        R"({"device_id":")" + std::string(64, 'a') + R"(","account":"bob","device_token":")" + std::string(64, 'b') +
        R"(","expires_at":1})";
    const auto sealed = [&](const std::string& plaintext) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(plaintext.data());
        launcher_test::write_file(file, seal({bytes, plaintext.size()}, AccountStore::kSealEntropy).value());
    };
    struct Row {
        const char* name;
        std::function<void()> make;
        bool set_aside;
        std::function<void()> passes = [] {};  // what was in the way goes before the sign-in
    };
    const std::vector<Row> rows = {
        {"damaged bytes", [&] { launcher_test::write_file(file, "not sealed at all"); }, true},
        {"sealed with another user's key",
         [&] {
             platform::ScopedSealKeyLocation other_user(temp / "other-user" / "seal.key");
             sealed(signed_in);
         },
         true},
        {"unreadable now: its key open to others",
         [&] {
             sealed(signed_in);
             fs::permissions(key_file, fs::perms(0644));
         },
         false, [&] { fs::permissions(key_file, fs::perms(0600)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto in = init();
        run_tasks(in);
        in.site_url = site.base_url();
        in.installed = startable_client();
        fs::remove(file);
        fs::remove(aside);
        row.make();
        const std::string before = launcher_test::read_file(file);
        in.account = open_account_card(site.client(), root(), false);
        auto view = card_view(std::move(in));
        AccountCard& card = view->account;
        ASSERT_TRUE(std::holds_alternative<client_slot::Ready>(card.slot));
        EXPECT_FALSE(card.signed_in());
        EXPECT_EQ(card.notice, "Không đọc được thông tin đăng nhập đã lưu trên máy này. Hãy đăng nhập lại.");
        EXPECT_TRUE(card.notice_is_error);
        EXPECT_EQ(launcher_test::read_file(row.set_aside ? aside : file), before);
        EXPECT_EQ(fs::exists(file), !row.set_aside);
        load_config(*view, true);

        view->stage = st::ReadyToPlay{};
        start_play(*view);
        const std::string not_signed_in = AccountError(AccountError::NotSignedIn{}).user_message();
        EXPECT_EQ(card.notice, not_signed_in);
        EXPECT_EQ(view->status, not_signed_in);

        click_side_button(*view, ButtonKind::Register);
        EXPECT_TRUE(card.register_mode);
        EXPECT_FALSE(card.notice);
        set_account_mode(card, false);

        row.passes();
        type(card.account_field, "alice");
        type(card.password_field, "mật khẩu 1");
        submit_sign_in(*view);
        tick_until(*view, [&] { return !card.slot_busy(); });
        EXPECT_EQ(card.notice, "Đã đăng nhập: alice.");
        EXPECT_TRUE(card.signed_in());
        const auto saved = session_on_disk();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->account, "alice");
        if (row.set_aside) {
            EXPECT_EQ(launcher_test::read_file(aside), before);
        }
    }
}

}  // namespace
}  // namespace launcher_view_test
