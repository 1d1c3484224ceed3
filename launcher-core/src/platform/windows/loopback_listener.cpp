#include "platform/loopback_listener.hpp"

#include <asio/error.hpp>
#include <asio/socket_base.hpp>

namespace launcher_core::platform {

// Winsock has no broken-pipe signal: a write to a closed peer is only a failed write.

std::expected<asio::ip::tcp::acceptor, std::error_code> listen_on_loopback(const asio::any_io_executor& executor) {
    asio::ip::tcp::acceptor listener(executor);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    std::error_code error;
    listener.open(endpoint.protocol(), error);
    // Exclusive use: no other socket may bind the same port while this one holds it.
    if (!error) {
        const asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE> exclusive(true);
        listener.set_option(exclusive, error);
    }
    if (!error) listener.bind(endpoint, error);
    if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
    if (!error) listener.non_blocking(true, error);
    if (error) return std::unexpected(error);
    return listener;
}

bool is_lost_connection(const std::error_code& accept_error) noexcept {
    if (accept_error == asio::error::connection_aborted || accept_error == asio::error::connection_reset) return true;
    // A completed accept whose connection the peer reset meanwhile ends with one of these, as the
    // system reports it (not every version maps it to an aborted connection).
    if (accept_error.category() != asio::error::get_system_category()) return false;
    return accept_error.value() == ERROR_NETNAME_DELETED || accept_error.value() == ERROR_UNEXP_NET_ERR;
}

}  // namespace launcher_core::platform
