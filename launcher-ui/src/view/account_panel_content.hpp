// What the account card shows, decided from `AccountCard` without drawing anything: what a
// signed-out player is offered, which content the card holds, its title, and which rows and
// buttons its two forms hold. The Qt render places and paints what these return.
#pragma once

#include "view/account_card.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace launcher_ui {

// What a signed-out player is offered, from the site's configuration and the staff flag.
// Compared whole: the kind and both flags.
struct SignInOffer {
    enum class Kind : std::uint8_t { Loading, Unreachable, Password, GoogleOnly, Unavailable };
    Kind kind = Kind::Loading;
    bool google = false;         // Password only: the site offers a Google client id
    bool site_password = false;  // Password only: the site itself offers password sign-in

    bool operator==(const SignInOffer&) const = default;
};

SignInOffer sign_in_offer(const AccountCard& card);

// The card's content, the first case that applies in this order.
enum class AccountContent : std::uint8_t {
    SlotFailed,    // the failure message alone
    SignedIn,      // the label, the account link and (unless busy) sign-out
    GoogleWait,    // the browser is awaited; cancel
    Loading,       // the sign-in methods are being fetched
    Unreachable,   // they could not be fetched; retry
    Unavailable,   // no method is offered
    GoogleOnly,    // Google sign-in, sign-in mode
    RegisterForm,  // register mode with a Password or GoogleOnly offer
    SignInForm,    // a Password offer in sign-in mode
};

AccountContent account_content(const AccountCard& card, const SignInOffer& offer);

// The card's notice as the card shows it: none when it only says again what the signed-in row
// says ("Đã đăng nhập: {}." beside "Đã đăng nhập: {}").
std::optional<std::string_view> shown_account_notice(const AccountCard& card);

// "Đăng ký tài khoản" for a signed-out player in register mode, whatever the offer; else
// "Tài khoản".
std::string_view account_card_title(const AccountCard& card);

// The rows of the sign-in form (a Password offer).
struct SignInFormRows {
    bool submit = false;        // "btn-sign-in" beside the two fields
    bool links_row = false;     // "btn-to-register", and the Google button when `google_button`
    bool google_button = false;
    bool google_hint = false;
    bool staff_note = false;    // shown whether busy or not
};
SignInFormRows sign_in_form_rows(const SignInOffer& offer, bool busy);

// The rows of the register form (a Password or GoogleOnly offer). The terms row is always there.
struct RegisterFormRows {
    bool fields = false;            // account, password and confirm
    bool actions = false;           // the actions row (never while busy)
    bool password_submit = false;   // "btn-register-submit" as the primary button
    bool google_button = false;     // "btn-google-register"
    bool google_primary = false;    // ... as the primary button: password registration is not offered
    bool google_hint = false;
};
RegisterFormRows register_form_rows(const SignInOffer& offer, bool busy);

}  // namespace launcher_ui
