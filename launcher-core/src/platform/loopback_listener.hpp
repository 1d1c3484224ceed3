// A TCP listener on the IPv4 loopback address for a browser's redirect, driven by the runtime's
// reactor: the listening socket, the port the system chose, and the end of one connection.
//
// Sends on the sockets of this layer never raise SIGPIPE: a browser that closed its tab before
// reading its reply turns into a failed write, never into the end of the launcher.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <system_error>

namespace launcher_core::platform {

// Opens a listener bound to 127.0.0.1 only (no other interface), on a port chosen by the system,
// without address reuse, in non-blocking mode: an accept that finds no connection fails with
// `would_block` instead of waiting. The error of whichever step failed otherwise.
std::expected<asio::ip::tcp::acceptor, std::error_code> listen_on_loopback(const asio::any_io_executor& executor);

// The port the listener is bound to, or the error of reading its local address.
std::expected<std::uint16_t, std::error_code> listener_port(const asio::ip::tcp::acceptor& listener);

// Whether an accept failed for the one connection it was taking (the peer reset or dropped it
// before it was handed over) rather than for the listener, which keeps listening.
bool is_lost_connection(const std::error_code& accept_error) noexcept;

// Ends the sending side of a connection (the peer reads the end of the stream); a failure, such
// as a peer that is already gone, is ignored.
void shut_down_sending(asio::ip::tcp::socket& socket) noexcept;

}  // namespace launcher_core::platform
