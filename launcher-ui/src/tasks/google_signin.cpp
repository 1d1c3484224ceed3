/*
 * Runs one Google sign-in attempt and relays the URL it needs opened, and then its one result, to
 * the view as events.
 */
#include "tasks/google_signin.hpp"

#include <utility>

namespace launcher_ui {

using namespace launcher_core;

asio::awaitable<void> google_signin_task(std::string client_id, SiteClient client, AccountStore store,
                                         CancelFlag cancel, UiSender sender, GoogleSigninLimits limits) {
    // Each URL the attempt asks to open is posted as OpenUrl; the window opens it, not this task.
    OpenUrlCallback open_url = [&sender](std::string url) { sender.send(ui_event::OpenUrl{std::move(url)}); };
    auto result = co_await google_signin_attempt(std::move(client_id), std::move(client), std::move(store),
                                                 std::move(cancel), std::move(open_url), limits);
    sender.send(ui_event::AccountResult{std::move(result)});
}

}  // namespace launcher_ui
