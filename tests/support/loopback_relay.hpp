// Network stand-ins on 127.0.0.1 for the tests of slow and dead mirrors (this machine has no
// traffic shaping of its own):
//
//   launcher_test::LoopbackRelay line(server.port(), 48 * 1024);  // a 48 KiB/s line to the server
//   mirrors: line.url("/m")  (TLS passes through: the server's certificate names 127.0.0.1)
//
//   launcher_test::SilentListener dead;  // accepts every connection, never sends a byte
//   mirrors: dead.url("/m");  dead.connections()
//
// Each runs on a thread of its own from the constructor until the destructor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace launcher_test {

// Relays each TCP connection it accepts to `target_port` on 127.0.0.1, every connection sharing
// one link of `bytes_per_second` in each direction, as the connections of one slow line share
// it. The link of a direction is a first-in first-out queue of small pieces: a piece read from a
// socket takes the link once the pieces read before it (from any connection) have gone, holds it
// for its length over the bandwidth, and is then written to the other side. A connection holds
// only a few pieces read but not yet sent before it stops reading, so the sender feels the
// line's pace as TCP's window would make it, and the connections share the line about evenly.
class LoopbackRelay {
public:
    LoopbackRelay(std::uint16_t target_port, std::uint64_t bytes_per_second);
    ~LoopbackRelay();
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    std::uint16_t port() const;
    std::string url(std::string_view path) const;  // "https://127.0.0.1:{port}{path}"
    std::uint64_t connections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Accepts every connection and holds it open without reading or sending anything: a host that is
// up and whose server hangs, which a client only leaves at its connect time-out (the TLS
// handshake never starts). Counts the connections it accepted.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t port() const;
    std::string url(std::string_view path) const;  // "https://127.0.0.1:{port}{path}"
    std::uint64_t connections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace launcher_test
