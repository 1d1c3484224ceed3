/*
 * Implements the account card's operations on the GUI thread. Each submit reads the card's fields
 * and its loaded site configuration, checks them in a fixed order, and either leaves an error
 * notice or takes the pair that `take_form_for_request` returns and moves it, with zeroing copies
 * of the secrets, into a spawned view task. The task's answer comes back later through
 * `apply_account_outcome`, which writes the notice and, on success, resets the register mode and
 * the terms box. `click_account` routes each button to its operation and then calls `notify` once
 * for all of them.
 */
#include "view/account_operations.hpp"

#include "log.hpp"
#include "secret.hpp"
#include "tasks/account_requests.hpp"
#include "utf8.hpp"
#include "view/google_sign_in.hpp"

#include <fmt/format.h>

#include <utility>

namespace launcher_ui {

using namespace launcher_core;

namespace {

// Failures go to this target in their debug form, while the player only sees their `user_message`.
constexpr LogTarget kAccountLog("launcher_ui::view::account");

// A field that was never created reads as empty text, so the submits refuse it with the fill-in
// notice.
std::string_view field_text(const std::shared_ptr<TextField>& field) {
    return field ? field->text() : std::string_view();
}

// Emptying a missing field does nothing.
void clear_field(const std::shared_ptr<TextField>& field) {
    if (field) field->clear_text();
}

// The refusal text used when no password sign-in is open is the same as that of a `Closed` account
// error.
std::string closed_text() { return AccountError(AccountError::Closed{}).user_message(); }

// Only the `Loaded` status carries a configuration; every other status gives null, which both
// submits treat as closed.
const SiteConfig* loaded_config(const AccountCard& card) {
    const auto* loaded = std::get_if<site_config_status::Loaded>(&card.site_config);
    return loaded != nullptr ? &loaded->config : nullptr;
}

// The notice of a session that came back, or the failure that came instead.
void apply_session_result(AccountCard& card, const std::expected<SessionSummary, AccountError>& result,
                          std::string_view success_template) {
    // On failure the mode and the terms box stay as they were, so the player can correct the form
    // and send it again.
    if (!result) {
        kAccountLog.warn(fmt::format("account: {}", result.error().debug()));
        set_account_notice(card, result.error().user_message(), true);
        return;
    }
    // `fmt::runtime` is needed because the template is a runtime `string_view`; its `{}` receives
    // the account's display label.
    card.register_mode = false;
    card.terms_agreed = false;
    set_account_notice(card, fmt::format(fmt::runtime(success_template), account_display_label(*result)), false);
}

}  // namespace

void set_account_mode(AccountCard& card, bool register_mode) {
    if (card.register_mode == register_mode) return;
    card.register_mode = register_mode;
    // The notice and its error flag are cleared together, so an error from the other form is never
    // shown over this one.
    card.notice.reset();
    card.notice_is_error = false;
    clear_field(card.password_field);
    clear_field(card.confirm_field);
}

// Walks the text one UTF-8 sequence at a time. `begin` keeps the first non-white offset, starting
// at `size()` as "none seen", and `end` keeps the end of the last non-white sequence. For "  ab "
// this gives begin 2 and end 4, so the result is "ab". Empty or all-white text leaves `begin >=
// end`, which gives an empty view.
std::string_view trimmed_account_name(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = utf8::sequence_length(text.substr(at));
        const bool white = length != 0 && utf8::is_white_space(utf8::decode(text.substr(at), length));
        // `white` was computed before this line, so a byte that is not valid UTF-8 counts as one
        // non-white byte and the loop always advances.
        if (length == 0) length = 1;  // not valid UTF-8: kept as text
        if (!white) {
            if (begin == text.size()) begin = at;
            end = at + length;
        }
        at += length;
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

void submit_sign_in(LauncherView& view) {
    AccountCard& card = view.account;
    const SiteConfig* config = loaded_config(card);
    // The staff flag opens sign-in even when the site offers no password sign-in.
    if (config == nullptr || !(config->password_signin || card.staff_signin)) {
        set_account_notice(card, closed_text(), true);
        return;
    }
    // The copies are zeroing strings: a stop before the task starts wipes them on the way out.
    SecretString account(trimmed_account_name(field_text(card.account_field)));
    SecretString password(field_text(card.password_field));
    // The check runs on the trimmed name, so an account made only of white space counts as empty.
    if (account.empty() || password.empty()) {
        set_account_notice(card, "Hãy nhập tài khoản và mật khẩu.", true);
        return;
    }
    // The form is taken only after every check has passed, so a refusal changes nothing but the
    // notice.
    auto taken = take_form_for_request(card);
    if (!taken) return;
    clear_field(card.password_field);
    set_account_notice(card, "Đang đăng nhập...", false);
    view.spawn(view_task::SignIn{std::move(taken->first), std::move(taken->second), std::move(account),
                                 std::move(password), view.sender()});
}

void submit_register(LauncherView& view) {
    AccountCard& card = view.account;
    const SiteConfig* config = loaded_config(card);
    if (config == nullptr || !config->password_signin) {
        set_account_notice(card, closed_text(), true);
        return;
    }
    SecretString account(trimmed_account_name(field_text(card.account_field)));
    SecretString password(field_text(card.password_field));
    SecretString confirmation(field_text(card.confirm_field));
    if (account.empty() || password.empty() || confirmation.empty()) {
        set_account_notice(card, "Hãy nhập đầy đủ tài khoản và mật khẩu.", true);
        return;
    }
    // The passwords are compared byte for byte and untrimmed; only the account name is trimmed.
    if (password.view() != confirmation.view()) {
        set_account_notice(card, "Hai lần nhập mật khẩu không giống nhau.", true);
        return;
    }
    // The terms are checked last, so empty fields and mismatched passwords are reported before the
    // terms box.
    if (!card.terms_agreed) {
        set_account_notice(card, AccountError(AccountError::TermsRequired{}).user_message(), true);
        return;
    }
    auto taken = take_form_for_request(card);
    if (!taken) return;
    clear_field(card.password_field);
    clear_field(card.confirm_field);
    set_account_notice(card, "Đang tạo tài khoản...", false);
    view.spawn(view_task::Register{std::move(taken->first), std::move(taken->second), std::move(account),
                                   std::move(password), true, view.sender()});
}

void start_sign_out(LauncherView& view) {
    AccountCard& card = view.account;
    auto taken = take_form_for_request(card);
    if (!taken) return;
    // The session is dropped before the task runs, so the card shows signed out at once; if the
    // form cannot be taken, nothing changes.
    card.session.reset();
    set_account_notice(card, "Đang đăng xuất...", false);
    view.spawn(view_task::SignOut{std::move(taken->first), std::move(taken->second), view.sender()});
}

void retry_site_config(LauncherView& view) {
    AccountCard& card = view.account;
    const SiteClient* client = nullptr;
    // Both `Ready` and `Busy` slots hold a client. The copy lets the fetch run without taking the
    // card's client, even while a request holds it.
    if (const auto* ready = std::get_if<client_slot::Ready>(&card.slot)) client = &ready->client;
    if (const auto* busy = std::get_if<client_slot::Busy>(&card.slot)) client = &busy->client;
    if (client == nullptr) return;
    SiteClient clone = *client;
    card.site_config = site_config_status::Loading{};
    card.notice.reset();
    card.notice_is_error = false;
    // The fetch is spawned only when the view has a runtime.
    if (view.runtime) spawn_site_config_fetch(*view.runtime, clone, view.sender());
}

void apply_account_outcome(AccountCard& card, const AccountOutcome& outcome) {
    // Sign-in and Google sign-in share one success text. An outcome of any other kind, such as the
    // ticket, changes nothing here.
    if (const auto* signed_in = outcome.get_if<AccountOutcome::SignedIn>()) {
        apply_session_result(card, signed_in->result, "Đã đăng nhập: {}.");
    } else if (const auto* google = outcome.get_if<AccountOutcome::GoogleSignedIn>()) {
        apply_session_result(card, google->result, "Đã đăng nhập: {}.");
    } else if (const auto* registered = outcome.get_if<AccountOutcome::Registered>()) {
        apply_session_result(card, registered->result, "Tạo tài khoản thành công: {}.");
    } else if (const auto* signed_out = outcome.get_if<AccountOutcome::SignedOut>()) {
        // A sign-out sets only the notice; unlike a session result, it leaves the mode and the
        // terms box alone.
        if (signed_out->result) {
            set_account_notice(card, "Đã đăng xuất.", false);
        } else {
            kAccountLog.warn(fmt::format("account: {}", signed_out->result.error().debug()));
            set_account_notice(card, signed_out->result.error().user_message(), true);
        }
    }
}

void click_account(LauncherView& view, AccountClick click) {
    switch (click) {
    case AccountClick::SignIn: submit_sign_in(view); break;
    case AccountClick::RegisterSubmit: submit_register(view); break;
    case AccountClick::GoogleSignIn: start_google_sign_in(view); break;
    case AccountClick::CancelGoogle: cancel_google_sign_in(view); break;
    case AccountClick::ToRegister: set_account_mode(view.account, true); break;
    case AccountClick::ToSignIn: set_account_mode(view.account, false); break;
    case AccountClick::ToggleTerms: view.account.terms_agreed = !view.account.terms_agreed; break;
    case AccountClick::RetrySiteConfig: retry_site_config(view); break;
    case AccountClick::SignOut: start_sign_out(view); break;
    }
    // The redraw is requested after every click, including one whose operation refused or did
    // nothing.
    notify(view);
}

}  // namespace launcher_ui
