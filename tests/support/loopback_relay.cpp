#include "support/loopback_relay.hpp"

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

namespace launcher_test {

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

// A piece read from a socket at most, and what one direction of a connection holds read but not
// yet sent before it stops reading: small, so that the link interleaves the connections finely.
constexpr std::size_t kPieceBytes = 4 * 1024;
constexpr std::size_t kHeldBytes = 2 * kPieceBytes;

std::string loopback_url(std::uint16_t port, std::string_view path) {
    return "https://127.0.0.1:" + std::to_string(port) + std::string(path);
}

// One direction of the shared line.
class Link {
public:
    explicit Link(double bytes_per_second) : bytes_per_second_(bytes_per_second) {}

    // When a piece of `bytes` read now has crossed the line.
    Clock::time_point arrival(std::size_t bytes) {
        const auto start = std::max(Clock::now(), free_at_);
        free_at_ = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(static_cast<double>(bytes) / bytes_per_second_));
        return free_at_;
    }

private:
    double bytes_per_second_;
    Clock::time_point free_at_ = Clock::now();
};

class Connection;

// One direction of one connection: reads from `from`, holds each piece until the line delivers
// it, writes it to `to`.
class Pipe {
public:
    Pipe(Connection& owner, tcp::socket& from, tcp::socket& to, Link& link)
        : owner_(owner), from_(from), to_(to), link_(link), timer_(from.get_executor()) {}

    void read();
    bool finished() const { return done_; }

private:
    struct Piece {
        std::string bytes;
        Clock::time_point due;
    };

    void write();
    void end_reading();

    Connection& owner_;
    tcp::socket& from_;
    tcp::socket& to_;
    Link& link_;
    asio::steady_timer timer_;
    std::deque<Piece> queue_;
    std::size_t held_ = 0;
    bool reading_ = false;
    bool writing_ = false;
    bool eof_ = false;
    bool done_ = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket client, tcp::socket server, Link& up, Link& down)
        : client_(std::move(client)), server_(std::move(server)), up_(*this, client_, server_, up),
          down_(*this, server_, client_, down) {}

    void start() {
        up_.read();
        down_.read();
    }

    // Keeps the connection alive while a handler of it is pending.
    std::shared_ptr<Connection> hold() { return shared_from_this(); }

    void close() {
        asio::error_code ignored;
        client_.close(ignored);
        server_.close(ignored);
    }

    void pipe_finished() {
        if (up_.finished() && down_.finished()) close();
    }

private:
    tcp::socket client_;
    tcp::socket server_;
    Pipe up_;
    Pipe down_;
};

void Pipe::read() {
    if (reading_ || eof_ || held_ >= kHeldBytes) return;
    reading_ = true;
    auto buffer = std::make_shared<std::string>(kPieceBytes, '\0');
    from_.async_read_some(asio::buffer(*buffer), [this, buffer, hold = owner_.hold()](asio::error_code error, std::size_t n) {
        reading_ = false;
        if (n > 0) {
            buffer->resize(n);
            queue_.push_back(Piece{std::move(*buffer), link_.arrival(n)});
            held_ += n;
            write();
        }
        if (error) {
            if (error != asio::error::eof) {
                owner_.close();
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
        asio::async_write(to_, asio::buffer(queue_.front().bytes), [this, hold](asio::error_code error, std::size_t) {
            writing_ = false;
            if (error) {
                owner_.close();
                return;
            }
            held_ -= queue_.front().bytes.size();
            queue_.pop_front();
            if (eof_) {
                end_reading();
                if (done_) return;
            }
            write();
            read();
        });
    });
}

// The io context and the thread that runs it, for either stand-in.
struct Loop {
    asio::io_context io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(io)};
    std::thread thread;

    void start() {
        thread = std::thread([this] { io.run(); });
    }
    void stop() {
        work.reset();
        io.stop();
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

struct LoopbackRelay::Impl {
    std::uint16_t target_port;
    Link up;
    Link down;
    std::atomic<std::uint64_t> connections{0};
    Loop loop;  // after the links: the connections its handlers hold end before them
    tcp::acceptor acceptor{loop.io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    const std::uint16_t port = acceptor.local_endpoint().port();

    Impl(std::uint16_t target, double bytes_per_second) : target_port(target), up(bytes_per_second), down(bytes_per_second) {}

    void accept() {
        acceptor.async_accept([this](asio::error_code error, tcp::socket client) {
            if (error) return;
            ++connections;
            asio::error_code ignored;
            client.set_option(tcp::no_delay(true), ignored);
            tcp::socket server(loop.io);
            asio::error_code connect_error;
            server.connect(tcp::endpoint(asio::ip::address_v4::loopback(), target_port), connect_error);
            if (!connect_error) {
                server.set_option(tcp::no_delay(true), ignored);
                std::make_shared<Connection>(std::move(client), std::move(server), up, down)->start();
            }
            accept();
        });
    }
};

LoopbackRelay::LoopbackRelay(std::uint16_t target_port, std::uint64_t bytes_per_second)
    : impl_(std::make_unique<Impl>(target_port, static_cast<double>(bytes_per_second))) {
    impl_->accept();
    impl_->loop.start();
}

// The loop ends first; its io context, when destroyed, drops the handlers that hold the
// connections open.
LoopbackRelay::~LoopbackRelay() { impl_->loop.stop(); }

std::uint16_t LoopbackRelay::port() const { return impl_->port; }
std::string LoopbackRelay::url(std::string_view path) const { return loopback_url(port(), path); }
std::uint64_t LoopbackRelay::connections() const { return impl_->connections.load(); }

struct SilentListener::Impl {
    std::atomic<std::uint64_t> connections{0};
    Loop loop;
    tcp::acceptor acceptor{loop.io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    const std::uint16_t port = acceptor.local_endpoint().port();
    std::vector<tcp::socket> held;  // on the loop's thread only

    void accept() {
        acceptor.async_accept([this](asio::error_code error, tcp::socket socket) {
            if (error) return;
            ++connections;
            held.push_back(std::move(socket));
            accept();
        });
    }
};

SilentListener::SilentListener() : impl_(std::make_unique<Impl>()) {
    impl_->accept();
    impl_->loop.start();
}

SilentListener::~SilentListener() {
    impl_->loop.stop();
    impl_->held.clear();
}

std::uint16_t SilentListener::port() const { return impl_->port; }
std::string SilentListener::url(std::string_view path) const { return loopback_url(port(), path); }
std::uint64_t SilentListener::connections() const { return impl_->connections.load(); }

}  // namespace launcher_test
