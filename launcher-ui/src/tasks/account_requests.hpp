// The window's side of the account tasks: each runs the account coroutine and turns its one
// result into its one event. A send to a view that is gone is dropped.
#pragma once

#include "account/site_client.hpp"
#include "account/store.hpp"
#include "account/tasks.hpp"
#include "runtime/runtime.hpp"
#include "secret.hpp"
#include "tasks/ui_event.hpp"

#include <asio/awaitable.hpp>

namespace launcher_ui {

// Sends SiteConfigLoaded with the site's sign-in methods, or SiteConfigFailed after logging the
// failure at debug level with its English text.
asio::awaitable<void> site_config_request(launcher_core::SiteClient client, UiSender sender);

// Starts `site_config_request` detached on `runtime` with copies of the client and the sender; an
// exception that ends it is logged and sends SiteConfigFailed.
void spawn_site_config_fetch(launcher_core::runtime::Runtime& runtime, const launcher_core::SiteClient& client,
                             const UiSender& sender);

// Each sends AccountResult with the outcome and the store handed back.
asio::awaitable<void> signin_request(launcher_core::SiteClient client, launcher_core::AccountStore store,
                                     launcher_core::SecretString account, launcher_core::SecretString password,
                                     UiSender sender);
asio::awaitable<void> register_request(launcher_core::SiteClient client, launcher_core::AccountStore store,
                                       launcher_core::SecretString account, launcher_core::SecretString password,
                                       bool agree, UiSender sender);
asio::awaitable<void> signout_request(launcher_core::SiteClient client, launcher_core::AccountStore store,
                                      UiSender sender);
asio::awaitable<void> ticket_request(launcher_core::SiteClient client, launcher_core::AccountStore store,
                                     UiSender sender);

}  // namespace launcher_ui
