// The conversations with the website, each a coroutine on the runtime that returns its one
// result: the site's sign-in methods, password sign-in, registration, sign-out and the game
// ticket. The window spawns them and turns each result into its event; the core never sees the
// window.
//
// The account tasks take the store by move and always hand it back inside `AccountResult`,
// reflecting every change they made to the session even when saving it failed. The password and
// the account text live in zeroing strings owned by the coroutine frame, so they are wiped when
// the task ends and also when it is dropped unfinished.
#pragma once

#include "account/site_client.hpp"
#include "account/store.hpp"
#include "account/summary.hpp"
#include "account/ticket.hpp"
#include "error.hpp"
#include "secret.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace launcher_core {

// The sign-in methods the site offers.
struct SiteConfig {
    std::optional<std::string> google_client_id;  // none: no Google sign-in
    bool password_signin = true;                  // also governs registration

    bool operator==(const SiteConfig&) const = default;
};

// What an account task ended with.
struct AccountOutcome {
    struct SignedIn { std::expected<SessionSummary, AccountError> result; };
    struct GoogleSignedIn { std::expected<SessionSummary, AccountError> result; };
    struct Registered { std::expected<SessionSummary, AccountError> result; };
    struct Ticket { std::expected<LaunchTicket, AccountError> result; };
    struct SignedOut { std::expected<void, AccountError> result; };

    using Value = std::variant<SignedIn, GoogleSignedIn, Registered, Ticket, SignedOut>;
    Value value;

    template <typename V>
    const V* get_if() const { return std::get_if<V>(&value); }
};

// An account task's outcome and the store it hands back.
struct AccountResult {
    AccountOutcome outcome;
    AccountStore store;
};

// An OAuth client id as the site may send it: 1 to 256 bytes, each from 0x21 to 0x7E.
bool is_valid_client_id(std::string_view id);

// The display name a session refreshed from `reply` keeps: with a display name already, the
// reply's "google_email" or else the old name; without one, the reply's "google_email" (maybe
// none) when the reply's or the session's account is a Google-made name; otherwise none.
std::optional<std::string> refresh_display_name(const AccountSession& session, const Answer& reply);

// GET of the configuration. Any status but 200, a "result" other than "ok" or an invalid client
// id is `BadAnswer`.
asio::awaitable<std::expected<SiteConfig, AccountError>> site_config_task(SiteClient client);

// Password sign-in: the account name trimmed, the password as typed. The new session is saved;
// when saving fails the result is `Storage` and the store holds the session all the same.
asio::awaitable<AccountResult> signin_task(SiteClient client, AccountStore store, SecretString account,
                                           SecretString password);

// Registration; like sign-in, with "agree" sent between the password and the device id.
asio::awaitable<AccountResult> register_task(SiteClient client, AccountStore store, SecretString account,
                                             SecretString password, bool agree);

// Signs out locally first (a failed save is `Storage` and nothing is sent), then tells the site;
// not reaching it is only logged as a warning.
asio::awaitable<AccountResult> signout_task(SiteClient client, AccountStore store);

// Fetches a game ticket for the session, saving the session the reply refreshes; a 401 signs the
// player out locally.
asio::awaitable<AccountResult> ticket_task(SiteClient client, AccountStore store);

}  // namespace launcher_core
