/*
 * Bridges the core's account coroutines to the view. Each request takes its arguments by value,
 * moves them into its task, awaits it, and posts exactly one event through its own sender. Only
 * the site-config fetch is started here; it runs detached with a handler that also posts its
 * failure event, so the account card always hears back.
 */
#include "tasks/account_requests.hpp"

#include "log.hpp"

#include <fmt/format.h>

#include <utility>

namespace launcher_ui {

using namespace launcher_core;

namespace {

// The configuration failure is the account card's concern, so it is logged under its target.
constexpr LogTarget kAccountViewLog("launcher_ui::view::account");

}  // namespace

asio::awaitable<void> site_config_request(SiteClient client, UiSender sender) {
    // The result is either a config, whose client id is moved into the event, or an error.
    auto config = co_await site_config_task(std::move(client));
    if (config) {
        sender.send(ui_event::SiteConfigLoaded{std::move(config->google_client_id), config->password_signin});
    } else {
        // Logged only at debug level; the view learns of the failure through the SiteConfigFailed
        // that follows.
        kAccountViewLog.debug(fmt::format("launcher site config unavailable: {}", config.error().message()));
        sender.send(ui_event::SiteConfigFailed{});
    }
}

void spawn_site_config_fetch(runtime::Runtime& runtime, const SiteClient& client, const UiSender& sender) {
    // A fetch that ends by an exception has failed like any other: the card must not wait on it.
    runtime::spawn_detached(runtime.executor(), site_config_request(client, sender), [sender](const std::string& what) {
        kAccountViewLog.error(fmt::format("the site configuration fetch ended abnormally: {}", what));
        sender.send(ui_event::SiteConfigFailed{});
    });
}

asio::awaitable<void> signin_request(SiteClient client, AccountStore store, SecretString account,
                                     SecretString password, UiSender sender) {
    auto result = co_await signin_task(std::move(client), std::move(store), std::move(account), std::move(password));
    // Success and failure alike travel in AccountResult; the view reads the outcome from the
    // result.
    sender.send(ui_event::AccountResult{std::move(result)});
}

asio::awaitable<void> register_request(SiteClient client, AccountStore store, SecretString account,
                                       SecretString password, bool agree, UiSender sender) {
    // `agree` is passed through unchanged; this layer does not check it.
    auto result = co_await register_task(std::move(client), std::move(store), std::move(account), std::move(password),
                                         agree);
    sender.send(ui_event::AccountResult{std::move(result)});
}

asio::awaitable<void> signout_request(SiteClient client, AccountStore store, UiSender sender) {
    auto result = co_await signout_task(std::move(client), std::move(store));
    // Sign-out reports through the same AccountResult event as sign-in and registration.
    sender.send(ui_event::AccountResult{std::move(result)});
}

asio::awaitable<void> ticket_request(SiteClient client, AccountStore store, UiSender sender) {
    auto result = co_await ticket_task(std::move(client), std::move(store));
    sender.send(ui_event::AccountResult{std::move(result)});
}

}  // namespace launcher_ui
