/*
 * Builds the loopback listener's replies to the browser. page() fills one HTML template with a
 * title, a message and a style sheet whose only variable is the heading colour. The
 * *_response_bytes functions wrap a body in a complete HTTP/1.1 response. The write_* coroutines
 * send those bytes through send_and_shut, which writes once and then shuts down the sending side.
 */
#include "account/google_callback_replies.hpp"

#include "platform/loopback_listener.hpp"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <fmt/format.h>

namespace launcher_core {

namespace {

// Only the Failure page uses this heading colour; Success and Cancelled share kCalmHeading.
constexpr std::string_view kFailureHeading = "#ff9a8a";
constexpr std::string_view kCalmHeading = "#e8c27a";

// Doubled braces are fmt escapes for literal CSS braces; the single {} is the only substitution,
// the heading colour.
std::string style_sheet(std::string_view heading_colour) {
    return fmt::format(
        "body{{font-family:system-ui,sans-serif;background:#111419;color:#f1ead9;display:flex;align-items:center;"
        "justify-content:center;min-height:100vh;margin:0}}.box{{max-width:440px;padding:28px 32px;border:1px solid "
        "#8a6a3a;border-radius:6px;background:#191d24;text-align:center}}h1{{color:{};font-size:20px;margin:0 0 "
        "12px}}p{{line-height:1.5;margin:0;color:#d6ccb8}}",
        heading_colour);
}

// Positional arguments put the title in both <title> and <h1>. Title and message are inserted
// without HTML escaping; the callers here pass fixed strings.
std::string page(std::string_view title, std::string_view message, std::string_view heading_colour) {
    return fmt::format(
        "<!DOCTYPE html><html lang=\"vi\"><head><meta charset=\"utf-8\"><title>{0}</title><style>{2}</style></head>"
        "<body><div class=\"box\"><h1>{0}</h1><p>{1}</p></div></body></html>",
        title, message, style_sheet(heading_colour));
}

asio::awaitable<void> send_and_shut(asio::ip::tcp::socket& socket, std::string bytes) {
    // as_tuple returns a write error as a value instead of throwing it, so the shutdown runs
    // whether or not the write succeeded.
    co_await asio::async_write(socket, asio::buffer(bytes), asio::experimental::as_tuple(asio::use_awaitable));
    platform::shut_down_sending(socket);
}

}  // namespace

// Only Failure maps to 400; Success and Cancelled both report 200, matching callback_page_reason.
std::uint16_t callback_page_status(CallbackPage page) { return page == CallbackPage::Failure ? 400 : 200; }

std::string_view callback_page_reason(CallbackPage page) { return page == CallbackPage::Failure ? "Bad Request" : "OK"; }

std::string callback_page_html(CallbackPage which) {
    switch (which) {
    case CallbackPage::Failure:
        return page("Đăng nhập không thành công",
                    "Yêu cầu không hợp lệ hoặc đã hết hạn. Vui lòng quay lại trình khởi chạy và thử lại.",
                    kFailureHeading);
    case CallbackPage::Success:
        return page("Đăng nhập thành công",
                    "Bạn có thể đóng tab trình duyệt này và quay lại trình khởi chạy Lạc Vân.", kCalmHeading);
    case CallbackPage::Cancelled:
        return page("Đã huỷ đăng nhập", "Bạn có thể đóng tab này và quay lại trình khởi chạy Lạc Vân.",
                    kCalmHeading);
    }
    // Reached only with a value outside the three enumerators; the empty body then yields a
    // response with Content-Length 0.
    return {};
}

// Content-Length counts bytes, so each Vietnamese letter counts for every byte of its UTF-8 form.
// The policy header allows inline styles only, which the page's <style> element needs.
std::string html_response_bytes(std::uint16_t status, std::string_view reason, std::string_view body) {
    return fmt::format(
        "HTTP/1.1 {} {}\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Length: {}\r\n"
        "Cache-Control: no-store\r\n"
        "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "Connection: close\r\n"
        "\r\n"
        "{}",
        status, reason, body.size(), body);
}

std::string text_response_bytes(std::uint16_t status, std::string_view reason, std::string_view body) {
    return fmt::format(
        "HTTP/1.1 {} {}\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: {}\r\n"
        "Connection: close\r\n"
        "\r\n"
        "{}",
        status, reason, body.size(), body);
}

// The views must stay valid until the coroutine first runs. After that the response string belongs
// to send_and_shut's frame and outlives the asynchronous write.
asio::awaitable<void> write_html_response(asio::ip::tcp::socket& socket, std::uint16_t status, std::string_view reason,
                                          std::string_view body) {
    co_await send_and_shut(socket, html_response_bytes(status, reason, body));
}

asio::awaitable<void> write_text_response(asio::ip::tcp::socket& socket, std::uint16_t status, std::string_view reason,
                                          std::string_view body) {
    co_await send_and_shut(socket, text_response_bytes(status, reason, body));
}

}  // namespace launcher_core
