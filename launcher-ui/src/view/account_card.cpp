/*
 * Builds and updates the account card's state. Opening the window combines the website client with
 * the install's account store; each account request then takes the client and store out of the
 * slot and later gives the store back. The slot's variant records who owns the store: Ready holds
 * both, Busy leaves the card only a copy of the client while a request runs, and Failed holds just
 * a message. take_form_for_request followed by return_store moves the slot from Ready to Busy and
 * back.
 */
#include "view/account_card.hpp"

#include "log.hpp"

#include <fmt/format.h>

namespace launcher_ui {

using namespace launcher_core;

namespace {

constexpr LogTarget kAccountLog{"launcher_ui::view::account"};

// The notice shown when the saved sign-in file could not be used, in the same language as the
// form's placeholders.
constexpr std::string_view kSavedSignInUnreadable =
    "Không đọc được thông tin đăng nhập đã lưu trên máy này. Hãy đăng nhập lại.";

}  // namespace

AccountCard open_account_card(std::expected<SiteClient, AccountError> client, const std::filesystem::path& install_root,
                              bool staff_signin) {
    AccountCard card;
    card.staff_signin = staff_signin;
    // Without a client the store is never opened; the card shows the client error's user message.
    if (!client) {
        card.slot = client_slot::Failed{client.error().user_message()};
        return card;
    }
    auto opened = AccountStore::open(install_root);
    if (!opened) {
        kAccountLog.warn(fmt::format("no account store: {}", opened.error().debug()));
        card.slot = client_slot::Failed{opened.error().user_message()};
        return card;
    }
    // An unusable file still comes with a working store, so the card goes on to Ready with an
    // error notice; the log names the set-aside copy when the file was moved, else the original
    // path.
    if (const auto& unusable = opened->unusable_file) {
        const std::filesystem::path& path = opened->store.path();
        kAccountLog.warn(fmt::format("account file unreadable: {}", unusable->error.debug()),
                         {log_field("file", unusable->set_aside ? unusable->aside : path),
                          log_field("set_aside", unusable->set_aside)});
        set_account_notice(card, kSavedSignInUnreadable, true);
    }
    // The session is read before the store is moved into the slot.
    card.session = opened->store.session();
    card.slot = client_slot::Ready{std::move(*client), std::move(opened->store)};
    return card;
}

void set_account_notice(AccountCard& card, std::string_view text, bool is_error) {
    card.notice = std::string(text);
    card.notice_is_error = is_error;
}

std::optional<std::string> google_client_id_offered(const AccountCard& card) {
    const auto* loaded = std::get_if<site_config_status::Loaded>(&card.site_config);
    if (loaded == nullptr) return std::nullopt;
    return loaded->config.google_client_id;
}

std::optional<std::pair<SiteClient, AccountStore>> take_form_for_request(AccountCard& card) {
    auto* ready = std::get_if<client_slot::Ready>(&card.slot);
    if (ready == nullptr) return std::nullopt;
    // ready->client is an lvalue, so it is copied, and Busy keeps its own handle for return_store.
    std::pair<SiteClient, AccountStore> taken{ready->client, std::move(ready->store)};
    card.slot = client_slot::Busy{taken.first};
    return taken;
}

void return_store(AccountCard& card, AccountStore store) {
    SiteClient* kept = nullptr;
    if (auto* busy = std::get_if<client_slot::Busy>(&card.slot)) kept = &busy->client;
    if (auto* ready = std::get_if<client_slot::Ready>(&card.slot)) kept = &ready->client;
    if (kept == nullptr) return;  // Failed for the whole run: the store is released
    // The client is moved out first because assigning card.slot destroys the alternative that kept
    // points into.
    SiteClient client = std::move(*kept);
    card.slot = client_slot::Ready{std::move(client), std::move(store)};
    // The session comes from the store now in the slot, since the parameter was moved from.
    card.session = std::get<client_slot::Ready>(card.slot).store.session();
}

}  // namespace launcher_ui
