// What the loopback listener answers the browser: three small Vietnamese pages and two plain
// text replies, each a whole HTTP/1.1 response that closes the connection.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher_core {

enum class CallbackPage {
    Failure,    // 400: the request was not a usable redirect
    Success,    // 200: a code arrived; the launcher takes it from here
    Cancelled,  // 200: the player declined at the consent page
};

// The status and reason phrase a page is sent with.
std::uint16_t callback_page_status(CallbackPage page);
std::string_view callback_page_reason(CallbackPage page);

// The page's HTML: one line, no white space between tags.
std::string callback_page_html(CallbackPage page);

// The bytes of a reply: status line, headers, an empty line and the body, lines ended by CR LF.
// The HTML form forbids caching, scripts and referrers; the text form carries only the length.
std::string html_response_bytes(std::uint16_t status, std::string_view reason, std::string_view body);
std::string text_response_bytes(std::uint16_t status, std::string_view reason, std::string_view body);

// Write the reply in one write and shut down the sending side. A failure of either is ignored:
// what the listener decided stands whether or not the browser got the page.
asio::awaitable<void> write_html_response(asio::ip::tcp::socket& socket, std::uint16_t status, std::string_view reason,
                                          std::string_view body);
asio::awaitable<void> write_text_response(asio::ip::tcp::socket& socket, std::uint16_t status, std::string_view reason,
                                          std::string_view body);

}  // namespace launcher_core
