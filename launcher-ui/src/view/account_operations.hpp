// What the account card does on the GUI thread: the mode switch, the sign-in and register
// forms, sign-out, the retry of the site's sign-in methods, the terms checkbox, and applying
// what the account tasks hand back. Each operation changes the view and starts at most one task;
// none of them asks for a redraw except `click_account`.
#pragma once

#include "account/tasks.hpp"
#include "view/launcher_view.hpp"

#include <cstdint>
#include <string_view>

namespace launcher_ui {

// Switches between the sign-in form (false) and the register form (true). Switching to the mode
// already shown does nothing; otherwise the notice goes and both password fields are emptied.
// The account name and the terms box are kept.
void set_account_mode(AccountCard& card, bool register_mode);

// The account field's text without the Unicode white space at both ends.
std::string_view trimmed_account_name(std::string_view text);

// The sign-in form's action. Refuses with an error notice when the site's methods are not
// loaded or offer no password sign-in (unless started for staff), or when a field is empty;
// does nothing while another request runs. Otherwise empties the password field and starts the
// sign-in task with the client and the store.
void submit_sign_in(LauncherView& view);

// The register form's action; its checks in order: methods loaded with password sign-in (the
// staff flag does not count), all three fields filled, the passwords equal, the terms agreed.
// Then like the sign-in, emptying both password fields.
void submit_register(LauncherView& view);

// Signs the card out at once and tells the site through the sign-out task. Does nothing unless
// the client slot is Ready.
void start_sign_out(LauncherView& view);

// Fetches the site's sign-in methods again with a copy of the card's client (also while a
// request holds it); the status is Loading and the notice cleared until the answer comes. A
// Failed slot has no client: nothing happens.
void retry_site_config(LauncherView& view);

// The outcome of a sign-in, Google sign-in, registration or sign-out, after the store came back:
// the notice, and on success the forms reset. A failure is logged with its debug form. The game
// ticket's outcome is the event pump's (it starts the game).
void apply_account_outcome(AccountCard& card, const launcher_core::AccountOutcome& outcome);

// The account card's clickable elements.
enum class AccountClick : std::uint8_t {
    SignIn,           // "btn-sign-in"
    RegisterSubmit,   // "btn-register-submit"
    GoogleSignIn,     // "btn-google-signin" and "btn-google-register"
    CancelGoogle,     // "btn-cancel-google"
    ToRegister,       // "btn-to-register"
    ToSignIn,         // "btn-to-signin"
    ToggleTerms,      // "chk-agree-terms"
    RetrySiteConfig,  // "btn-retry-site-config"
    SignOut,          // "btn-sign-out"
};

// Runs the click's operation, then redraws.
void click_account(LauncherView& view, AccountClick click);

}  // namespace launcher_ui
