// The client of the website's launcher API: its checked base address and the one HTTP client
// every copy shares, with the requests that send a JSON body and read a reply into an `Answer`.
//
// The status of a reply is never judged here; each caller decides what it means. Replies are
// read up to `kMaxReplyBytes`: a site that sends more is treated like one that sends garbage.
#pragma once

#include "account/answer.hpp"
#include "error.hpp"
#include "http/client.hpp"
#include "secret.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace launcher_core {

// One member of a request body. Text values are held as secrets: a body may carry the password
// or the hex form of a token.
struct BodyField {
    std::string key;
    std::variant<SecretString, bool> value;
};

// A status and the reply decoded from its body.
struct SiteReply {
    std::uint16_t status = 0;
    Answer answer;
};

class SiteClient {
public:
    static constexpr std::size_t kMaxReplyBytes = 1024 * 1024;
    static constexpr std::chrono::milliseconds kConnectTimeout{10'000};
    static constexpr std::chrono::milliseconds kRequestTimeout{20'000};

    // The fixed HTTP settings of the website: connect 10 s, 20 s for a whole request, redirects
    // handed back unfollowed, the launcher's User-Agent, https only and the built-in authorities.
    static http::ClientOptions http_options();

    // Checks `base_address` with the mirror address rule (`BadSiteUrl` with the rule's text,
    // credentials shown as "***") and builds the HTTP client (`Network` with its error text).
    static std::expected<SiteClient, AccountError> create(std::string_view base_address);

    // The same address check over a client built by the caller, with the whole-request time-out
    // to use. Tests make the client trust their own authority and shorten the waits with it.
    static std::expected<SiteClient, AccountError> create(std::string_view base_address,
                                                          std::shared_ptr<http::Client> client,
                                                          std::chrono::milliseconds request_timeout);

    // The base address as checked: https, without trailing '/'.
    const std::string& base_address() const { return base_; }

    // POSTs `body` as one compact JSON object, members in the given order, to base address +
    // `path`. `Network` when the transfer fails, `BadAnswer` when the reply is larger than
    // `kMaxReplyBytes` or does not decode. Runs the transfer on the runtime's blocking pool.
    asio::awaitable<std::expected<SiteReply, AccountError>> post_json(std::string path, std::vector<BodyField> body) const;

    // GET of base address + `path`, with the same reading and failures as `post_json`.
    asio::awaitable<std::expected<SiteReply, AccountError>> get_json(std::string path) const;

private:
    SiteClient(std::string base, std::shared_ptr<http::Client> client, std::chrono::milliseconds request_timeout)
        : base_(std::move(base)), client_(std::move(client)), request_timeout_(request_timeout) {}

    asio::awaitable<std::expected<SiteReply, AccountError>> send(http::Request& request) const;

    std::string base_;
    std::shared_ptr<http::Client> client_;
    std::chrono::milliseconds request_timeout_;
};

// `body` as compact JSON in a secret buffer; the writer's own buffer is wiped.
SecretString serialize_body(const std::vector<BodyField>& body);

}  // namespace launcher_core
