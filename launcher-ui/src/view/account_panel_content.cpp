/*
 * Decides the account card's display without changing it. `sign_in_offer` reduces the site
 * configuration and the staff flag to an offer. `account_content` picks the card's content from
 * the client slot, the session, the Google wait and that offer, in a fixed order. The two row
 * functions turn an offer and the busy flag into the rows and buttons each form holds.
 */
#include "view/account_panel_content.hpp"

#include <fmt/format.h>

#include <string>

namespace launcher_ui {

SignInOffer sign_in_offer(const AccountCard& card) {
    using Kind = SignInOffer::Kind;
    // `Loading` is tested first; any status that is neither `Loading` nor `Loaded` is
    // `Unreachable`.
    if (std::holds_alternative<site_config_status::Loading>(card.site_config)) return {Kind::Loading};
    const auto* loaded = std::get_if<site_config_status::Loaded>(&card.site_config);
    if (loaded == nullptr) return {Kind::Unreachable};
    const bool google = loaded->config.google_client_id.has_value();
    if (loaded->config.password_signin) return {Kind::Password, google, true};
    // A staff-only offer is a `Password` offer with `site_password` false. For example, a site
    // with a Google id and no password sign-in, opened by staff, gives {Password, true, false}.
    if (card.staff_signin) return {Kind::Password, google, false};
    return {google ? Kind::GoogleOnly : Kind::Unavailable};
}

AccountContent account_content(const AccountCard& card, const SignInOffer& offer) {
    using Kind = SignInOffer::Kind;
    // The order matters: a failed slot wins over a session, and a session wins over a pending
    // Google wait.
    if (std::holds_alternative<client_slot::Failed>(card.slot)) return AccountContent::SlotFailed;
    if (card.signed_in()) return AccountContent::SignedIn;
    if (card.google_wait) return AccountContent::GoogleWait;
    switch (offer.kind) {
    case Kind::Loading: return AccountContent::Loading;
    case Kind::Unreachable: return AccountContent::Unreachable;
    case Kind::Unavailable: return AccountContent::Unavailable;
    case Kind::GoogleOnly:
    case Kind::Password: break;
    }
    if (card.register_mode) return AccountContent::RegisterForm;
    return offer.kind == Kind::GoogleOnly ? AccountContent::GoogleOnly : AccountContent::SignInForm;
}

std::optional<std::string_view> shown_account_notice(const AccountCard& card) {
    if (!card.notice) return std::nullopt;
    const std::string_view notice = *card.notice;
    // Rebuilds the success text for the current session; only a non-error notice equal to it is
    // hidden.
    if (card.signed_in() && !card.notice_is_error) {
        const std::string row = fmt::format("Đã đăng nhập: {}.", launcher_core::account_display_label(*card.session));
        if (notice == row) return std::nullopt;
    }
    return notice;
}

std::string_view account_card_title(const AccountCard& card) {
    return !card.signed_in() && card.register_mode ? "Đăng ký tài khoản" : "Tài khoản";
}

SignInFormRows sign_in_form_rows(const SignInOffer& offer, bool busy) {
    SignInFormRows rows;
    rows.submit = !busy;
    rows.links_row = !busy && (offer.google || offer.site_password);
    rows.google_button = rows.links_row && offer.google;
    rows.google_hint = !busy && offer.google;
    // The staff note does not depend on `busy`. For example, a staff-only offer without Google
    // gives no links row and shows the note.
    rows.staff_note = !offer.site_password;
    return rows;
}

RegisterFormRows register_form_rows(const SignInOffer& offer, bool busy) {
    RegisterFormRows rows;
    // A staff-only `Password` offer has no site password, so the register form shows no fields for
    // it.
    const bool password = offer.kind == SignInOffer::Kind::Password && offer.site_password;
    const bool google = offer.kind == SignInOffer::Kind::GoogleOnly || offer.google;
    rows.fields = password;
    rows.actions = !busy;
    rows.password_submit = rows.actions && password;
    rows.google_button = rows.actions && google;
    rows.google_primary = rows.google_button && !password;
    rows.google_hint = rows.google_button;
    return rows;
}

}  // namespace launcher_ui
