#include "support/system/socket.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace launcher_test {

namespace {

int port_of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

int find_connection_socket(int local_port, int remote_port) {
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_storage local{};
        sockaddr_storage remote{};
        socklen_t local_size = sizeof local;
        socklen_t remote_size = sizeof remote;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) continue;
        if (port_of(local) == local_port && port_of(remote) == remote_port) return fd;
    }
    return -1;
}

}  // namespace

void reset_connection(std::optional<std::intptr_t> socket, int local_port, int remote_port) {
    const int fd = socket ? static_cast<int>(*socket) : find_connection_socket(local_port, remote_port);
    if (fd < 0) return;
    linger option{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    shutdown(fd, SHUT_RDWR);
}

bool wait_readable(std::intptr_t socket, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{static_cast<int>(socket), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return true;  // the read that follows reports the error
    }
}

}  // namespace launcher_test
