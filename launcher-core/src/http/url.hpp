// URL parsing and building for the HTTP layer, over libcurl's URL parser (one parser for the
// mirrors, the redirects and the website).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace launcher_core::http {

// The parts of an absolute URL that the address rules look at. `scheme` is lower-case.
struct UrlParts {
    std::string scheme;
    std::string host;       // empty when the URL has none (a file URL)
    std::string user;       // empty when absent
    bool has_password = false;
    std::string origin;     // "scheme://host:port", the key of the connection pool
};

// Parses an absolute URL. Failure: the parser's error text.
std::expected<UrlParts, std::string> parse_url(std::string_view url);

// Resolves `location` (absolute or relative, as in a Location header) against `base`.
std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view location);

// `base` "/" `rel` with all leading '/' of `rel` removed, each '/'-separated segment of `rel`
// percent-encoded byte by byte outside RFC 3986's unreserved set (the '/' stay), so a path
// with a space, '#', '?' or '%' is fetched as itself.
std::string join_url_path(std::string_view base, std::string_view rel);

// The URL with its user name and password replaced by "***" when it carries either; otherwise
// (also when it does not parse) the text unchanged.
std::string redact_credentials(std::string_view url);

}  // namespace launcher_core::http
