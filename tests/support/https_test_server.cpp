#include "support/https_test_server.hpp"

#include "support/system/socket.hpp"
#include "support/wait_until.hpp"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace launcher_test {

namespace {

// Only ASCII A–Z change, independent of locale; recorded header names go through this so
// `TestRequest::header` can match them exactly.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// An abortive close: the peer sees a connection reset instead of an orderly end.
void arm_reset(const httplib::Request& request) {
    std::optional<std::intptr_t> socket;
    // Only TLS connections give a socket here; for plain ones `reset_connection` gets just the two
    // ports.
    if (request.ssl != nullptr) socket = SSL_get_fd(request.ssl);
    reset_connection(socket, request.local_port, request.remote_port);
}

// Runs each connection on a thread of its own, at most `max` at once. Threads start as
// connections come and stay for the next ones, rather than all starting with the server: under
// the sanitizers a thread's start and end cost about a millisecond each, and most servers of a
// test see a handful of connections.
class GrowingThreadPool : public httplib::TaskQueue {
public:
    explicit GrowingThreadPool(std::size_t max) : max_(max) {}

    void enqueue(std::function<void()> job) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            // Every waiting job needs a thread that is not running one.
            if (jobs_.size() > free_ && threads_.size() < max_) {
                // `free_` is raised before the new thread runs, so a burst of enqueues does not
                // start one thread per job while earlier threads have not yet reached their wait.
                ++free_;
                threads_.emplace_back([this] { work(); });
            }
        }
        wake_.notify_one();
    }

    void shutdown() override {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // The threads are moved out under the lock but joined after it is released, since
            // workers need `mutex_` to finish.
            threads.swap(threads_);
        }
        wake_.notify_all();
        for (auto& thread : threads) thread.join();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // After `stopping_` is set, queued jobs still run; a worker leaves only once the queue
            // is empty.
            wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
            if (jobs_.empty()) return;  // stopping, with nothing left to run
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            --free_;
            // The job runs unlocked so other workers can take jobs and `enqueue` can add them
            // meanwhile.
            lock.unlock();
            job();
            lock.lock();
            ++free_;
        }
    }

    const std::size_t max_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t free_ = 0;  // started threads not running a job
    bool stopping_ = false;
};

}  // namespace

TestReply TestReply::redirect(std::uint16_t status, std::string location) {
    TestReply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

std::optional<std::string> TestRequest::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_name) return value;
    }
    return std::nullopt;
}

struct HttpsTestServer::Impl {
    std::unique_ptr<TestCa> own_ca;
    std::string ca_pem;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    int wanted_port = 0;  // 0: any free port
    bool plain = false;

    mutable std::mutex mutex;
    std::map<std::string, ReplyScript, std::less<>> scripts;
    std::vector<TestRequest> log;

    // Delays and endless bodies end early when the server stops.
    std::mutex stop_mutex;
    std::condition_variable stop_cv;
    bool stopping = false;

    void start(const TestCa& ca);
    void start_plain();
    void listen();
    void handle(const httplib::Request& request, httplib::Response& response, TestRequest seen);
    // Waits for `duration`; false when the server stopped meanwhile.
    bool wait(std::chrono::milliseconds duration) {
        std::unique_lock lock(stop_mutex);
        // `wait_for` with a predicate returns true when `stopping` is or becomes set, so the
        // negation gives false on a stop.
        return !stop_cv.wait_for(lock, duration, [this] { return stopping; });
    }
    bool stopped() {
        std::lock_guard lock(stop_mutex);
        return stopping;
    }
};

void HttpsTestServer::Impl::start_plain() {
    plain = true;
    server = std::make_unique<httplib::Server>();
    listen();
}

void HttpsTestServer::Impl::start(const TestCa& ca) {
    ca_pem = ca.cert_pem();
    const PemPair pair = ca.issue_server_cert();
    // The memory BIOs read the PEM strings in place; the unique_ptrs free them on every path, the
    // throws included.
    std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new_mem_buf(pair.cert_pem.data(), static_cast<int>(pair.cert_pem.size())), &BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new_mem_buf(pair.key_pem.data(), static_cast<int>(pair.key_pem.size())), &BIO_free);
    X509* cert = PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr);
    if (cert == nullptr || key == nullptr) throw std::runtime_error("test server: cannot load its certificate");
    server = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!server->is_valid()) throw std::runtime_error("test server: TLS setup failed");
    listen();
}

void HttpsTestServer::Impl::listen() {
    // Enough threads that every download worker of a test can be in a request at once.
    server->new_task_queue = [] { return new GrowingThreadPool(32); };
    // Lets one connection carry up to 1000 requests, so tests can see reuse through an equal
    // `remote_port`.
    server->set_keep_alive_max_count(1000);
    // A TLS handshake or a request under the sanitizers on a starved machine can take seconds:
    // only a client that has truly stopped may run these out.
    server->set_read_timeout(60, 0);
    server->set_write_timeout(60, 0);
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response, TestRequest{});
    };
    // Bodies are read here: a multipart body is only available through its parts.
    const auto with_body = [this](const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& reader) {
        TestRequest seen;
        if (request.is_multipart_form_data()) {
            reader(
                [&](const httplib::MultipartFormData& file) {
                    // Each part header opens a new part; the data callback appends to the latest
                    // one, and data before any header is dropped.
                    seen.parts.push_back({file.name, file.filename, file.content_type, {}});
                    return true;
                },
                [&](const char* data, std::size_t size) {
                    if (!seen.parts.empty()) seen.parts.back().content.append(data, size);
                    return true;
                });
        } else {
            reader([&](const char* data, std::size_t size) {
                seen.body.append(data, size);
                return true;
            });
        }
        handle(request, response, std::move(seen));
    };
    // ".*" sends every path to the same handlers; the choice by path is made in `handle` through
    // `scripts`.
    server->Get(".*", handler);
    server->Post(".*", with_body);
    server->Put(".*", with_body);
    server->Delete(".*", handler);
    // A wanted port is bound exactly, or this throws; otherwise `bind_to_any_port` returns the
    // port chosen, 0 or less on failure.
    if (wanted_port != 0) {
        if (!server->bind_to_port("127.0.0.1", wanted_port))
            throw std::runtime_error("test server: cannot bind 127.0.0.1:" + std::to_string(wanted_port));
        port = wanted_port;
    } else {
        port = server->bind_to_any_port("127.0.0.1");
    }
    if (port <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
    // `ended` records that `listen_after_bind` returned, letting the wait below tell a failed loop
    // from one still starting.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread = std::thread([this, ended] {
        server->listen_after_bind();
        *ended = true;
    });
    // A loop that ends at once (a listening socket that failed) is never seen running.
    if (!wait_until([&] { return server->is_running() || *ended; }) || !server->is_running()) {
        // Stopping and joining before the throw leaves no joinable thread behind, whose
        // destruction would call std::terminate.
        server->stop();
        thread.join();
        throw std::runtime_error("test server: did not start listening on 127.0.0.1:" + std::to_string(port));
    }
}

void HttpsTestServer::Impl::handle(const httplib::Request& request, httplib::Response& response, TestRequest seen) {
    seen.method = request.method;
    seen.path = request.path;
    // Everything after the first '?' is kept raw: "/a?x=1?y" gives the query "x=1?y".
    if (const std::size_t mark = request.target.find('?'); mark != std::string::npos) {
        seen.query = request.target.substr(mark + 1);
    }
    seen.remote_port = request.remote_port;
    for (const auto& [name, value] : request.headers) seen.headers.emplace_back(lower(name), value);
    // The replies are scripted whole: the server must not answer Range requests by itself.
    const_cast<httplib::Request&>(request).ranges.clear();

    ReplyScript script;
    {
        std::lock_guard lock(mutex);
        // The request is logged before its script runs, and the script is copied out and called
        // after the lock is released, so a script can call `serve` or `requests` on this server
        // without deadlock.
        log.push_back(seen);
        if (auto it = scripts.find(request.path); it != scripts.end()) script = it->second;
    }
    TestReply reply;
    if (script) {
        reply = script(seen);
    } else {
        reply.status = 404;
        reply.body = "not found";
    }
    // The result is ignored: a stop during the head delay still goes on to reply.
    if (reply.head_delay.count() > 0) wait(reply.head_delay);
    if (reply.before_reply) reply.before_reply();
    if (reply.reset_without_reply) {
        arm_reset(request);
        return;
    }

    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    if (reply.endless) {
        // An empty body becomes `piece_size` filler bytes, repeated.
        std::string piece = reply.body.empty() ? std::string(reply.piece_size, 'x') : reply.body;
        response.set_chunked_content_provider("application/octet-stream", [this, piece](std::size_t, httplib::DataSink& sink) {
            // Ends only on the stop flag or a failed write (client gone), and returns false either
            // way, so the chunked stream never gets its closing chunk.
            while (!stopped()) {
                if (!sink.write(piece.data(), piece.size())) return false;
            }
            return false;
        });
        return;
    }
    const bool simple = !reply.content_length && !reply.chunked && !reply.reset_after && reply.piece_delay.count() == 0;
    if (simple) {
        response.set_content(reply.body, "application/octet-stream");
        return;
    }
    // Shared because the provider lambdas are copied and run after `handle` has returned.
    auto shared = std::make_shared<TestReply>(std::move(reply));
    // Writes the body from `offset` in pieces; false ends the connection early.
    auto write_body = [this, shared, &request](std::size_t offset, httplib::DataSink& sink) {
        const TestReply& r = *shared;
        // Example: body 100 000, reset_after 40 000, piece_size 16 384 sends 16 384, 16 384 and 7
        // 232 bytes, then resets.
        const std::size_t limit = r.reset_after ? std::min(*r.reset_after, r.body.size()) : r.body.size();
        while (offset < limit) {
            // A stop during a piece delay ends the body early.
            if (r.piece_delay.count() > 0 && !wait(r.piece_delay)) return false;
            const std::size_t n = std::min(r.piece_size, limit - offset);
            if (!sink.write(r.body.data() + offset, n)) return false;
            offset += n;
        }
        if (r.reset_after) {
            arm_reset(request);
            return false;
        }
        return true;
    };
    if (shared->chunked) {
        // The whole body goes out in one call, then `done` ends the stream; a false from
        // `write_body` leaves it without its end.
        response.set_chunked_content_provider("application/octet-stream", [shared, write_body](std::size_t offset, httplib::DataSink& sink) {
            if (!write_body(offset, sink)) return false;
            sink.done();
            return true;
        });
        return;
    }
    // The provider is asked again from the offset reached until `announced` bytes are out;
    // `write_body` sends from that offset to the body's end in one call.
    const std::uint64_t announced = shared->content_length.value_or(shared->body.size());
    response.set_content_provider(static_cast<std::size_t>(announced), "application/octet-stream",
                                  [shared, write_body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // Asked for more after the whole body: it was shorter
                                      // than announced, so the connection ends here.
                                      if (offset >= shared->body.size()) return false;
                                      return write_body(offset, sink);
                                  });
}

HttpsTestServer::HttpsTestServer() : impl_(std::make_unique<Impl>()) {
    impl_->own_ca = std::make_unique<TestCa>();
    impl_->start(*impl_->own_ca);
}

HttpsTestServer::HttpsTestServer(const TestCa& ca) : impl_(std::make_unique<Impl>()) { impl_->start(ca); }

HttpsTestServer::HttpsTestServer(const TestCa* ca, std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    impl_->wanted_port = port;
    if (ca == nullptr) {
        impl_->own_ca = std::make_unique<TestCa>();
        ca = impl_->own_ca.get();
    }
    impl_->start(*ca);
}

HttpsTestServer::HttpsTestServer(TestScheme scheme) : impl_(std::make_unique<Impl>()) {
    if (scheme == TestScheme::Http) {
        impl_->start_plain();
        return;
    }
    impl_->own_ca = std::make_unique<TestCa>();
    impl_->start(*impl_->own_ca);
}

// The flag is set and waiters woken before `server->stop`, so handlers stuck in delays or endless
// loops return and the listen thread can be joined.
HttpsTestServer::~HttpsTestServer() {
    {
        std::lock_guard lock(impl_->stop_mutex);
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t HttpsTestServer::port() const { return static_cast<std::uint16_t>(impl_->port); }
std::string HttpsTestServer::base_url() const {
    return (impl_->plain ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(impl_->port);
}
std::string HttpsTestServer::url(std::string_view path) const { return base_url() + std::string(path); }
const std::string& HttpsTestServer::ca_pem() const { return impl_->ca_pem; }

void HttpsTestServer::serve(std::string path, TestReply reply) {
    // The script returns a copy of the same reply on every call.
    serve(std::move(path), ReplyScript([reply = std::move(reply)](const TestRequest&) { return reply; }));
}

void HttpsTestServer::serve(std::string path, std::vector<TestReply> replies) {
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    serve(std::move(path), ReplyScript([replies = std::move(replies), state](const TestRequest&) {
              std::lock_guard lock(state->first);
              // The counter grows on each call and the index is capped at the last: three replies
              // give 0, 1, 2, 2, 2.
              const std::size_t i = std::min(state->second++, replies.size() - 1);
              return replies[i];
          }));
}

void HttpsTestServer::serve(std::string path, ReplyScript script) {
    std::lock_guard lock(impl_->mutex);
    // A later `serve` of the same path replaces its script.
    impl_->scripts[std::move(path)] = std::move(script);
}

std::vector<TestRequest> HttpsTestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    // A copy taken under the lock, so the caller can read it while requests keep arriving.
    return impl_->log;
}

std::size_t HttpsTestServer::request_count(std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    std::size_t count = 0;
    // Compares the path only; a query does not count.
    for (const auto& request : impl_->log) count += request.path == path ? 1 : 0;
    return count;
}

}  // namespace launcher_test
