// What the account card shows, decided without drawing: the offer, the content case in its
// priority order, the title and the rows of the two forms.
#include "view/account_panel_content.hpp"

#include "view_fixture.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace launcher_view_test {
namespace {

using Kind = SignInOffer::Kind;

// When google is true, the configuration carries a client id, which the offer reads as Google
// being available.
SiteConfigStatus loaded(bool password, bool google) {
    return site_config_status::Loaded{
        SiteConfig{google ? std::optional<std::string>("client-1.apps") : std::nullopt, password}};
}

// Loading and Failed give Loading and Unreachable, whatever the staff flag. Password sign-in or
// the staff flag gives a Password offer, whose flags follow the Google id and the site's own
// password sign-in. Google alone gives GoogleOnly, and nothing at all gives Unavailable.
TEST(SignInOffers, FromTheSiteAndTheStaffFlag) {
    struct Row {
        const char* name;
        SiteConfigStatus status;
        bool staff;
        SignInOffer offer;
    };
    for (const Row& row : {
             Row{"loading", site_config_status::Loading{}, true, {Kind::Loading}},
             Row{"failed", site_config_status::Failed{}, true, {Kind::Unreachable}},
             Row{"password", loaded(true, false), false, {Kind::Password, false, true}},
             Row{"password and Google", loaded(true, true), true, {Kind::Password, true, true}},
             Row{"staff only", loaded(false, false), true, {Kind::Password, false, false}},
             Row{"staff with Google", loaded(false, true), true, {Kind::Password, true, false}},
             Row{"Google only", loaded(false, true), false, {Kind::GoogleOnly}},
             Row{"nothing offered", loaded(false, false), false, {Kind::Unavailable}},
         }) {
        AccountCard card;
        card.site_config = row.status;
        card.staff_signin = row.staff;
        EXPECT_EQ(sign_in_offer(card), row.offer) << row.name;
    }
}

// The rows fix a priority order. A failed slot wins over everything, then a session, then a Google
// wait, then Loading, Unreachable and Unavailable. Only after those does register mode pick the
// register form over the Google-only or sign-in content.
TEST(AccountContents, FirstCaseThatApplies) {
    const SignInOffer password{Kind::Password, false, true};
    struct Row {
        const char* name;
        bool failed, signed_in, google_wait, register_mode;
        SignInOffer offer;
        AccountContent content;
    };
    for (const Row& row : {
             Row{"failed slot hides the signed-in row", true, true, true, false, password, AccountContent::SlotFailed},
             Row{"signed in wins over a wait", false, true, true, true, password, AccountContent::SignedIn},
             Row{"Google wait wins over Unreachable", false, false, true, false, {Kind::Unreachable},
                 AccountContent::GoogleWait},
             Row{"loading, even in register mode", false, false, false, true, {Kind::Loading}, AccountContent::Loading},
             Row{"unreachable", false, false, false, false, {Kind::Unreachable}, AccountContent::Unreachable},
             Row{"unavailable", false, false, false, true, {Kind::Unavailable}, AccountContent::Unavailable},
             Row{"Google only, sign-in mode", false, false, false, false, {Kind::GoogleOnly}, AccountContent::GoogleOnly},
             Row{"Google only, register mode", false, false, false, true, {Kind::GoogleOnly}, AccountContent::RegisterForm},
             Row{"password, register mode", false, false, false, true, password, AccountContent::RegisterForm},
             Row{"password, sign-in mode", false, false, false, false, password, AccountContent::SignInForm},
         }) {
        AccountCard card;
        // Rows without a failure use a Busy slot, so a running request does not change which
        // content is chosen.
        card.slot = row.failed ? ClientSlot(client_slot::Failed{"x"}) : ClientSlot(client_slot::Busy{ViewFixture::site_client()});
        if (row.signed_in) card.session = SessionSummary{"alice", std::nullopt, 1};
        if (row.google_wait) card.google_wait = std::make_shared<std::atomic<bool>>(false);
        card.register_mode = row.register_mode;
        EXPECT_EQ(account_content(card, row.offer), row.content) << row.name;
    }
}

// The register title shows only for a player without a session, even while the methods load. A
// session brings back the plain title.
TEST(AccountContents, TitleFollowsRegisterModeOfASignedOutPlayer) {
    AccountCard card;
    EXPECT_EQ(account_card_title(card), "Tài khoản");
    card.register_mode = true;
    EXPECT_EQ(account_card_title(card), "Đăng ký tài khoản");  // also while the methods load
    card.session = SessionSummary{"alice", std::nullopt, 1};
    EXPECT_EQ(account_card_title(card), "Tài khoản");
}

// A form's rows as "name=0/1" pairs, so that a failing case shows which rows differ.
std::string flags(std::initializer_list<std::pair<const char*, bool>> rows) {
    std::string out;
    for (const auto& [name, shown] : rows) {
        out += name;
        out += shown ? "=1 " : "=0 ";
    }
    return out;
}
std::string flags(const SignInFormRows& r) {
    return flags({{"submit", r.submit},
                  {"links_row", r.links_row},
                  {"google_button", r.google_button},
                  {"google_hint", r.google_hint},
                  {"staff_note", r.staff_note}});
}
std::string flags(const RegisterFormRows& r) {
    return flags({{"fields", r.fields},
                  {"actions", r.actions},
                  {"password_submit", r.password_submit},
                  {"google_button", r.google_button},
                  {"google_primary", r.google_primary},
                  {"google_hint", r.google_hint}});
}

// A case of a form's table: the offer, whether a request is running, and the rows expected.
template <class Rows>
struct FormCase {
    const char* name;
    SignInOffer offer;
    bool busy;
    Rows rows;
};

// The staff note follows the offer's last flag being false. The links row needs a way to register
// or Google, and a busy form hides every row except the staff note.
TEST(AccountForms, SignInRows) {
    using Case = FormCase<SignInFormRows>;
    for (const Case& c : {
             Case{"password only", {Kind::Password, false, true}, false, {true, true, false, false, false}},
             Case{"password and Google", {Kind::Password, true, true}, false, {true, true, true, true, false}},
             Case{"staff only: no way to register", {Kind::Password, false, false}, false, {true, false, false, false, true}},
             Case{"staff with Google", {Kind::Password, true, false}, false, {true, true, true, true, true}},
             Case{"busy keeps the fields and the staff note", {Kind::Password, true, false}, true,
                  {false, false, false, false, true}},
         }) {
        EXPECT_EQ(flags(sign_in_form_rows(c.offer, c.busy)), flags(c.rows)) << c.name;
    }
}

// Fields and the password submit need the site's password sign-in. Google becomes primary when
// there is no password registration. A busy form keeps the fields and drops the actions, buttons
// and hint.
TEST(AccountForms, RegisterRows) {
    using Case = FormCase<RegisterFormRows>;
    for (const Case& c : {
             Case{"password", {Kind::Password, false, true}, false, {true, true, true, false, false, false}},
             Case{"password and Google", {Kind::Password, true, true}, false, {true, true, true, true, false, true}},
             Case{"staff only: no fields, only the way back", {Kind::Password, false, false}, false,
                  {false, true, false, false, false, false}},
             Case{"staff with Google: Google is primary", {Kind::Password, true, false}, false,
                  {false, true, false, true, true, true}},
             Case{"Google only", {Kind::GoogleOnly}, false, {false, true, false, true, true, true}},
             Case{"busy: fields stay, actions and hint go", {Kind::Password, true, true}, true,
                  {true, false, false, false, false, false}},
         }) {
        EXPECT_EQ(flags(register_form_rows(c.offer, c.busy)), flags(c.rows)) << c.name;
    }
}

}  // namespace
}  // namespace launcher_view_test
