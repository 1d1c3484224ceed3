/*
 * Drives the client end of loopback TCP exchanges with blocking asio calls, each helper on a fresh
 * io_context of its own. Every helper connects first and gives up quietly when that fails.
 * `browse` and `browse_then_hang_up` then send the request and gather the reply through the shared
 * `read_to_end`, which stops at end of stream, at a read error or after 30 s without data. Write
 * errors are not looked at; the reply shows what the server made of the request.
 */
#include "support/loopback_browser.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "support/system/socket.hpp"

#include <chrono>
#include <thread>

namespace launcher_test {

namespace {

using asio::ip::tcp;

constexpr std::chrono::seconds kReadLimit{30};

// Only the outcome of the connect is reported; callers turn false into an empty reply or an early
// return.
bool connect(tcp::socket& socket, std::string_view address, std::uint16_t port) {
    std::error_code error;
    socket.connect({asio::ip::make_address(address, error), port}, error);
    return !error;
}

std::string read_to_end(tcp::socket& socket) {
    std::string reply;
    char buffer[4096];
    std::error_code error;
    // A server that stops answering ends the reply here, and the test fails on what it got.
    while (wait_readable(static_cast<std::intptr_t>(socket.native_handle()), kReadLimit)) {
        const std::size_t n = socket.read_some(asio::buffer(buffer), error);
        // asio reports the server's close as an end-of-file error, so this is also the normal way
        // out of the loop.
        if (error) break;
        reply.append(buffer, n);
    }
    return reply;
}

}  // namespace

std::string get_request(std::string_view target) {
    return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", target);
}

std::string browse(std::uint16_t port, std::string_view request, bool byte_by_byte, std::string_view address) {
    asio::io_context io;
    tcp::socket socket(io);
    if (!connect(socket, address, port)) return {};
    std::error_code error;
    if (byte_by_byte) {
        for (const char c : request) {
            // Each byte goes out alone, 2 ms after the previous one, so the server gets the
            // request over many small reads.
            asio::write(socket, asio::buffer(&c, 1), error);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    } else if (!request.empty()) {
        asio::write(socket, asio::buffer(request), error);
    }
    return read_to_end(socket);
}

std::string browse_then_hang_up(std::uint16_t port, std::string_view request) {
    asio::io_context io;
    tcp::socket socket(io);
    if (!connect(socket, "127.0.0.1", port)) return {};
    std::error_code error;
    asio::write(socket, asio::buffer(request), error);
    // Only the send side is shut down: the server reads end of stream right after the request,
    // while the reply can still arrive.
    socket.shutdown(tcp::socket::shutdown_send, error);
    return read_to_end(socket);
}

void send_and_reset(std::uint16_t port, std::string_view request) {
    asio::io_context io;
    tcp::socket socket(io);
    if (!connect(socket, "127.0.0.1", port)) return;
    std::error_code error;
    asio::write(socket, asio::buffer(request), error);
    // A linger of zero makes close send a reset instead of an orderly close.
    socket.set_option(asio::socket_base::linger(true, 0), error);
    socket.close(error);
}

std::uint16_t free_port() {
    asio::io_context io;
    // Port 0 lets the system choose. The acceptor closes on return, so the port is free but may be
    // taken before it is used, which is why the nginx fixture retries with a new port.
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

bool accepts_connections(std::string_view address, std::uint16_t port) {
    asio::io_context io;
    tcp::socket socket(io);
    return connect(socket, address, port);
}

}  // namespace launcher_test
