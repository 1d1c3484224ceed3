#include "view/account_card.hpp"

namespace launcher_ui {

using namespace launcher_core;

void set_account_notice(AccountCard& card, std::string_view text, bool is_error) {
    card.notice = std::string(text);
    card.notice_is_error = is_error;
}

std::optional<std::pair<SiteClient, AccountStore>> take_form_for_request(AccountCard& card) {
    auto* ready = std::get_if<client_slot::Ready>(&card.slot);
    if (ready == nullptr) return std::nullopt;
    std::pair<SiteClient, AccountStore> taken{ready->client, std::move(ready->store)};
    card.slot = client_slot::Busy{taken.first};
    return taken;
}

void return_store(AccountCard& card, AccountStore store) {
    SiteClient* kept = nullptr;
    if (auto* busy = std::get_if<client_slot::Busy>(&card.slot)) kept = &busy->client;
    if (auto* ready = std::get_if<client_slot::Ready>(&card.slot)) kept = &ready->client;
    if (kept == nullptr) return;  // Failed for the whole run: the store is released
    SiteClient client = std::move(*kept);
    card.slot = client_slot::Ready{std::move(client), std::move(store)};
    card.session = std::get<client_slot::Ready>(card.slot).store.session();
}

}  // namespace launcher_ui
