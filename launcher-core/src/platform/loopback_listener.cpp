// The listener's calls that asio makes the same on every system; opening it is each system's own.
#include "platform/loopback_listener.hpp"

namespace launcher_core::platform {

std::expected<std::uint16_t, std::error_code> listener_port(const asio::ip::tcp::acceptor& listener) {
    std::error_code error;
    const auto endpoint = listener.local_endpoint(error);
    if (error) return std::unexpected(error);
    return endpoint.port();
}

void shut_down_sending(asio::ip::tcp::socket& socket) noexcept {
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace launcher_core::platform
