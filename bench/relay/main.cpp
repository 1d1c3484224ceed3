// net_relay: a stand-in for a network path between two programs on 127.0.0.1, for benchmarks.
// It accepts TCP connections on a loopback port and relays each one to a target port, giving
// every byte a one-way delay in each direction and making all connections share one link of a
// fixed bandwidth per direction:
//
//   net_relay --target PORT [--port N] [--delay-ms D] [--rate-mbit R] [--buffer-kib K]
//
// Prints "port=<n>" once it listens, then runs until SIGTERM or SIGINT; on exit it prints
// "relayed up=<bytes> down=<bytes> connections=<n>" to stderr.
//
// The link of each direction is a first-in first-out queue: a piece read from a socket takes
// the link when the pieces read before it (from any connection) have been sent, occupies it
// for its length over the bandwidth, and is written to the other side the one-way delay after
// that. Each direction of a connection holds at most --buffer-kib of read but unwritten bytes
// (a socket buffer's worth, 4 MiB by default) before it stops reading, so a sender feels the
// link's pace, as TCP's window would make it.
//
// Round trip = 2 x --delay-ms. --rate-mbit 0 (default) and --delay-ms 0 (default) turn each
// limit off. The relay itself is tools/relay (the tests of slow mirrors run it too). Never part
// of the launcher.
#include "paced_relay.hpp"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

struct Settings {
    std::uint16_t target_port = 0;
    std::uint16_t listen_port = 0;
    double delay_ms = 0;
    double rate_mbit = 0;
    std::size_t buffer_bytes = 4u << 20;
};

constexpr std::size_t kPieceBytes = 16 * 1024;

std::optional<Settings> parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--target") settings.target_port = static_cast<std::uint16_t>(std::atoi(value));
        else if (name == "--port") settings.listen_port = static_cast<std::uint16_t>(std::atoi(value));
        else if (name == "--delay-ms") settings.delay_ms = std::atof(value);
        else if (name == "--rate-mbit") settings.rate_mbit = std::atof(value);
        else if (name == "--buffer-kib") settings.buffer_bytes = static_cast<std::size_t>(std::atoll(value)) * 1024;
        else return std::nullopt;
    }
    if (argc % 2 == 0 || settings.target_port == 0 || settings.buffer_bytes < kPieceBytes) return std::nullopt;
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    const auto settings = parse(argc, argv);
    if (!settings) {
        std::fprintf(stderr,
                     "usage: net_relay --target PORT [--port N] [--delay-ms D] [--rate-mbit R] [--buffer-kib K]\n");
        return 2;
    }
    asio::io_context io(1);
    paced_relay::Options options;
    options.target_port = settings->target_port;
    options.listen_port = settings->listen_port;
    options.delay = std::chrono::duration_cast<paced_relay::Clock::duration>(
        std::chrono::duration<double, std::milli>(settings->delay_ms));
    options.bytes_per_second = settings->rate_mbit * 1e6 / 8;
    options.piece_bytes = kPieceBytes;
    options.held_bytes = settings->buffer_bytes;
    paced_relay::Relay relay(io, options);
    std::printf("port=%u\n", static_cast<unsigned>(relay.port()));
    std::fflush(stdout);

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](asio::error_code, int) { io.stop(); });
    io.run();
    std::fprintf(stderr, "relayed up=%llu down=%llu connections=%llu\n", static_cast<unsigned long long>(relay.bytes_up()),
                 static_cast<unsigned long long>(relay.bytes_down()), static_cast<unsigned long long>(relay.connections()));
    return 0;
}
