// The test server's socket-level tricks, which httplib does not offer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace launcher_test {

// Makes the server's socket of a connection close abortively (the peer sees a reset instead of
// an orderly end): `socket` when known (a TLS connection's), else the one found by the
// connection's two ports among this process's sockets. Nothing when none is found.
void reset_connection(std::optional<std::intptr_t> socket, int local_port, int remote_port);

// Makes each blocking receive on `socket` give up after `limit`.
void set_receive_timeout(std::intptr_t socket, std::chrono::milliseconds limit);

}  // namespace launcher_test
