// The window's side of a Google sign-in: the attempt's authorization URL goes to the window as
// OpenUrl, and its one result as AccountResult. A send to a view that is gone is dropped.
#pragma once

#include "account/google_signin.hpp"
#include "account/site_client.hpp"
#include "account/store.hpp"
#include "tasks/ui_event.hpp"

#include <asio/awaitable.hpp>

#include <string>

namespace launcher_ui {

asio::awaitable<void> google_signin_task(std::string client_id, launcher_core::SiteClient client,
                                         launcher_core::AccountStore store, launcher_core::CancelFlag cancel,
                                         UiSender sender, launcher_core::GoogleSigninLimits limits = {});

}  // namespace launcher_ui
