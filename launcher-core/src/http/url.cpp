/*
 * Wraps libcurl's URL API for parsing, resolving relative references, joining paths and hiding
 * credentials. parse_handle owns each parsed CURLU in a unique_ptr and accepts any scheme;
 * get_part and has_part read parts through CurlString, which frees what libcurl allocates.
 * join_url_path works on the text alone.
 */
#include "http/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace launcher_core::http {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlString {
    char* text = nullptr;
    ~CurlString() { curl_free(text); }
    std::string str() const { return text != nullptr ? std::string(text) : std::string(); }
};

// The part, or empty when the URL has none.
std::string get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    CurlString value;
    // Any failed read, not only an absent part, yields the empty string, so the two cannot be told
    // apart.
    if (curl_url_get(url, part, &value.text, flags) != CURLUE_OK) return {};
    return value.str();
}

bool has_part(CURLU* url, CURLUPart part) {
    CurlString value;
    return curl_url_get(url, part, &value.text, 0) == CURLUE_OK;
}

std::expected<UrlHandle, std::string> parse_handle(std::string_view text) {
    UrlHandle url(curl_url());
    if (!url) return std::unexpected(std::string("out of memory"));
    // Any scheme is parsed, so the rules (not the parser) decide which schemes are refused.
    const std::string owned(text);
    // The copy is needed because curl_url_set takes a NUL-terminated string and a string_view need
    // not end in one.
    const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(code)));
    return url;
}

bool is_unreserved(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
           b == '_' || b == '~';
}

}  // namespace

std::expected<UrlParts, std::string> parse_url(std::string_view text) {
    auto url = parse_handle(text);
    if (!url) return std::unexpected(url.error());
    UrlParts parts;
    parts.scheme = get_part(url->get(), CURLUPART_SCHEME);
    for (char& c : parts.scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    parts.host = get_part(url->get(), CURLUPART_HOST);
    parts.user = get_part(url->get(), CURLUPART_USER);
    parts.has_password = has_part(url->get(), CURLUPART_PASSWORD);
    const std::string port = get_part(url->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    parts.origin = parts.scheme + "://" + parts.host + ":" + port;
    return parts;
}

std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view location) {
    auto url = parse_handle(base);
    if (!url) return std::unexpected(url.error());
    const std::string owned(location);
    const CURLUcode code = curl_url_set(url->get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(code)));
    CurlString full;
    if (curl_url_get(url->get(), CURLUPART_URL, &full.text, 0) != CURLUE_OK) {
        return std::unexpected(std::string("cannot form the redirect address"));
    }
    return full.str();
}

std::string join_url_path(std::string_view base, std::string_view rel) {
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(base);
    out += '/';
    for (char c : rel) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '/' || is_unreserved(b)) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::string redact_credentials(std::string_view text) {
    auto url = parse_handle(text);
    if (!url) return std::string(text);
    const bool has_user = !get_part(url->get(), CURLUPART_USER).empty();
    const bool has_password = has_part(url->get(), CURLUPART_PASSWORD);
    if (!has_user && !has_password) return std::string(text);
    // Cut the text between "://" and the last '@' of the authority, so the rest stays as written.
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::string(text);
    const auto authority_start = scheme_end + 3;
    const auto authority_end = text.find_first_of("/?#", authority_start);
    const auto authority = text.substr(authority_start, authority_end == std::string_view::npos
                                                            ? std::string_view::npos
                                                            : authority_end - authority_start);
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(text);
    std::string out(text.substr(0, authority_start));
    out += "***";
    out += text.substr(authority_start + at);
    return out;
}

}  // namespace launcher_core::http
