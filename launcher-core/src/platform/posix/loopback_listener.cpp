#include "platform/loopback_listener.hpp"

#include <asio/error.hpp>
#include <asio/socket_base.hpp>

namespace launcher_core::platform {

// Asio sends with MSG_NOSIGNAL on this system; without it one write to a closed peer would
// end the process.
#if !defined(ASIO_HAS_MSG_NOSIGNAL)
#error "sends must not raise SIGPIPE: this back end relies on MSG_NOSIGNAL"
#endif

std::expected<asio::ip::tcp::acceptor, std::error_code> listen_on_loopback(const asio::any_io_executor& executor) {
    asio::ip::tcp::acceptor listener(executor);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    std::error_code error;
    // No SO_REUSEADDR: the port must belong to this listener alone.
    listener.open(endpoint.protocol(), error);
    if (!error) listener.bind(endpoint, error);
    if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
    if (!error) listener.non_blocking(true, error);
    if (error) return std::unexpected(error);
    return listener;
}

bool is_lost_connection(const std::error_code& accept_error) noexcept {
    return accept_error == asio::error::connection_aborted || accept_error == asio::error::connection_reset;
}

}  // namespace launcher_core::platform
