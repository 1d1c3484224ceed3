// The shared HTTPS client of the core (update mirrors, website, crash server), over libcurl.
//
// One `Client` serves every request of its users from any thread. TLS is checked against the
// public root authorities compiled into the launcher (plus one extra authority in test and demo
// builds); the system's store is never read. Redirects are not followed by libcurl: each hop is
// put to the client's `RedirectPolicy` and followed by our own loop. Bodies are streamed to a
// callback that may stop the transfer; nothing is decompressed or negotiated.
//
// Connection reuse: each request borrows one libcurl easy handle from the client's pool and
// gives it back afterwards; a handle keeps its one connection (and TLS session) open, and idle
// handles are kept per origin, at most `max_idle_per_host` each, so the next request to that
// host takes a handle whose connection is still open. Handles also share TLS session tickets
// and the DNS cache through a share handle, so even a fresh connection resumes TLS. libcurl's
// shared connection cache is not used because it is not safe between concurrent threads.
//
// `send` blocks the calling thread; tasks of the runtime use `send_async`, which runs the
// transfer on the runtime's blocking pool so no scheduler worker waits on the network.
#pragma once

// A standard header first: Asio chooses aligned_alloc or operator new for its coroutine frames
// by what the standard library has defined when Asio is first seen, and every file must agree.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher_core::http {

using Header = std::pair<std::string, std::string>;

// Decides one redirect: `visited` counts the addresses of the request so far (the first one
// included), `next` is the address about to be followed. Nothing = follow; a text = refuse,
// which ends the request as a transport failure carrying that text.
using RedirectPolicy = std::function<std::optional<std::string>(std::size_t visited, std::string_view next)>;

// The least speed a transfer must keep: fewer than `bytes_per_second` on average over a whole
// `window` (bytes received and sent, counted from the moment the request is sent) ends it as a
// time-out. A peer that trickles a byte now and then never trips a read time-out, but trips
// this. Time the caller's own callbacks take (a reader held to a rate cap) is not counted.
//
// `average_bytes_per_second` (0: not applied) asks more of the whole request: from the end of
// its first window on, fewer bytes than that rate on average since the request was sent end it
// too. A peer that keeps just above `bytes_per_second` passes every window, and would hold a
// large transfer for hours; against the average it is given up after one window. The average
// runs over every hop of a request: a redirect does not start it again, so a peer cannot escape
// it by sending each slow hop on to the next.
struct LowSpeedLimit {
    std::uint64_t bytes_per_second = 1024;
    std::chrono::milliseconds window{30'000};
    std::uint64_t average_bytes_per_second = 0;

    bool operator==(const LowSpeedLimit&) const = default;
};

struct ClientOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    // The most time allowed between two reads of one response (none: no limit).
    std::optional<std::chrono::milliseconds> read_timeout;
    // Every transfer's least speed (none: no limit).
    std::optional<LowSpeedLimit> low_speed = LowSpeedLimit{};
    // Whole-request limit for every request, redirects included (none: no limit); a request
    // may set its own.
    std::optional<std::chrono::milliseconds> request_timeout;
    std::size_t max_idle_per_host = 8;
    // Empty: redirects are not followed and a 3xx reply is handed to the caller as it is.
    RedirectPolicy redirect_policy;
    std::string user_agent;
    // Tests and demo builds: one more PEM certificate authority trusted by this client only.
    std::string extra_ca_pem;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;  // sent when not empty (POST and the like)
    std::optional<std::chrono::milliseconds> timeout;  // overrides the client's request_timeout
    // Overrides the `average_bytes_per_second` of the client's least speed for this request;
    // nothing when the client has no least speed.
    std::optional<std::uint64_t> least_average;
    // Lets this request (and each hop of it) use plain http, but only to the loopback hosts
    // "127.0.0.1" and "localhost"; every other address stays https-only. Only a local crash
    // server is ever reached this way.
    bool allow_loopback_http = false;
};

// True for an "http://" address whose host is "127.0.0.1" or "localhost" (any letter case).
bool is_loopback_http_url(std::string_view url);

// The head of the final reply (after redirects).
struct ResponseHead {
    std::uint16_t status = 0;
    std::string url;                            // the address that gave this reply
    std::optional<std::uint64_t> content_length;  // the announced length, if any
    std::vector<Header> headers;                // names lower-cased, in arrival order

    // The first header of that (lower-case) name.
    std::optional<std::string_view> header(std::string_view lower_name) const;
};

enum class Flow { Continue, Stop };

// How a request went, for a caller that judges its peer by it: the bytes moved (sent and received,
// every hop of it) and the time the peer took for them, counted from the moment the first hop's
// request was sent to the end, the time the caller's callbacks held the transfer not counted.
// Zero time when no request was sent.
struct TransferPace {
    std::uint64_t bytes = 0;
    std::chrono::milliseconds waited{0};
};

// What the caller does with a reply. `on_head` sees the head once, before any body byte;
// `on_data` each piece of the body in order. Returning `Flow::Stop` ends the transfer at once.
struct BodyHandler {
    std::function<Flow(const ResponseHead&)> on_head;
    std::function<Flow(std::string_view piece)> on_data;
    // Asked while the transfer waits on the peer too (about once a second): true stops it as a
    // Flow::Stop would, so that a caller's stop is not held up by a server that sends nothing.
    std::function<bool()> stop_requested;
    // When set, receives the request's pace as it ends, however it ends.
    TransferPace* pace = nullptr;
};

// A transfer that failed: before the reply's head was complete (`Stage::Send`: connecting,
// TLS, time-outs, refused redirects) or while its body was read (`Stage::Body`).
struct TransferError {
    enum class Stage { Send, Body };
    Stage stage = Stage::Send;
    std::string text;
    // Whether a status line came from the peer before the failure, on any hop of the request (a
    // redirect whose target then failed, a head cut short, a body cut off); false when the peer
    // could not be reached, the TLS handshake failed, or the connection ended before any reply.
    bool answered = false;
};

enum class Completion {
    Finished,  // the whole body was delivered
    Stopped,   // a handler returned Flow::Stop
};

using SendResult = std::expected<Completion, TransferError>;

class Client {
public:
    // Builds a client; the error text when libcurl or the TLS setup cannot be prepared.
    static std::expected<std::shared_ptr<Client>, std::string> create(ClientOptions options);

    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Runs one request on the calling thread, calling the handler's callbacks on it.
    SendResult send(const Request& request, BodyHandler& handler);

    // Runs one request on the runtime's blocking pool; the callbacks run on that pool thread.
    asio::awaitable<SendResult> send_async(Request request, BodyHandler& handler);

    const ClientOptions& options() const;

    struct Impl;

private:
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The standard reason phrase of a status code ("Service Unavailable" for 503), or "" when the
// code has none.
std::string_view reason_phrase(std::uint16_t status);

// "{status} {reason}", or only the number when the code has no standard phrase.
std::string status_text(std::uint16_t status);

}  // namespace launcher_core::http
