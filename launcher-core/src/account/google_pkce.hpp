// The small text and byte rules of Google sign-in: the URL encoding of the authorization
// request, the decoding of the browser's redirect, the PKCE verifier and challenge, and the
// request line of the redirect as the loopback listener reads it.
//
// All pure functions with fixed rules; none of them fails. Where a result may hold a secret
// (the authorization code inside a query), wiping it is the caller's.
#pragma once

#include "secret.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher_core {

// Decoded key and value pairs of a query, in the order they came, duplicates kept.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The method and target of a request line, as views into the head they were read from.
struct RequestLine {
    std::string_view method;
    std::string_view target;
};

// Every byte but A-Z, a-z, 0-9 and "-._~" as "%" and two upper-case hex digits; byte by byte,
// so a multi-byte character becomes one escape per byte.
std::string percent_encode(std::string_view text);

// "+" as a space and "%" with two hex digits as that byte; a "%" without two hex digits behind
// it stays as it is. The bytes are read as UTF-8, invalid sequences becoming U+FFFD.
std::string percent_decode(std::string_view text);

// One "key=value" part split at its first "=" and both sides decoded; without "=", the decoded
// part and an empty value.
std::pair<std::string, std::string> split_query_pair(std::string_view part);

// A query split on "&", empty parts dropped, each part split by `split_query_pair`.
QueryPairs parse_query_pairs(std::string_view query);

// The value of the first pair whose key is exactly `key`; none without one.
std::optional<std::string_view> query_param(const QueryPairs& pairs, std::string_view key);

// Base64 with the URL-safe alphabet and no padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// The same into a zeroing string, for the PKCE verifier.
SecretString base64url_encode_secret(std::span<const std::uint8_t> bytes);

// The S256 challenge of a verifier: base64url of the SHA-256 digest of its bytes.
std::string pkce_challenge(std::string_view verifier);

// Equal lengths and equal bytes, every byte compared whatever the earlier ones were.
bool constant_time_eq(std::string_view a, std::string_view b);

// The first line of `head` (up to the first LF, a CR before it dropped), split on Unicode white
// space: exactly three pieces, the third starting with "HTTP/1.", give the method and target.
std::optional<RequestLine> parse_request_line(std::string_view head);

}  // namespace launcher_core
