// A loopback relay that stands in for a slow network path between two programs on 127.0.0.1: the
// network benchmark's net_relay and the tests of slow mirrors run it. Never part of the launcher.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace paced_relay {

using Clock = std::chrono::steady_clock;

struct Options {
    std::uint16_t target_port = 0;  // on 127.0.0.1
    std::uint16_t listen_port = 0;  // 0: a free port
    Clock::duration delay{};        // one way, in each direction
    double bytes_per_second = 0;    // of the line of each direction; 0: no cap
    std::size_t piece_bytes = 16 * 1024;  // read from a socket at once, at most
    // What one direction of a connection holds read but not yet written before it stops
    // reading, so that a sender feels the line's pace, as TCP's window would make it.
    std::size_t held_bytes = 4u << 20;
};

// Accepts TCP connections on 127.0.0.1 and relays each one to the target port, all of them
// sharing one line per direction. The line is a first-in first-out queue: a piece read from a
// socket takes it once the pieces read before it (from any connection) have gone, holds it for
// its length over the bandwidth, and is written to the other side the delay after that. A
// connection whose target refuses is dropped; one whose socket fails is closed on both sides.
// Runs on the handlers of `io`, from construction on (throws when it cannot listen).
class Relay {
public:
    Relay(asio::io_context& io, const Options& options);
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    std::uint16_t port() const { return port_; }
    std::uint64_t connections() const { return connections_.load(); }  // from any thread
    // Bytes read from the clients and from the target: on the io context's thread, or once it
    // has stopped.
    std::uint64_t bytes_up() const;
    std::uint64_t bytes_down() const;

    struct Lines;

private:
    void accept();

    Options options_;
    std::shared_ptr<Lines> lines_;  // shared with the connections, which may outlive the relay
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_;
    std::atomic<std::uint64_t> connections_{0};
};

}  // namespace paced_relay
