// The account card's state inside the main view: who is signed in, the message the card shows,
// and the slot that holds the website client and the account store between requests.
//
// The store is move-only and lives in exactly one place: the Ready slot, or the one account
// request that took it (which hands it back inside `UiEvent` AccountResult).
#pragma once

#include "account/google_signin.hpp"
#include "account/site_client.hpp"
#include "account/store.hpp"
#include "account/summary.hpp"
#include "account/tasks.hpp"
#include "text_field/text_field.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <utility>
#include <variant>

namespace launcher_ui {

namespace client_slot {
// The card owns the client and the store; a request may start.
struct Ready {
    launcher_core::SiteClient client;
    launcher_core::AccountStore store;
};
// A request owns both; the card keeps a copy of the client (a shared handle).
struct Busy {
    launcher_core::SiteClient client;
};
// The client could not be built or no account store could be had, for the whole run.
struct Failed {
    std::string message;  // the Vietnamese text of that error
};
}  // namespace client_slot

using ClientSlot = std::variant<client_slot::Ready, client_slot::Busy, client_slot::Failed>;

// What the site offers for signing in, as far as the card knows it.
namespace site_config_status {
struct Loading {};
struct Loaded {
    launcher_core::SiteConfig config;
};
struct Failed {};
}  // namespace site_config_status

using SiteConfigStatus =
    std::variant<site_config_status::Loading, site_config_status::Loaded, site_config_status::Failed>;

struct AccountCard {
    std::optional<launcher_core::SessionSummary> session;  // none: signed out
    std::optional<std::string> notice;
    bool notice_is_error = false;
    ClientSlot slot = client_slot::Failed{};
    SiteConfigStatus site_config = site_config_status::Loading{};
    // The cancel flag of the Google sign-in that runs; none when none runs.
    launcher_core::CancelFlag google_wait;
    bool register_mode = false;
    bool terms_agreed = false;
    // Started with "--staff-signin": password sign-in stays usable when the site turns it off.
    // Registration never follows it.
    bool staff_signin = false;
    // The form's fields; null until the window creates them (`create_account_fields`).
    std::shared_ptr<TextField> account_field;   // not masked, at most 50 characters
    std::shared_ptr<TextField> password_field;  // masked, 128
    std::shared_ptr<TextField> confirm_field;   // masked, 128
    // The view's subscriptions to the three fields' events; they end with the card.
    std::vector<std::shared_ptr<void>> field_subscriptions;

    bool signed_in() const { return session.has_value(); }
    bool slot_busy() const { return std::holds_alternative<client_slot::Busy>(slot); }
};

// The card as the window opens, from the website client (or why it could not be built) and the
// account store of `install_root` (`AccountStore::open`): Ready, signed in when the store holds
// a session. When the saved file could not be used, the card starts signed out, its notice says
// once that the saved sign-in could not be read (an error), and the file is logged. Failed for
// the whole run when there is no client, or no store at all.
AccountCard open_account_card(std::expected<launcher_core::SiteClient, launcher_core::AccountError> client,
                              const std::filesystem::path& install_root, bool staff_signin);

// The card's notice becomes a copy of `text`, shown as an error or as information.
void set_account_notice(AccountCard& card, std::string_view text, bool is_error);

// The site's Google client id, when its configuration is loaded and offers one.
std::optional<std::string> google_client_id_offered(const AccountCard& card);

// What every account request starts from. A Ready slot becomes Busy with a copy of the client
// and gives the client and the store away; a Busy or Failed slot gives nothing and is left as
// it is (at most one request runs at a time).
std::optional<std::pair<launcher_core::SiteClient, launcher_core::AccountStore>>
take_form_for_request(AccountCard& card);

// A request's store comes back: a Busy (or Ready) slot becomes Ready with the kept client and
// this store, and the card shows the store's session, whatever the outcome was. A Failed slot
// stays Failed and the store is released.
void return_store(AccountCard& card, launcher_core::AccountStore store);

}  // namespace launcher_ui
