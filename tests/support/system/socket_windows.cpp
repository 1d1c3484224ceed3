#include "support/system/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace launcher_test {

namespace {

int port_of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// Socket handles are kernel handles: multiples of four, small in a test process.
SOCKET find_connection_socket(int local_port, int remote_port) {
    for (UINT_PTR value = 4; value < (1u << 16); value += 4) {
        const auto candidate = static_cast<SOCKET>(value);
        sockaddr_storage local{};
        sockaddr_storage remote{};
        int local_size = sizeof local;
        int remote_size = sizeof remote;
        if (getsockname(candidate, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
        if (getpeername(candidate, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) continue;
        if (port_of(local) == local_port && port_of(remote) == remote_port) return candidate;
    }
    return INVALID_SOCKET;
}

}  // namespace

void reset_connection(std::optional<std::intptr_t> socket, int local_port, int remote_port) {
    const SOCKET handle = socket ? static_cast<SOCKET>(*socket) : find_connection_socket(local_port, remote_port);
    if (handle == INVALID_SOCKET) return;
    linger option{1, 0};
    setsockopt(handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
    shutdown(handle, SD_BOTH);
}

bool wait_readable(std::intptr_t socket, std::chrono::milliseconds limit) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(socket), &readable);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    timeval wait{static_cast<long>(seconds.count()),
                       static_cast<long>(std::chrono::microseconds(limit - seconds).count())};
    // The first argument is ignored by Winsock; an error counts as readable, the read reports it.
    return ::select(0, &readable, nullptr, nullptr, &wait) != 0;
}

}  // namespace launcher_test
