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

// Waits until `socket` has something to read (bytes, the end of the stream or an error) and says
// so; false when `limit` passes first. A deadline of its own: a receive timeout set on the socket
// is not honoured by every system.
bool wait_readable(std::intptr_t socket, std::chrono::milliseconds limit);

}  // namespace launcher_test
