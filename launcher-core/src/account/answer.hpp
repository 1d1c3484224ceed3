// The reply record of the website's launcher API, and what a refusal means.
//
// Every reply body is decoded into one `Answer`, whatever the request; each caller takes the
// fields it needs. The three secret fields live in zeroing strings.
#pragma once

#include "error.hpp"
#include "json/record.hpp"
#include "json/secret_codec.hpp"
#include "secret.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace launcher_core {

struct Answer {
    std::optional<std::string> result;          // "ok", or the site's reason for a refusal
    std::optional<std::string> account;         // account name of the session
    std::optional<std::string> google_email;    // becomes the session's display name
    std::optional<SecretString> device_token;   // 64 hex characters
    std::optional<std::int64_t> expires_at;     // kept as sent, never compared with a clock
    std::optional<SecretString> ticket_id;      // 32 hex characters
    std::optional<SecretString> ticket_key;     // 64 hex characters
    std::optional<std::uint32_t> wait_secs;     // with status 429
    std::optional<std::string> google_client_id;
    std::optional<bool> password_signin;

    bool operator==(const Answer&) const = default;

    static constexpr auto json_record() {
        // Unknown keys are skipped; the order is also the order of the array form.
        return json::record("Answer",
                            json::optional("result", &Answer::result),
                            json::optional("account", &Answer::account),
                            json::optional("google_email", &Answer::google_email),
                            json::optional("device_token", &Answer::device_token),
                            json::optional("expires_at", &Answer::expires_at),
                            json::optional("ticket_id", &Answer::ticket_id),
                            json::optional("ticket_key", &Answer::ticket_key),
                            json::optional("wait_secs", &Answer::wait_secs),
                            json::optional("google_client_id", &Answer::google_client_id),
                            json::optional("password_signin", &Answer::password_signin));
    }

    // A whole reply body: one JSON object (or array of exactly ten values), whitespace around it
    // allowed. Anything else, an empty body included, is `AccountError::BadAnswer`; the status of
    // the reply plays no part. The body is only read: wiping it is the caller's.
    static std::expected<Answer, AccountError> from_body(std::string_view body);
};

// The error that a reply means, for a caller that did not get what it asked for. Decided by the
// status and the reply's "result" alone (absent counts as ""): 400, 403 and 409 with a known
// reason give that reason's error, 401 `AuthFailed`, 429 `Wait` ("wait_secs", else 60 seconds),
// 503 `Busy`; everything else, 200 and redirects included, is `BadAnswer`.
AccountError account_error_from_response(std::uint16_t status, const Answer& reply);

}  // namespace launcher_core
