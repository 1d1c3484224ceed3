#include "account/tasks.hpp"

#include "account/hex32.hpp"
#include "account/session.hpp"
#include "log.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace launcher_core {

namespace {

constexpr LogTarget kAccountLog("launcher_core::account");

constexpr std::string_view kConfigPath = "/api/launcher/config";
constexpr std::string_view kSignInPath = "/api/launcher/signin";
constexpr std::string_view kRegisterPath = "/api/launcher/register";
constexpr std::string_view kTicketPath = "/api/launcher/ticket";
constexpr std::string_view kSignOutPath = "/api/launcher/signout";

constexpr std::size_t kMaxClientIdBytes = 256;

std::string_view trim_white(std::string_view text) {
    const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && white(text.front())) text.remove_prefix(1);
    while (!text.empty() && white(text.back())) text.remove_suffix(1);
    return text;
}

SecretString device_hex(const SecretBytes& bytes) {
    return hex32_encode(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

// "account", "device_id", "device_token": the body of the requests that prove a session.
std::vector<BodyField> session_body(const AccountSession& session, const SecretBytes& device_id) {
    std::vector<BodyField> body;
    body.reserve(3);
    body.push_back({"account", SecretString(session.account)});
    body.push_back({"device_id", device_hex(device_id)});
    body.push_back({"device_token", device_hex(session.device_token)});
    return body;
}

asio::awaitable<AccountResult> password_task(SiteClient client, AccountStore store, SecretString account,
                                             SecretString password, std::optional<bool> agree) {
    const bool registering = agree.has_value();
    const auto finish = [&](std::expected<SessionSummary, AccountError> result) {
        AccountOutcome outcome = registering ? AccountOutcome{AccountOutcome::Registered{std::move(result)}}
                                             : AccountOutcome{AccountOutcome::SignedIn{std::move(result)}};
        return AccountResult{std::move(outcome), std::move(store)};
    };

    std::vector<BodyField> body;
    body.reserve(4);
    body.push_back({"account", SecretString(trim_white(account.view()))});
    body.push_back({"password", password});
    if (agree) body.push_back({"agree", *agree});
    body.push_back({"device_id", device_hex(store.device_id())});
    const auto reply =
        co_await client.post_json(std::string(registering ? kRegisterPath : kSignInPath), std::move(body));
    if (!reply) co_return finish(std::unexpected(reply.error()));
    if (reply->status != 200) co_return finish(std::unexpected(account_error_from_response(reply->status, reply->answer)));
    auto session = AccountSession::from_answer(reply->answer, std::nullopt);
    if (!session) co_return finish(std::unexpected(AccountError(AccountError::BadAnswer{})));
    if (auto saved = store.save(std::move(*session)); !saved) co_return finish(std::unexpected(std::move(saved.error())));
    co_return finish(*store.session());
}

asio::awaitable<std::expected<SiteConfig, AccountError>> fetch_config(const SiteClient& client) {
    const auto reply = co_await client.get_json(std::string(kConfigPath));
    if (!reply) co_return std::unexpected(reply.error());
    const Answer& answer = reply->answer;
    // The status table of refusals does not apply here: anything but a plain "ok" is unusable.
    if (reply->status != 200 || answer.result != "ok") co_return std::unexpected(AccountError(AccountError::BadAnswer{}));
    if (answer.google_client_id && !is_valid_client_id(*answer.google_client_id)) {
        co_return std::unexpected(AccountError(AccountError::BadAnswer{}));
    }
    co_return SiteConfig{answer.google_client_id, answer.password_signin.value_or(true)};
}

}  // namespace

bool is_valid_client_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxClientIdBytes) return false;
    for (const char c : id) {
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

std::optional<std::string> refresh_display_name(const AccountSession& session, const Answer& reply) {
    if (session.display_name) return reply.google_email ? reply.google_email : session.display_name;
    const std::string_view reply_account = reply.account ? std::string_view(*reply.account) : std::string_view();
    if (is_google_account_name(reply_account) || is_google_account_name(session.account)) return reply.google_email;
    return std::nullopt;
}

asio::awaitable<std::expected<SiteConfig, AccountError>> site_config_task(SiteClient client) {
    co_return co_await fetch_config(client);
}

asio::awaitable<AccountResult> signin_task(SiteClient client, AccountStore store, SecretString account,
                                           SecretString password) {
    co_return co_await password_task(std::move(client), std::move(store), std::move(account), std::move(password),
                                     std::nullopt);
}

asio::awaitable<AccountResult> register_task(SiteClient client, AccountStore store, SecretString account,
                                             SecretString password, bool agree) {
    co_return co_await password_task(std::move(client), std::move(store), std::move(account), std::move(password),
                                     agree);
}

asio::awaitable<AccountResult> signout_task(SiteClient client, AccountStore store) {
    AccountOutcome::SignedOut outcome;  // success, unless the local sign-out fails
    if (std::optional<AccountSession> session = store.current_session()) {
        // Signed out here first: whatever the site says, this device no longer holds the session.
        if (auto saved = store.save(std::nullopt); !saved) {
            outcome.result = std::unexpected(std::move(saved.error()));
        } else {
            const auto reply =
                co_await client.post_json(std::string(kSignOutPath), session_body(*session, store.device_id()));
            if (!reply) {
                kAccountLog.warn("sign-out did not reach the website; the token expires on its own",
                                 {log_field("error", reply.error().message())});
            }
        }
    }
    co_return AccountResult{AccountOutcome{std::move(outcome)}, std::move(store)};
}

asio::awaitable<AccountResult> ticket_task(SiteClient client, AccountStore store) {
    const auto finish = [&](std::expected<LaunchTicket, AccountError> result) {
        return AccountResult{AccountOutcome{AccountOutcome::Ticket{std::move(result)}}, std::move(store)};
    };
    const std::optional<AccountSession> session = store.current_session();
    if (!session) co_return finish(std::unexpected(AccountError(AccountError::NotSignedIn{})));
    const auto reply = co_await client.post_json(std::string(kTicketPath), session_body(*session, store.device_id()));
    if (!reply) co_return finish(std::unexpected(reply.error()));
    const Answer& answer = reply->answer;
    switch (reply->status) {
        case 200: {
            auto refreshed = AccountSession::from_answer(answer, refresh_display_name(*session, answer));
            if (!refreshed) co_return finish(std::unexpected(AccountError(AccountError::BadAnswer{})));
            std::string account = refreshed->account;
            if (auto saved = store.save(std::move(*refreshed)); !saved) {
                co_return finish(std::unexpected(std::move(saved.error())));
            }
            auto ticket = LaunchTicket::from_answer(answer, std::move(account));
            if (!ticket) co_return finish(std::unexpected(AccountError(AccountError::BadAnswer{})));
            co_return finish(std::move(*ticket));
        }
        case 401: {
            if (auto saved = store.save(std::nullopt); !saved) co_return finish(std::unexpected(std::move(saved.error())));
            co_return finish(std::unexpected(AccountError(AccountError::AuthFailed{})));
        }
        case 503: {
            // A busy site may still have refreshed the session; keep what it sent.
            if (auto refreshed = AccountSession::from_answer(answer, refresh_display_name(*session, answer))) {
                if (auto saved = store.save(std::move(*refreshed)); !saved) {
                    co_return finish(std::unexpected(std::move(saved.error())));
                }
            }
            co_return finish(std::unexpected(AccountError(AccountError::Busy{})));
        }
        default: co_return finish(std::unexpected(account_error_from_response(reply->status, answer)));
    }
}

}  // namespace launcher_core
