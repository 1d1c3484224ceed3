/*
 * Builds a session from a site reply, refusing it unless the account name, the device token and
 * the expiry are all present and fit.
 */
#include "account/session.hpp"

#include "account/hex32.hpp"

#include <utility>

namespace launcher_core {

std::optional<AccountSession> AccountSession::from_answer(const Answer& reply,
                                                         std::optional<std::string> display_name) {
    if (!reply.account || reply.account->empty() || reply.account->size() > kMaxAccountBytes) return std::nullopt;
    if (display_name && display_name->empty()) display_name.reset();
    if (!reply.device_token) return std::nullopt;
    // The token must decode from exactly 64 hex characters; any other length or character gives no
    // session.
    auto token = hex32_decode(reply.device_token->view());
    if (!token) return std::nullopt;
    if (!reply.expires_at) return std::nullopt;
    return AccountSession{*reply.account, std::move(display_name), std::move(*token), *reply.expires_at};
}

}  // namespace launcher_core
