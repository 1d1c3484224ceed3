// The account card's forms, mode switch, clicks and results, with the tasks recorded instead of
// run: what each action refuses, what it hands to its task, and what a result leaves on the card.
#include "account_card_fixture.hpp"

#include "log.hpp"
#include "view/google_sign_in.hpp"
#include "view/main_window_actions.hpp"

#include <gtest/gtest.h>

namespace launcher_view_test {
namespace {

// Both expected texts come from AccountError's own user_message, so these tests follow whatever
// wording the error type produces instead of keeping a copy of it.
const std::string kClosed = AccountError(AccountError::Closed{}).user_message();
const std::string kTermsRequired = AccountError(AccountError::TermsRequired{}).user_message();

class AccountCardForms : public AccountCardFixture {};

// Each row builds a fresh view, sets up the site configuration and the staff flag, types both
// fields and submits. It then expects either an error notice with nothing sent, or exactly one
// SignIn task.
TEST_F(AccountCardForms, SignInRefusalsAndTheRequest) {
    // Loading sets nothing below, so that row keeps the site_config the fresh view starts with.
    // Failed, PasswordOn and PasswordOff each set the status themselves.
    enum class Config { Loading, Failed, PasswordOn, PasswordOff };
    struct Row {
        const char* name;
        Config config;
        bool staff;
        std::string_view account;
        std::string_view password;
        // With a notice, the submit must be refused with that error. With none, the SignIn task
        // must be recorded.
        std::optional<std::string> notice;  // as an error; none: the request goes out
    };
    const std::string missing = "Hãy nhập tài khoản và mật khẩu.";
    for (const Row& row : {
             Row{"account of spaces", Config::PasswordOn, false, "   ", "secret", missing},
             Row{"account of Unicode spaces", Config::PasswordOn, false, "\u3000\u00a0 ", "secret", missing},
             Row{"no password", Config::PasswordOn, false, "alice", "", missing},
             Row{"methods loading", Config::Loading, false, "alice", "secret", kClosed},
             Row{"methods failed", Config::Failed, true, "alice", "secret", kClosed},
             Row{"password sign-in off", Config::PasswordOff, false, "alice", "secret", kClosed},
             Row{"password sign-in off, staff on", Config::PasswordOff, true, " \u3000alice\t", "secret", std::nullopt},
             Row{"password sign-in on", Config::PasswordOn, false, "alice", "secret", std::nullopt},
         }) {
        SCOPED_TRACE(row.name);
        // seen is fixture state that outlives each row, so it is cleared here. Otherwise the size
        // check and task_at(0) would see tasks from earlier rows.
        seen->tasks.clear();
        auto view = card_view();
        AccountCard& card = view->account;
        // The staff flag lets a password sign-in go out when the loaded config turns password
        // sign-in off. It does not help when the config failed to load, as the "methods failed"
        // row expects kClosed.
        card.staff_signin = row.staff;
        if (row.config == Config::Failed) card.site_config = site_config_status::Failed{};
        if (row.config == Config::PasswordOn || row.config == Config::PasswordOff) {
            load_config(*view, row.config == Config::PasswordOn);
        }
        // type clears the field before inserting, so each field holds exactly the row's text.
        type(card.account_field, row.account);
        type(card.password_field, row.password);

        // This calls the action directly, with no key event, so only the form checks decide the
        // outcome.
        submit_sign_in(*view);
        if (row.notice) {
            EXPECT_EQ(card.notice, *row.notice);
            EXPECT_TRUE(card.notice_is_error);
            EXPECT_TRUE(seen->tasks.empty());
            // A refused submit must leave both fields and the slot as they were. The slot staying
            // Ready means no request took it.
            EXPECT_EQ(card.password_field->text(), row.password);  // kept for another try
            EXPECT_TRUE(std::holds_alternative<client_slot::Ready>(card.slot));
            continue;
        }
        // On success, the task gets the trimmed account and the password. The password field is
        // emptied, the account field is not, and the slot turns Busy with a non-error progress
        // notice.
        ASSERT_EQ(seen->tasks.size(), 1u);
        const auto* task = task_at<view_task::SignIn>(0);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->account, "alice");
        EXPECT_EQ(task->password, "secret");
        EXPECT_EQ(card.account_field->text(), row.account);
        EXPECT_EQ(card.password_field->text(), "");
        EXPECT_EQ(card.notice, "Đang đăng nhập...");
        EXPECT_FALSE(card.notice_is_error);
        EXPECT_TRUE(card.slot_busy());
    }
}

// Once a sign-in has taken the slot, neither a second enter nor a register submit may record a
// task or change the notice.
TEST_F(AccountCardForms, ASecondSubmitWhileBusyDoesNothing) {
    auto view = card_view();
    AccountCard& card = view->account;
    load_config(*view, true);
    type(card.account_field, "alice");
    type(card.password_field, "secret");
    key(card.password_field, TextFieldEvent::Submit);  // enter in the password field submits
    ASSERT_EQ(seen->tasks.size(), 1u);
    // This saves the redraw count, so the last check shows the refused submit still asked for a
    // redraw.
    const int redraws = seen->notified;

    type(card.password_field, "again");
    key(card.password_field, TextFieldEvent::Submit);
    // register_mode is set by plain assignment, not through set_account_mode. That function would
    // clear the password fields, as SwitchingModes shows, and the typed "again" would then be
    // lost.
    card.register_mode = true;
    type(card.confirm_field, "again");
    card.terms_agreed = true;
    submit_register(*view);
    EXPECT_EQ(seen->tasks.size(), 1u);
    EXPECT_EQ(card.notice, "Đang đăng nhập...");
    EXPECT_EQ(card.password_field->text(), "again");
    EXPECT_GT(seen->notified, redraws);  // a submit from a field asks for a redraw
}

// The rows fix the order of the register checks. Blank fields come first, then a password
// mismatch, then the terms, then whether registration is open at all.
TEST_F(AccountCardForms, RegisterChecksInOrderThenTheRequest) {
    struct Row {
        const char* name;
        bool password_signin;
        bool staff;
        std::string_view account, password, confirm;
        bool terms;
        std::optional<std::string> notice;
    };
    const std::string all = "Hãy nhập đầy đủ tài khoản và mật khẩu.";
    const std::string differ = "Hai lần nhập mật khẩu không giống nhau.";
    for (const Row& row : {
             // The first row fails every check yet expects the blank-fields notice, which puts
             // that check first. An empty confirmation also counts as blank, and the mismatch
             // check is case-sensitive ("abc" against "ABC"). A staff flag with password sign-in
             // off still leaves registration closed.
             Row{"all empty, terms off, passwords differ: empty first", true, false, "", "", "", false, all},
             Row{"confirmation empty", true, false, "bob", "pw1", "", false, all},
             Row{"passwords differ before terms", true, false, "bob", "pw1", "pw2", false, differ},
             Row{"passwords differ in case", true, false, "bob", "abc", "ABC", true, differ},
             Row{"terms off", true, false, "bob", "pw1", "pw1", false, kTermsRequired},
             Row{"staff sign-in does not open registration", false, true, "bob", "pw1", "pw1", true, kClosed},
             Row{"everything right", true, false, " bob ", "pw1", "pw1", true, std::nullopt},
         }) {
        SCOPED_TRACE(row.name);
        seen->tasks.clear();
        auto view = card_view();
        AccountCard& card = view->account;
        card.staff_signin = row.staff;
        load_config(*view, row.password_signin);
        // Register mode is entered before typing, because switching modes empties the password and
        // confirm fields.
        set_account_mode(card, true);
        type(card.account_field, row.account);
        type(card.password_field, row.password);
        type(card.confirm_field, row.confirm);
        card.terms_agreed = row.terms;

        key(card.confirm_field, TextFieldEvent::Submit);  // enter in the confirm field submits
        if (row.notice) {
            EXPECT_EQ(card.notice, *row.notice);
            EXPECT_TRUE(card.notice_is_error);
            EXPECT_TRUE(seen->tasks.empty());
            EXPECT_EQ(card.password_field->text(), row.password);
            EXPECT_EQ(card.confirm_field->text(), row.confirm);
            continue;
        }
        // There is no size check here. task_at(0) relies on the clear at the top of the row, and
        // on the refused rows having recorded nothing.
        const auto* task = task_at<view_task::Register>(0);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->account, "bob");
        EXPECT_EQ(task->password, "pw1");
        EXPECT_TRUE(task->agree);
        EXPECT_EQ(card.password_field->text(), "");
        EXPECT_EQ(card.confirm_field->text(), "");
        EXPECT_EQ(card.notice, "Đang tạo tài khoản...");
        EXPECT_FALSE(card.notice_is_error);
    }
}

// set_account_mode acts only on a real change. Then it clears the notice and both password fields,
// but keeps the account text and the terms box.
TEST_F(AccountCardForms, SwitchingModes) {
    auto view = card_view();
    AccountCard& card = view->account;
    type(card.account_field, "alice");
    type(card.password_field, "pw");
    type(card.confirm_field, "pw");
    card.terms_agreed = true;
    set_account_notice(card, "giữ nguyên", true);

    // Asking for the mode already shown is a no-op, so the error notice and the typed password
    // survive.
    set_account_mode(card, false);  // the mode already shown
    EXPECT_EQ(card.notice, "giữ nguyên");
    EXPECT_EQ(card.password_field->text(), "pw");

    set_account_mode(card, true);
    EXPECT_TRUE(card.register_mode);
    EXPECT_FALSE(card.notice);
    EXPECT_EQ(card.password_field->text(), "");
    EXPECT_EQ(card.confirm_field->text(), "");
    EXPECT_EQ(card.account_field->text(), "alice");
    EXPECT_TRUE(card.terms_agreed);

    type(card.password_field, "pw");
    // A non-error notice is cleared just the same when the mode switches back, and so is the
    // retyped password.
    set_account_notice(card, "x", false);
    set_account_mode(card, false);
    EXPECT_FALSE(card.register_mode);
    EXPECT_FALSE(card.notice);
    EXPECT_EQ(card.password_field->text(), "");
}

// Each results test first takes the form for a request, so the slot is Busy. It then hands a store
// back through the AccountResult event, as a finished task would.
class AccountCardResults : public AccountCardFixture {
public:
    // A request of the card is running: the slot is Busy and `store` is what it took.
    AccountStore start_request(LauncherView& view) {
        // take_form_for_request yields a pair whose second member is the store taken out of the
        // card's slot.
        auto taken = take_form_for_request(view.account);
        EXPECT_TRUE(taken);
        return std::move(taken->second);
    }

    // The store signed in as "alice", or signed out (saved, so the file holds it too).
    static AccountStore with_session(AccountStore store, bool signed_in) {
        std::optional<AccountSession> session;
        // Signed in means a session for "alice" with a 32-byte secret. Signed out saves an empty
        // session, so the stored state is signed out as well.
        if (signed_in) session = AccountSession{"alice", std::nullopt, SecretBytes(32), 1900000000};
        // The save has to succeed, otherwise card.signed_in() later would not show what the row
        // chose.
        EXPECT_TRUE(store.save(std::move(session)));
        return store;
    }

    static SessionSummary summary(std::string account) { return {std::move(account), std::nullopt, 1900000000}; }
};

TEST_F(AccountCardResults, OutcomesOnTheCard) {
    using O = AccountOutcome;
    // This wraps any AccountError alternative in std::unexpected, so the failure rows can build
    // outcomes the same way the success rows do.
    const auto failure = [](auto error) { return std::unexpected(AccountError(error)); };
    struct Row {
        const char* name;
        AccountOutcome outcome;
        bool store_signed_in;
        std::string notice;
        bool is_error;
        bool forms_reset;
        // logged is the one warning expected under the account log target. When it is empty, no
        // record may appear there.
        std::optional<std::string> logged;
    };
    std::vector<Row> rows;
    // Successful sign-in, Google sign-in and registration reset the forms, so register_mode and
    // terms_agreed end false. A sign-out and every failure leave the forms as they were.
    rows.push_back({"signed in", O{O::SignedIn{summary("alice")}}, true, "Đã đăng nhập: alice.", false, true, {}});
    rows.push_back({"signed in through Google", O{O::GoogleSignedIn{SessionSummary{"gg0123456789abcd", std::nullopt, 1}}},
                    true, "Đã đăng nhập: Tài khoản Google.", false, true, {}});
    rows.push_back({"registered", O{O::Registered{summary("bob")}}, true, "Tạo tài khoản thành công: bob.", false, true, {}});
    rows.push_back({"signed out", O{O::SignedOut{{}}}, false, "Đã đăng xuất.", false, false, {}});
    // Each failure must show the error's own user message as an error, and log one warning that
    // names the error variant and its fields.
    rows.push_back({"sign-in refused", O{O::SignedIn{failure(AccountError::AuthFailed{})}}, false,
                    AccountError(AccountError::AuthFailed{}).user_message(), true, false, "account: AuthFailed"});
    rows.push_back({"registration waits", O{O::Registered{failure(AccountError::Wait{60})}}, false,
                    AccountError(AccountError::Wait{60}).user_message(), true, false, "account: Wait { wait_secs: 60 }"});
    rows.push_back({"sign-out not saved", O{O::SignedOut{failure(AccountError::Storage{"disk full"})}}, false,
                    AccountError(AccountError::Storage{"disk full"}).user_message(), true, false,
                    "account: Storage(\"disk full\")"});
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The window record is cleared per row, because only the Google row may leave "show" in
        // it.
        seen->window.clear();
        auto view = card_view();
        AccountCard& card = view->account;
        // Both form flags start true, so that a reset shows up as both turning false.
        card.register_mode = true;
        card.terms_agreed = true;
        // The slot's store is taken first and then saved with the row's session. signed_in() must
        // therefore follow this returned store, whatever the outcome says.
        AccountStore store = with_session(start_request(*view), row.store_signed_in);
        // Each result must drop google_wait, whatever kind of outcome arrives.
        card.google_wait = std::make_shared<std::atomic<bool>>(false);
        ScopedLogCapture logs;

        deliver(*view, ev::AccountResult{{std::move(row.outcome), std::move(store)}});
        EXPECT_TRUE(std::holds_alternative<client_slot::Ready>(card.slot));
        EXPECT_FALSE(card.google_wait);
        EXPECT_EQ(card.signed_in(), row.store_signed_in);  // what the returned store holds
        EXPECT_EQ(card.notice, row.notice);
        EXPECT_EQ(card.notice_is_error, row.is_error);
        EXPECT_EQ(card.register_mode, !row.forms_reset);
        EXPECT_EQ(card.terms_agreed, !row.forms_reset);
        const auto records = logs.records_of("launcher_ui::view::account");
        if (row.logged) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].level, LogLevel::Warn);
            EXPECT_EQ(records[0].message, *row.logged);
        } else {
            EXPECT_TRUE(records.empty());
        }
        // The Google row is picked out by its name. Only that row expects the window to be asked
        // to show.
        const bool google = std::string_view(row.name).find("Google") != std::string_view::npos;
        EXPECT_EQ(seen->window, google ? std::vector<std::string>{"show"} : std::vector<std::string>{});
    }
}

// An account change that went through (sign-in, Google sign-in, sign-out) ends whatever the
// status said before it (Play asking to sign in, a saved-settings message): the status says what
// the stage offers again. A failed sign-in leaves the status alone.
TEST_F(AccountCardResults, AnAccountChangeGivesTheStatusBackToTheStage) {
    using O = AccountOutcome;
    // asked is the NotSignedIn message, the status that Play leaves while signed out (checked at
    // the end of this test).
    const std::string asked = AccountError(AccountError::NotSignedIn{}).user_message();
    const std::string saved = "Đã lưu cài đặt.";
    const O signed_in{O::SignedIn{summary("alice")}};
    const O google{O::GoogleSignedIn{SessionSummary{"gg0123456789abcd", std::nullopt, 1}}};
    const O signed_out{O::SignedOut{{}}};
    const O refused{O::SignedIn{std::unexpected(AccountError(AccountError::AuthFailed{}))}};
    struct Row {
        const char* name;
        LauncherStage stage;
        std::string status;
        // outcome refers to one of the named outcomes above, which outlive the rows. Each delivery
        // copies it into the event.
        const O& outcome;
        bool store_signed_in;
        std::string expected;
    };
    // A successful change replaces the status with the stage's own text. An Updating stage keeps
    // its download status, and a refused sign-in leaves the asked message in place.
    const std::vector<Row> rows = {
        {"ready to play", st::ReadyToPlay{}, asked, signed_in, true, "Sẵn sàng vào game."},
        {"failed, playing the installed game",
         st::Failed{"Không thể kết nối tới máy chủ cập nhật.", "d", ErrorCategory::Network}, asked, signed_in, true,
         "Không thể kết nối tới máy chủ cập nhật."},
        {"update available", st::UpdateAvailable{"1.0.2", 1024}, asked, signed_in, true,
         "Có bản cập nhật mới (1.0.2). Bấm Bắt đầu để cập nhật."},
        {"saved settings, then a sign-in", st::ReadyToPlay{}, saved, signed_in, true, "Sẵn sàng vào game."},
        {"saved settings, then Google", st::ReadyToPlay{}, saved, google, true, "Sẵn sàng vào game."},
        {"saved settings, then a sign-out", st::ReadyToPlay{}, saved, signed_out, false, "Sẵn sàng vào game."},
        {"an update keeps its own status", st::Updating{}, "Đang tải bản cập nhật...", signed_out, false,
         "Đang tải bản cập nhật..."},
        {"the sign-in failed", st::ReadyToPlay{}, asked, refused, false, asked},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto view = card_view();
        // Stage and status are set directly, so each row starts from exactly the text it means to
        // replace.
        view->stage = row.stage;
        view->status = row.status;
        AccountStore store = with_session(start_request(*view), row.store_signed_in);
        deliver(*view, ev::AccountResult{{row.outcome, std::move(store)}});
        EXPECT_EQ(view->status, row.expected);
    }

    // The whole way: Play while signed out, then the sign-in form.
    auto view = card_view();
    // A startable installed client and a ReadyToPlay stage let start_play get as far as finding no
    // session.
    view->installed = startable_client();
    view->stage = st::ReadyToPlay{};
    start_play(*view);
    ASSERT_EQ(view->status, asked);
    AccountStore store = with_session(start_request(*view), true);
    deliver(*view, ev::AccountResult{{AccountOutcome{AccountOutcome::SignedIn{summary("alice")}}, std::move(store)}});
    EXPECT_EQ(view->status, "Sẵn sàng vào game.");
    EXPECT_EQ(view->account.notice, "Đã đăng nhập: alice.");
}

// A slot that failed to load stays Failed when a result arrives. Its message is not replaced, and
// the delivered store is not put into it.
TEST_F(AccountCardResults, AFailedSlotStaysFailed) {
    auto in = init();
    in.account = failed_card("Không đọc được tệp tài khoản.");
    auto view = card_view(std::move(in));
    deliver(*view, ev::AccountResult{{AccountOutcome{AccountOutcome::SignedOut{{}}}, fresh_store()}});
    const auto* failed = std::get_if<client_slot::Failed>(&view->account.slot);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, "Không đọc được tệp tài khoản.");
}

// A client id is offered only while the loaded configuration carries one. A failure clears the
// offer, and a later load without an id does not bring it back, even with password sign-in on.
TEST_F(AccountCardResults, SiteConfigurationEvents) {
    auto view = card_view();
    deliver(*view, ev::SiteConfigLoaded{"client-1.apps", false});
    EXPECT_EQ(google_client_id_offered(view->account), "client-1.apps");
    const auto* loaded = std::get_if<site_config_status::Loaded>(&view->account.site_config);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->config.password_signin);

    deliver(*view, ev::SiteConfigFailed{});
    EXPECT_TRUE(std::holds_alternative<site_config_status::Failed>(view->account.site_config));
    EXPECT_FALSE(google_client_id_offered(view->account));
    deliver(*view, ev::SiteConfigLoaded{std::nullopt, true});
    EXPECT_FALSE(google_client_id_offered(view->account));
}

class AccountCardClicks : public AccountCardFixture {
public:
    void click(LauncherView& view, AccountClick which) {
        // The click goes through a weak_ptr to shared_view, not the view argument, so shared_view
        // must be set before any click.
        run_click(std::weak_ptr<LauncherView>(shared_view), click_op::Account{which}, 0, 0);
        (void)view;
    }
    std::shared_ptr<LauncherView> shared_view;
};

// Every click asks for one redraw: four clicks give 4, four more give 8. A click on a view that is
// gone asks for none.
TEST_F(AccountCardClicks, EachClickRedrawsAndTheViewMayBeGone) {
    shared_view = std::shared_ptr<LauncherView>(card_view());
    LauncherView& view = *shared_view;
    load_config(view, true, "client-1.apps");

    click(view, AccountClick::ToggleTerms);
    EXPECT_TRUE(view.account.terms_agreed);
    click(view, AccountClick::ToggleTerms);
    EXPECT_FALSE(view.account.terms_agreed);
    click(view, AccountClick::ToRegister);
    EXPECT_TRUE(view.account.register_mode);
    click(view, AccountClick::ToSignIn);
    EXPECT_FALSE(view.account.register_mode);
    EXPECT_EQ(seen->notified, 4);

    // With empty fields the sign-in submit is refused with the missing-fields notice.
    click(view, AccountClick::SignIn);  // empty fields
    EXPECT_EQ(view.account.notice, "Hãy nhập tài khoản và mật khẩu.");
    click(view, AccountClick::RegisterSubmit);  // sign-in mode: the register form's own checks all the same
    EXPECT_EQ(view.account.notice, "Hãy nhập đầy đủ tài khoản và mật khẩu.");
    // The Google click records a GoogleSignIn task and creates the shared google_wait flag.
    click(view, AccountClick::GoogleSignIn);
    ASSERT_TRUE(task_at<view_task::GoogleSignIn>(0));
    EXPECT_TRUE(view.account.google_wait);
    // Cancel keeps the flag object and stores true in it, so anyone holding the same flag sees the
    // cancel.
    click(view, AccountClick::CancelGoogle);
    EXPECT_TRUE(view.account.google_wait->load());
    EXPECT_EQ(seen->notified, 8);

    const int before = seen->notified;
    const std::weak_ptr<LauncherView> gone = shared_view;
    // Only the weak_ptr remains, so the click finds no view. It must change nothing and ask for no
    // redraw.
    shared_view.reset();
    run_click(gone, click_op::Account{AccountClick::ToggleTerms}, 0, 0);
    EXPECT_EQ(seen->notified, before);
}

// A sign-out clears the card's session at once, shows a non-error progress notice, records one
// SignOut task and leaves the slot Busy.
TEST_F(AccountCardClicks, SignOutSignsOutAtOnce) {
    auto in = init();
    in.account = ready_card(true);
    auto view = card_view(std::move(in));
    start_sign_out(*view);
    EXPECT_FALSE(view->account.signed_in());
    EXPECT_EQ(view->account.notice, "Đang đăng xuất...");
    EXPECT_FALSE(view->account.notice_is_error);
    ASSERT_TRUE(task_at<view_task::SignOut>(0));
    EXPECT_TRUE(view->account.slot_busy());

    // Busy: a second sign-out has nothing to take.
    view->account.session = SessionSummary{"alice", std::nullopt, 1};
    start_sign_out(*view);
    EXPECT_TRUE(view->account.signed_in());
    EXPECT_EQ(seen->tasks.size(), 1u);
}

// With a failed slot there is no client to retry with, so the site config stays Failed and the
// notice stays as it was.
TEST_F(AccountCardClicks, RetryWithoutAClientDoesNothing) {
    auto in = init();
    in.account = failed_card("hỏng");
    auto view = card_view(std::move(in));
    view->account.site_config = site_config_status::Failed{};
    set_account_notice(view->account, "x", true);
    retry_site_config(*view);
    EXPECT_TRUE(std::holds_alternative<site_config_status::Failed>(view->account.site_config));
    EXPECT_EQ(view->account.notice, "x");
}

// The side Register button opens the register form and clears the notice whenever the site offers
// a way to register. Only a password offer focuses the account field.
TEST_F(AccountCardClicks, SideRegisterButtonOpensTheRegisterForm) {
    struct Row {
        const char* name;
        bool password_signin;
        std::optional<std::string> google;
        bool focus_account;
    };
    for (const Row& row : {Row{"password registration", true, std::nullopt, true},
                           Row{"Google only", false, "client-1.apps", false}}) {
        SCOPED_TRACE(row.name);
        auto view = card_view();
        load_config(*view, row.password_signin, row.google);
        set_account_notice(view->account, "cũ", false);
        click_side_button(*view, ButtonKind::Register);
        EXPECT_TRUE(view->account.register_mode);
        EXPECT_FALSE(view->account.notice);
        EXPECT_EQ(view->account.account_field->has_focus(), row.focus_account);
    }
    // With password sign-in off and no Google id, the button leaves sign-in mode and shows the
    // closed notice as an error.
    auto view = card_view();
    load_config(*view, false);
    click_side_button(*view, ButtonKind::Register);
    EXPECT_FALSE(view->account.register_mode);
    EXPECT_EQ(view->account.notice, kClosed);
}

}  // namespace
}  // namespace launcher_view_test
