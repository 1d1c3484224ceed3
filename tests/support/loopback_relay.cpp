#include "support/loopback_relay.hpp"

#include "paced_relay.hpp"

#include <asio.hpp>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace launcher_test {

namespace {

using asio::ip::tcp;

// A piece read from a socket at most, and what one direction of a connection holds read but not
// yet sent before it stops reading: small, so that the line interleaves the connections finely.
constexpr std::size_t kPieceBytes = 4 * 1024;
constexpr std::size_t kHeldBytes = 2 * kPieceBytes;

std::string loopback_url(std::uint16_t port, std::string_view path) {
    return "https://127.0.0.1:" + std::to_string(port) + std::string(path);
}

paced_relay::Options line_options(std::uint16_t target_port, std::uint64_t bytes_per_second) {
    paced_relay::Options options;
    options.target_port = target_port;
    options.bytes_per_second = static_cast<double>(bytes_per_second);
    options.piece_bytes = kPieceBytes;
    options.held_bytes = kHeldBytes;
    return options;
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
    Loop loop;
    paced_relay::Relay relay;

    Impl(std::uint16_t target_port, std::uint64_t bytes_per_second)
        : relay(loop.io, line_options(target_port, bytes_per_second)) {}
};

LoopbackRelay::LoopbackRelay(std::uint16_t target_port, std::uint64_t bytes_per_second)
    : impl_(std::make_unique<Impl>(target_port, bytes_per_second)) {
    impl_->loop.start();
}

// The loop ends first; its io context, when destroyed, drops the handlers that hold the
// connections open.
LoopbackRelay::~LoopbackRelay() { impl_->loop.stop(); }

std::uint16_t LoopbackRelay::port() const { return impl_->relay.port(); }
std::string LoopbackRelay::url(std::string_view path) const { return loopback_url(port(), path); }
std::uint64_t LoopbackRelay::connections() const { return impl_->relay.connections(); }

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
