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
// limit off. Never part of the launcher.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

constexpr std::size_t kPieceBytes = 16 * 1024;

// One direction of the shared path.
class Link {
public:
    Link(double bytes_per_sec, Clock::duration delay) : bytes_per_sec_(bytes_per_sec), delay_(delay) {}

    // When a piece of `bytes` read now arrives at the other end.
    Clock::time_point arrival(std::size_t bytes) {
        const auto now = Clock::now();
        if (bytes_per_sec_ <= 0) return now + delay_;
        const auto start = std::max(now, free_at_);
        free_at_ = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(static_cast<double>(bytes) / bytes_per_sec_));
        return free_at_ + delay_;
    }

    std::uint64_t bytes = 0;

private:
    double bytes_per_sec_;
    Clock::duration delay_;
    Clock::time_point free_at_ = Clock::now();
};

struct Settings {
    std::uint16_t target_port = 0;
    std::uint16_t listen_port = 0;
    double delay_ms = 0;
    double rate_mbit = 0;
    std::size_t buffer_bytes = 4u << 20;
};

class Connection;

// One direction of one connection: reads from `from`, queues each piece until the link
// delivers it, writes it to `to`.
class Pipe {
public:
    Pipe(Connection& owner, tcp::socket& from, tcp::socket& to, Link& link, std::size_t limit)
        : owner_(owner), from_(from), to_(to), link_(link), limit_(limit), timer_(from.get_executor()) {}

    void start() { read(); }
    bool finished() const { return done_; }

private:
    struct Piece {
        std::string bytes;
        Clock::time_point due;
    };

    void read();
    void write();
    void end_reading();

    Connection& owner_;
    tcp::socket& from_;
    tcp::socket& to_;
    Link& link_;
    std::size_t limit_;
    asio::steady_timer timer_;
    std::deque<Piece> queue_;
    std::size_t queued_bytes_ = 0;
    bool reading_ = false;
    bool writing_ = false;
    bool eof_ = false;
    bool done_ = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket client, tcp::socket server, Link& up, Link& down, std::size_t limit)
        : client_(std::move(client)),
          server_(std::move(server)),
          up_(*this, client_, server_, up, limit),
          down_(*this, server_, client_, down, limit) {}

    void start() {
        up_.start();
        down_.start();
    }

    // Keeps the connection alive while a handler of it is pending.
    std::shared_ptr<Connection> hold() { return shared_from_this(); }

    void fail() {
        asio::error_code ignored;
        client_.close(ignored);
        server_.close(ignored);
    }

    void pipe_finished() {
        if (up_.finished() && down_.finished()) fail();
    }

private:
    tcp::socket client_;
    tcp::socket server_;
    Pipe up_;
    Pipe down_;
};

void Pipe::read() {
    if (reading_ || eof_ || queued_bytes_ >= limit_) return;
    reading_ = true;
    auto buffer = std::make_shared<std::string>(kPieceBytes, '\0');
    from_.async_read_some(asio::buffer(*buffer), [this, buffer, hold = owner_.hold()](asio::error_code error, std::size_t n) {
        reading_ = false;
        if (n > 0) {
            buffer->resize(n);
            link_.bytes += n;
            queue_.push_back(Piece{std::move(*buffer), link_.arrival(n)});
            queued_bytes_ += n;
            write();
        }
        if (error) {
            if (error != asio::error::eof) {
                owner_.fail();
                return;
            }
            end_reading();
            return;
        }
        read();
    });
}

void Pipe::end_reading() {
    eof_ = true;
    if (queue_.empty() && !writing_) {
        asio::error_code ignored;
        to_.shutdown(tcp::socket::shutdown_send, ignored);
        done_ = true;
        owner_.pipe_finished();
    }
}

void Pipe::write() {
    if (writing_ || queue_.empty()) return;
    writing_ = true;
    timer_.expires_at(queue_.front().due);
    timer_.async_wait([this, hold = owner_.hold()](asio::error_code error) {
        if (error) {
            writing_ = false;
            return;
        }
        // Everything already due goes out in one write.
        std::vector<asio::const_buffer> due;
        const auto now = Clock::now();
        std::size_t count = 0;
        for (const auto& piece : queue_) {
            if (piece.due > now) break;
            due.push_back(asio::buffer(piece.bytes));
            ++count;
        }
        if (count == 0) {
            writing_ = false;
            write();
            return;
        }
        asio::async_write(to_, due, [this, count, hold](asio::error_code error, std::size_t) {
            writing_ = false;
            if (error) {
                owner_.fail();
                return;
            }
            for (std::size_t i = 0; i < count; ++i) {
                queued_bytes_ -= queue_.front().bytes.size();
                queue_.pop_front();
            }
            if (eof_) {
                end_reading();
                if (done_) return;
            }
            write();
            read();
        });
    });
}

void accept(tcp::acceptor& acceptor, const Settings& settings, Link& up, Link& down, std::uint64_t& connections) {
    acceptor.async_accept([&](asio::error_code error, tcp::socket client) {
        if (error) return;
        ++connections;
        client.set_option(tcp::no_delay(true));
        tcp::socket server(acceptor.get_executor());
        asio::error_code connect_error;
        server.connect(tcp::endpoint(asio::ip::address_v4::loopback(), settings.target_port), connect_error);
        if (!connect_error) {
            server.set_option(tcp::no_delay(true));
            std::make_shared<Connection>(std::move(client), std::move(server), up, down, settings.buffer_bytes)->start();
        }
        accept(acceptor, settings, up, down, connections);
    });
}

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
    const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(settings->delay_ms));
    const double bytes_per_sec = settings->rate_mbit * 1e6 / 8;
    Link up(bytes_per_sec, delay);
    Link down(bytes_per_sec, delay);
    std::uint64_t connections = 0;

    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), settings->listen_port));
    std::printf("port=%u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
    std::fflush(stdout);
    accept(acceptor, *settings, up, down, connections);

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](asio::error_code, int) { io.stop(); });
    io.run();
    std::fprintf(stderr, "relayed up=%llu down=%llu connections=%llu\n", static_cast<unsigned long long>(up.bytes),
                 static_cast<unsigned long long>(down.bytes), static_cast<unsigned long long>(connections));
    return 0;
}
