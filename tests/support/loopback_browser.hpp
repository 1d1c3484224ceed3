// The browser's side of a loopback redirect, for the Google sign-in tests: one plain HTTP
// connection to 127.0.0.1 that sends a request and reads the reply until the server closes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher_test {

// "GET {target} HTTP/1.1" with a Host header and the blank line.
std::string get_request(std::string_view target);

// Connects to `address`:`port`, sends `request` (one byte at a time, a little apart, when asked;
// nothing at all when it is empty) and returns every byte received until the server closes its
// side. Waits at most 30 s for each read, so a server that never answers fails a test instead of
// hanging it. A refused connection returns an empty reply.
std::string browse(std::uint16_t port, std::string_view request, bool byte_by_byte = false,
                   std::string_view address = "127.0.0.1");

// The same, but the sending side is shut down after the request: the server sees the end of the
// stream right behind it.
std::string browse_then_hang_up(std::uint16_t port, std::string_view request);

// Sends `request` and resets the connection at once, without reading anything.
void send_and_reset(std::uint16_t port, std::string_view request);

// A loopback port that nothing listens on right now (the system's choice for a throw-away socket).
std::uint16_t free_port();

// Whether anything accepts a connection on `address`:`port`.
bool accepts_connections(std::string_view address, std::uint16_t port);

}  // namespace launcher_test
