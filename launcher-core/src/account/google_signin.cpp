#include "account/google_signin.hpp"

#include "account/google_callback_replies.hpp"
#include "account/google_pkce.hpp"
#include "account/hex32.hpp"
#include "account/session.hpp"
#include "log.hpp"
#include "platform/loopback_listener.hpp"
#include "utf8.hpp"

#include <zoka/google_auth_endpoint.hpp>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace launcher_core {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

constexpr LogTarget kAccountLog("launcher_core::account");
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::string_view kGoogleSignInPath = "/api/launcher/google-signin";
constexpr std::string_view kCallbackPath = "/callback";
constexpr std::uint16_t kLowestPort = 1024;
constexpr std::size_t kReadBytes = 1024;
constexpr std::size_t kMaxHeadBytes = 8192;
constexpr std::size_t kMaxCodeBytes = 1024;

// The per-attempt values; the raw random bytes never outlive `draw_attempt_secrets`.
struct AttemptSecrets {
    SecretString verifier;
    SecretString state;
    SecretString nonce;
    std::string challenge;
};

AttemptSecrets draw_attempt_secrets() {
    // Idempotent and safe from any thread; randombytes_buf works even when it reports a failure.
    [[maybe_unused]] const int ready = sodium_init();
    SecretBytes raw(32);
    const std::span<const std::uint8_t, 32> fixed(raw.data(), 32);
    AttemptSecrets secrets;
    randombytes_buf(raw.data(), raw.size());
    secrets.verifier = base64url_encode_secret(raw.span());
    randombytes_buf(raw.data(), raw.size());
    secrets.state = hex32_encode(fixed);
    randombytes_buf(raw.data(), raw.size());
    secrets.nonce = hex32_encode(fixed);
    secrets.challenge = pkce_challenge(secrets.verifier.view());
    return secrets;
}

std::string authorization_url(std::string_view client_id, std::string_view redirect_uri, const AttemptSecrets& secrets) {
    return fmt::format(
        "{}?response_type=code&client_id={}&redirect_uri={}&scope=openid%20email&state={}&nonce={}"
        "&code_challenge={}&code_challenge_method=S256&prompt=select_account",
        google_authorization_endpoint(), percent_encode(client_id), percent_encode(redirect_uri),
        percent_encode(secrets.state.view()), percent_encode(secrets.nonce.view()), percent_encode(secrets.challenge));
}

// The decoded query of a redirect, wiped when it goes: it may hold the code.
struct WipedPairs {
    QueryPairs pairs;
    ~WipedPairs() {
        for (auto& [key, value] : pairs) {
            wipe_string(key);
            wipe_string(value);
        }
    }
};

// How one connection ended the wait, or that it did not.
struct StrayRequest {};
using ConnectionEnd = std::variant<StrayRequest, AccountError, SecretString>;

// The bytes before the first blank line, read within `limit`; none when time runs out, a read
// fails, the peer stops sending first, the head grows past 8192 bytes or is not UTF-8.
asio::awaitable<std::optional<SecretString>> read_head(tcp::socket& socket, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    asio::steady_timer timer(socket.get_executor());
    SecretString buffer;
    buffer.reserve(kMaxHeadBytes);
    SecretBytes chunk(kReadBytes);
    while (Clock::now() < deadline) {
        timer.expires_at(deadline);
        auto done = co_await (socket.async_read_some(asio::buffer(chunk.data(), chunk.size()), kNoThrow) ||
                              timer.async_wait(kNoThrow));
        if (done.index() != 0) co_return std::nullopt;  // the deadline passed first
        const auto [error, count] = std::get<0>(done);
        if (error) co_return std::nullopt;  // the end of the stream included
        if (buffer.size() + count > kMaxHeadBytes) co_return std::nullopt;
        buffer.append(chunk.view().substr(0, count));
        if (const std::size_t end = buffer.view().find("\r\n\r\n"); end != std::string_view::npos) {
            SecretString head(buffer.view().substr(0, end));
            if (!utf8::is_valid(head.view())) co_return std::nullopt;
            co_return head;
        }
    }
    co_return std::nullopt;
}

asio::awaitable<void> send_page(tcp::socket& socket, CallbackPage page) {
    const std::string body = callback_page_html(page);
    co_await write_html_response(socket, callback_page_status(page), callback_page_reason(page), body);
}

bool is_usable_code(std::string_view code) {
    if (code.empty() || code.size() > kMaxCodeBytes) return false;
    return std::all_of(code.begin(), code.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

asio::awaitable<ConnectionEnd> handle_connection(tcp::socket& socket, const SecretString& state,
                                                 std::chrono::milliseconds limit) {
    const std::optional<SecretString> head = co_await read_head(socket, limit);
    const std::optional<RequestLine> line = head ? parse_request_line(head->view()) : std::nullopt;
    if (!line) {
        co_await send_page(socket, CallbackPage::Failure);
        co_return StrayRequest{};
    }
    const std::size_t mark = line->target.find('?');
    const std::string_view path = line->target.substr(0, mark);
    const std::string_view query = mark == std::string_view::npos ? std::string_view() : line->target.substr(mark + 1);
    if (path != kCallbackPath) {
        co_await write_text_response(socket, 404, "Not Found", "Not Found");
        co_return StrayRequest{};
    }
    if (line->method != "GET") {
        co_await write_text_response(socket, 405, "Method Not Allowed", "Method Not Allowed");
        co_return StrayRequest{};
    }

    const WipedPairs query_pairs{parse_query_pairs(query)};
    const QueryPairs& pairs = query_pairs.pairs;
    const std::optional<std::string_view> received_state = query_param(pairs, "state");
    const bool state_matches = received_state && constant_time_eq(*received_state, state.view());
    // Only the browser we sent can know the state. Anything else that reaches the port (a web
    // page, another local program) must not end the attempt: it is answered like any other
    // stray request, whether it carries an "error" or a code.
    if (!state_matches) {
        co_await send_page(socket, CallbackPage::Failure);
        co_return StrayRequest{};
    }
    if (query_param(pairs, "error")) {
        co_await send_page(socket, CallbackPage::Cancelled);
        co_return AccountError(AccountError::GoogleCancelled{});
    }
    const std::optional<std::string_view> code = query_param(pairs, "code");
    if (!code || !is_usable_code(*code)) {
        co_await send_page(socket, CallbackPage::Failure);
        co_return AccountError(AccountError::GoogleFailed{});
    }
    SecretString taken(*code);
    co_await send_page(socket, CallbackPage::Success);
    co_return taken;
}

// Waits for the redirect in slices, so that neither the cancel flag nor the deadline waits on a
// browser, and no runtime worker is held while nothing happens.
asio::awaitable<std::expected<SecretString, AccountError>> wait_for_code(tcp::acceptor& listener,
                                                                         const SecretString& state,
                                                                         const CancelFlag& cancel,
                                                                         const GoogleSigninLimits& limits) {
    const auto executor = co_await asio::this_coro::executor;
    const auto deadline = Clock::now() + limits.wait;
    asio::steady_timer timer(executor);
    std::size_t strays = 0;
    bool stray_handled = false;
    while (true) {
        if (std::exchange(stray_handled, false) && ++strays > limits.max_stray_requests) {
            co_return std::unexpected(AccountError(AccountError::GoogleFailed{}));
        }
        if (cancel && cancel->load()) co_return std::unexpected(AccountError(AccountError::GoogleCancelled{}));
        const auto now = Clock::now();
        if (now >= deadline) co_return std::unexpected(AccountError(AccountError::GoogleTimeout{}));

        timer.expires_after(std::min<Clock::duration>(deadline - now, limits.slice));
        // The accept and the timer both run to their end: where the system completes accepts on
        // its own (a completion port), a connection taken just as the slice ran out is still
        // handed over and answered, never dropped with the cancelled accept.
        auto [order, error, socket, timer_error] =
            co_await asio::experimental::make_parallel_group(
                [&](auto token) { return listener.async_accept(token); },
                [&](auto token) { return timer.async_wait(token); })
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        if (error == asio::error::operation_aborted) continue;  // the slice ended without a connection
        if (platform::is_lost_connection(error)) {
            // A browser that hung up before its connection was handed over: a stray request, not
            // a broken listener (a listener that keeps failing so still ends at the stray limit).
            stray_handled = true;
            continue;
        }
        if (error) {
            kAccountLog.debug(fmt::format("google sign-in: accept failed: {}", error.message()));
            co_return std::unexpected(AccountError(AccountError::GoogleFailed{}));
        }
        ConnectionEnd end = co_await handle_connection(socket, state, limits.connection);
        if (std::holds_alternative<StrayRequest>(end)) {
            stray_handled = true;
            continue;
        }
        if (auto* failure = std::get_if<AccountError>(&end)) co_return std::unexpected(std::move(*failure));
        co_return std::move(std::get<SecretString>(end));
    }
}

}  // namespace

std::string_view google_authorization_endpoint() { return ZOKA_GOOGLE_AUTH_ENDPOINT; }

asio::awaitable<AccountResult> google_signin_attempt(std::string client_id, SiteClient client, AccountStore store,
                                                     CancelFlag cancel, OpenUrlCallback open_url,
                                                     GoogleSigninLimits limits) {
    const auto finish = [&](std::expected<SessionSummary, AccountError> result) {
        return AccountResult{AccountOutcome{AccountOutcome::GoogleSignedIn{std::move(result)}}, std::move(store)};
    };
    const auto failed = [](AccountError error) { return std::unexpected(std::move(error)); };

    if (!is_valid_client_id(client_id)) co_return finish(failed(AccountError::BadAnswer{}));

    auto listener = platform::listen_on_loopback(co_await asio::this_coro::executor);
    std::expected<std::uint16_t, std::error_code> port = std::unexpected(listener ? std::error_code() : listener.error());
    if (listener) port = platform::listener_port(*listener);
    if (!port || *port < kLowestPort) {
        kAccountLog.debug(fmt::format("google sign-in: no loopback listener: {}",
                                      port ? fmt::format("port {}", *port) : port.error().message()));
        co_return finish(failed(AccountError::GoogleFailed{}));
    }

    const AttemptSecrets secrets = draw_attempt_secrets();
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/callback", *port);
    if (open_url) open_url(authorization_url(client_id, redirect_uri, secrets));

    auto code = co_await wait_for_code(*listener, secrets.state, cancel, limits);
    // Free the port before the website is contacted.
    std::error_code ignored;
    listener->close(ignored);
    if (!code) co_return finish(std::unexpected(std::move(code.error())));

    std::vector<BodyField> body;
    body.reserve(5);
    body.push_back({"code", std::move(*code)});
    body.push_back({"code_verifier", secrets.verifier});
    body.push_back({"redirect_uri", SecretString(redirect_uri)});
    body.push_back({"nonce", secrets.nonce});
    body.push_back({"device_id", hex32_encode(std::span<const std::uint8_t, 32>(store.device_id().data(), 32))});
    const auto reply = co_await client.post_json(std::string(kGoogleSignInPath), std::move(body));
    if (!reply) co_return finish(std::unexpected(reply.error()));
    if (reply->status != 200) co_return finish(failed(account_error_from_response(reply->status, reply->answer)));
    auto session = AccountSession::from_answer(reply->answer, reply->answer.google_email);
    if (!session) co_return finish(failed(AccountError::BadAnswer{}));
    if (auto saved = store.save(std::move(*session)); !saved) co_return finish(std::unexpected(std::move(saved.error())));
    auto summary = store.session();
    if (!summary) co_return finish(failed(AccountError::BadAnswer{}));
    co_return finish(std::move(*summary));
}

}  // namespace launcher_core
