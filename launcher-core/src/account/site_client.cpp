/*
 * Sends the launcher's requests to the website and reads its replies. post_json turns its fields
 * into a JSON body and get_json sends none; both pass through send. send runs the transfer on the
 * blocking pool, collects the body in a secret buffer capped at kMaxReplyBytes, and decodes it
 * into an Answer. Both create overloads check the base address first.
 */
#include "account/site_client.hpp"

#include "download/downloader.hpp"
#include "error.hpp"
#include "json/writer.hpp"
#include "runtime/runtime.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace launcher_core {

namespace {

// Leaves a request's body (it may hold the password) zeroed on every way out of a request,
// the request dropped unfinished included.
struct BodyWipe {
    std::string& body;
    ~BodyWipe() { wipe_string(body); }
};

}  // namespace

http::ClientOptions SiteClient::http_options() {
    http::ClientOptions options;
    options.connect_timeout = kConnectTimeout;
    options.request_timeout = kRequestTimeout;
    options.redirect_policy = nullptr;  // a 3xx reply is handed back as it is
    options.user_agent = std::string(kMirrorUserAgent);
    return options;
}

std::expected<SiteClient, AccountError> SiteClient::create(std::string_view base_address) {
    auto checked = validate_mirror_url(base_address);
    if (!checked) return std::unexpected(AccountError(AccountError::BadSiteUrl{core_error_to_string(checked.error())}));
    // Only this overload builds its own HTTP client; a failure to build it is reported as Network
    // with the client's error text.
    auto client = http::Client::create(http_options());
    if (!client) return std::unexpected(AccountError(AccountError::Network{client.error()}));
    return SiteClient(std::move(*checked), std::move(*client), kRequestTimeout);
}

std::expected<SiteClient, AccountError> SiteClient::create(std::string_view base_address,
                                                           std::shared_ptr<http::Client> client,
                                                           std::chrono::milliseconds request_timeout) {
    auto checked = validate_mirror_url(base_address);
    if (!checked) return std::unexpected(AccountError(AccountError::BadSiteUrl{core_error_to_string(checked.error())}));
    return SiteClient(std::move(*checked), std::move(client), request_timeout);
}

SecretString serialize_body(const std::vector<BodyField>& body) {
    // Room for the worst case (every byte escaped as \u00XX) up front, so the writer's buffer is
    // never moved and the one copy it leaves behind is the one wiped below.
    std::size_t room = 2;
    for (const auto& field : body) {
        // A 3-byte key takes at most 18 bytes escaped, plus 8 for its quotes, colon and separator;
        // a boolean takes at most 5, for "false".
        room += 6 * field.key.size() + 8;
        if (const auto* text = std::get_if<SecretString>(&field.value)) room += 6 * text->size() + 2;
        else room += 5;
    }
    json::Writer writer;
    writer.reserve(room);
    writer.begin_object();
    for (const auto& field : body) {
        writer.key(field.key);
        if (const auto* text = std::get_if<SecretString>(&field.value)) writer.string(text->view());
        else writer.boolean(std::get<bool>(field.value));
    }
    writer.end_object();
    std::string text = writer.take();
    SecretString out(text);
    wipe_string(text);
    return out;
}

asio::awaitable<std::expected<SiteReply, AccountError>> SiteClient::post_json(std::string path,
                                                                              std::vector<BodyField> body) const {
    const SecretString serialized = serialize_body(body);
    // The fields are dropped as soon as they are serialized rather than at the coroutine's end.
    body.clear();
    http::Request request;
    // Declared after the request, so it is destroyed first and zeroes the body while the request
    // still exists, even when the coroutine is dropped at its await.
    BodyWipe wipe{request.body};
    request.method = "POST";
    request.url = base_ + path;
    request.headers.emplace_back("Content-Type", "application/json");
    // Reserving the exact size before assigning writes the body once into one buffer, the buffer
    // BodyWipe zeroes.
    request.body.reserve(serialized.size());
    request.body.assign(serialized.view());
    co_return co_await send(request);
}

asio::awaitable<std::expected<SiteReply, AccountError>> SiteClient::get_json(std::string path) const {
    http::Request request;
    request.method = "GET";
    request.url = base_ + path;
    co_return co_await send(request);
}

asio::awaitable<std::expected<SiteReply, AccountError>> SiteClient::send(http::Request& request) const {
    // Every request gets this client's whole-request time-out: 20 s from the first create, or
    // whatever the second create was given.
    request.timeout = request_timeout_;
    SecretBytes received;
    std::uint16_t status = 0;
    bool too_large = false;
    http::BodyHandler handler;
    handler.on_head = [&](const http::ResponseHead& head) {
        status = head.status;
        if (head.content_length) {
            // Refused before a byte of it is read.
            if (*head.content_length > kMaxReplyBytes) {
                too_large = true;
                return http::Flow::Stop;
            }
            // A declared length within the cap, such as 4096 bytes, is reserved at once, so the
            // body arrives without the buffer growing.
            received.reserve(static_cast<std::size_t>(*head.content_length));
        }
        return http::Flow::Continue;
    };
    handler.on_data = [&](std::string_view piece) {
        // Written as a subtraction so it cannot overflow: with 1,048,000 bytes received, any piece
        // over 576 bytes stops the transfer.
        if (piece.size() > kMaxReplyBytes - received.size()) {
            too_large = true;
            return http::Flow::Stop;
        }
        const std::size_t at = received.size();
        // Grown by doubling but never past the cap, so no block of a reply exceeds it.
        if (at + piece.size() > received.capacity()) {
            // With capacity 1000, 900 bytes held and a 300-byte piece, this reserves max(1200,
            // 2000) = 2000, never above 1048576.
            received.reserve(std::min(kMaxReplyBytes, std::max(at + piece.size(), 2 * received.capacity())));
        }
        received.resize(at + piece.size());
        std::memcpy(received.data() + at, piece.data(), piece.size());
        return http::Flow::Continue;
    };
    // Copying the shared pointer gives the blocking call its own reference to the HTTP client.
    const auto client = client_;
    const http::SendResult sent = co_await runtime::run_blocking([&] { return client->send(request, handler); });
    if (!sent) co_return std::unexpected(AccountError(AccountError::Network{sent.error().text}));
    // The partial body of an oversized reply is never decoded.
    if (too_large) co_return std::unexpected(AccountError(AccountError::BadAnswer{}));
    auto answer = Answer::from_body(received.view());
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // The status is passed through unjudged, so a 4xx reply with a decodable body still counts as
    // a success here.
    co_return SiteReply{status, std::move(*answer)};
}

}  // namespace launcher_core
