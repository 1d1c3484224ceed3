#include "paced_relay.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace paced_relay {

namespace {

using asio::ip::tcp;

// One direction of the shared line.
class Line {
public:
    Line(double bytes_per_second, Clock::duration delay) : bytes_per_second_(bytes_per_second), delay_(delay) {}

    // When a piece of `bytes` read now arrives at the other end.
    Clock::time_point arrival(std::size_t bytes) {
        const auto now = Clock::now();
        if (bytes_per_second_ <= 0) return now + delay_;
        const auto start = std::max(now, free_at_);
        free_at_ = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(static_cast<double>(bytes) / bytes_per_second_));
        return free_at_ + delay_;
    }

    std::uint64_t bytes = 0;

private:
    double bytes_per_second_;
    Clock::duration delay_;
    Clock::time_point free_at_ = Clock::now();
};

}  // namespace

struct Relay::Lines {
    Line up;
    Line down;
};

namespace {

class Connection;

// One direction of one connection: reads from `from`, queues each piece until the line delivers
// it, writes it to `to`.
class Pipe {
public:
    Pipe(Connection& owner, tcp::socket& from, tcp::socket& to, Line& line, const Options& options)
        : owner_(owner), from_(from), to_(to), line_(line), piece_bytes_(options.piece_bytes),
          held_limit_(options.held_bytes), timer_(from.get_executor()) {}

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
    Line& line_;
    std::size_t piece_bytes_;
    std::size_t held_limit_;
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
    Connection(tcp::socket client, tcp::socket server, std::shared_ptr<Relay::Lines> lines, const Options& options)
        : lines_(std::move(lines)), client_(std::move(client)), server_(std::move(server)),
          up_(*this, client_, server_, lines_->up, options), down_(*this, server_, client_, lines_->down, options) {}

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
    std::shared_ptr<Relay::Lines> lines_;
    tcp::socket client_;
    tcp::socket server_;
    Pipe up_;
    Pipe down_;
};

void Pipe::read() {
    if (reading_ || eof_ || held_ >= held_limit_) return;
    reading_ = true;
    auto buffer = std::make_shared<std::string>(piece_bytes_, '\0');
    from_.async_read_some(asio::buffer(*buffer), [this, buffer, hold = owner_.hold()](asio::error_code error, std::size_t n) {
        reading_ = false;
        if (n > 0) {
            buffer->resize(n);
            line_.bytes += n;
            queue_.push_back(Piece{std::move(*buffer), line_.arrival(n)});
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
                owner_.close();
                return;
            }
            for (std::size_t i = 0; i < count; ++i) {
                held_ -= queue_.front().bytes.size();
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

}  // namespace

Relay::Relay(asio::io_context& io, const Options& options)
    : options_(options),
      lines_(std::make_shared<Lines>(Lines{Line(options.bytes_per_second, options.delay),
                                           Line(options.bytes_per_second, options.delay)})),
      acceptor_(io, tcp::endpoint(asio::ip::address_v4::loopback(), options.listen_port)),
      port_(acceptor_.local_endpoint().port()) {
    accept();
}

std::uint64_t Relay::bytes_up() const { return lines_->up.bytes; }
std::uint64_t Relay::bytes_down() const { return lines_->down.bytes; }

void Relay::accept() {
    acceptor_.async_accept([this](asio::error_code error, tcp::socket client) {
        if (error) return;
        ++connections_;
        asio::error_code ignored;
        client.set_option(tcp::no_delay(true), ignored);
        tcp::socket server(acceptor_.get_executor());
        asio::error_code connect_error;
        server.connect(tcp::endpoint(asio::ip::address_v4::loopback(), options_.target_port), connect_error);
        if (!connect_error) {
            server.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Connection>(std::move(client), std::move(server), lines_, options_)->start();
        }
        accept();
    });
}

}  // namespace paced_relay
