#include "http/client.hpp"

#include "http/ca_bundle.hpp"
#include "http/url.hpp"
#include "runtime/runtime.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <map>
#include <mutex>

namespace launcher_core::http {

namespace {

using Clock = std::chrono::steady_clock;

std::once_flag global_init_once;
CURLcode global_init_code = CURLE_OK;

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool append(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr) return false;
        list = next;
        return true;
    }
};

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// The least average and the pace of a whole request, shared by its hops: counted from the moment
// the first hop's request is sent, over the bytes of every hop, less the time the caller's
// callbacks held the transfer.
struct RequestAverage {
    bool started = false;
    Clock::time_point sent_at{};
    std::uint64_t earlier_bytes = 0;  // moved by the hops before the current one
    Clock::duration held{0};

    // The first hop's request went out at `now` (later calls change nothing).
    void start(Clock::time_point now) {
        if (started) return;
        started = true;
        sent_at = now;
    }

    std::chrono::milliseconds waited(Clock::time_point now) const {
        if (!started) return std::chrono::milliseconds(0);
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(now - sent_at - held),
                        std::chrono::milliseconds(0));
    }
};

// The state of one hop (one request/response exchange) of a request.
struct Hop {
    CURL* easy = nullptr;
    BodyHandler* handler = nullptr;
    bool follow_redirects = false;
    std::optional<std::chrono::milliseconds> read_timeout;
    std::optional<LowSpeedLimit> low_speed;

    std::vector<Header> headers;
    bool head_delivered = false;
    bool redirect = false;
    bool stopped = false;
    bool read_timed_out = false;
    bool too_slow = false;
    bool too_slow_on_average = false;
    bool request_sent = false;  // the read time-out counts from here (connecting has its own)
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_upload = 0;
    // The low-speed window under way: when it began, the bytes moved by then, and the time spent
    // in the caller's callbacks since, which is not the peer's slowness.
    Clock::time_point window_start = Clock::now();
    curl_off_t window_bytes = 0;
    Clock::duration window_held{0};
    // The request's least average, and the bytes this hop had moved when its request was sent.
    RequestAverage* average = nullptr;
    // Set once a status line of any hop of the request has come.
    bool* answered = nullptr;
    curl_off_t sent_bytes = 0;
    std::chrono::milliseconds averaged{0};  // the time the failed average was taken over
    ResponseHead head;

    long response_code() const {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    std::optional<std::string> location() const {
        for (const auto& [name, value] : headers) {
            if (name == "location") return value;
        }
        return std::nullopt;
    }

    // Hands the head to the caller; false when the caller stopped the transfer.
    bool deliver_head(const std::string& url) {
        head_delivered = true;
        head.status = static_cast<std::uint16_t>(response_code());
        head.url = url;
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            head.content_length = static_cast<std::uint64_t>(length);
        }
        head.headers = headers;
        if (handler->on_head && handler->on_head(head) == Flow::Stop) {
            stopped = true;
            return false;
        }
        return true;
    }

    std::string current_url;

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto& hop = *static_cast<Hop*>(user);
        const std::size_t bytes = size * count;
        hop.last_activity = Clock::now();
        // A reply that came before the progress callback saw the request go out was sent by now.
        hop.average->start(hop.last_activity);
        const std::string_view line(data, bytes);
        if (line.starts_with("HTTP/")) {
            *hop.answered = true;
            // A new header block: an interim (1xx) reply may have come before.
            hop.headers.clear();
            return bytes;
        }
        if (trim(line).empty()) {
            const long status = hop.response_code();
            if (status < 200) return bytes;
            if (hop.follow_redirects && is_redirect_status(status) && hop.location()) {
                hop.redirect = true;
                return bytes;
            }
            return hop.deliver_head(hop.current_url) ? bytes : 0;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            hop.headers.emplace_back(to_lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
        }
        return bytes;
    }

    static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
        auto& hop = *static_cast<Hop*>(user);
        const std::size_t bytes = size * count;
        hop.last_activity = Clock::now();
        if (hop.redirect) return bytes;  // the body of a redirect is dropped
        if (!hop.head_delivered && !hop.deliver_head(hop.current_url)) return 0;
        if (bytes == 0 || !hop.handler->on_data) return bytes;
        const auto called = Clock::now();
        const Flow flow = hop.handler->on_data(std::string_view(data, bytes));
        const auto held = Clock::now() - called;
        hop.window_held += held;
        hop.average->held += held;
        if (flow == Flow::Stop) {
            hop.stopped = true;
            return 0;
        }
        return bytes;
    }

    // True when a whole window of waiting on the peer (the time the caller held the transfer not
    // counted) has moved fewer bytes than the least speed asks for that time.
    bool below_least_speed(Clock::time_point now, curl_off_t moved) {
        if (!low_speed) return false;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start - window_held);
        if (waited < low_speed->window) return false;
        const auto waited_ms = static_cast<std::uint64_t>(waited.count());
        const auto bytes = static_cast<std::uint64_t>(std::max<curl_off_t>(moved - window_bytes, 0));
        const bool slow = bytes * 1000 < low_speed->bytes_per_second * waited_ms;
        window_start = now;
        window_bytes = moved;
        window_held = Clock::duration::zero();
        return slow;
    }

    // The bytes this hop has moved since its request was sent, of `moved` in all.
    std::uint64_t moved_since_sent(curl_off_t moved) const {
        return static_cast<std::uint64_t>(std::max<curl_off_t>(moved - sent_bytes, 0));
    }

    // True when, a whole window or more after the request's first hop was sent (the time the
    // caller held the transfer not counted), the bytes every hop moved since then average less
    // than the least average.
    bool below_least_average(Clock::time_point now, curl_off_t moved) {
        if (!low_speed || low_speed->average_bytes_per_second == 0) return false;
        const auto waited = average->waited(now);
        if (waited < low_speed->window) return false;
        const auto bytes = static_cast<double>(average->earlier_bytes + moved_since_sent(moved));
        if (bytes * 1000.0 >= static_cast<double>(low_speed->average_bytes_per_second) * static_cast<double>(waited.count())) {
            return false;
        }
        averaged = waited;
        return true;
    }

    static int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        auto& hop = *static_cast<Hop*>(user);
        if (hop.handler->stop_requested && hop.handler->stop_requested()) {
            hop.stopped = true;
            return 1;
        }
        const auto now = Clock::now();
        if (!hop.request_sent) {
            curl_off_t pretransfer = 0;
            curl_easy_getinfo(hop.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            if (pretransfer <= 0) return 0;
            hop.request_sent = true;
            hop.last_activity = now;
            hop.window_start = now;
            hop.window_bytes = dlnow + ulnow;
            hop.window_held = Clock::duration::zero();
            hop.sent_bytes = dlnow + ulnow;
            hop.average->start(now);
        }
        if (hop.below_least_speed(now, dlnow + ulnow)) {
            hop.too_slow = true;
            return 1;
        }
        if (hop.below_least_average(now, dlnow + ulnow)) {
            hop.too_slow_on_average = true;
            return 1;
        }
        if (ulnow != hop.last_upload) {
            hop.last_upload = ulnow;
            hop.last_activity = now;
        }
        if (hop.read_timeout && now - hop.last_activity > *hop.read_timeout) {
            hop.read_timed_out = true;
            return 1;
        }
        return 0;
    }
};

// The authorities of the CA list, parsed once: libcurl would parse the whole PEM text again for
// every new connection, which costs more than the rest of a handshake (and, under a sanitizer on
// a busy machine, long enough for a server to give the handshake up). The list is parsed at the
// first TLS connection, on the thread that makes it: a client is made on the GUI thread as the
// launcher opens, where parsing the built-in list would hold back the first frame.
struct CaStore {
    std::string_view builtin;
    std::string extra;  // more authorities, after the built-in ones
    std::once_flag parsed;
    X509_STORE* store = nullptr;

    CaStore() = default;
    CaStore(const CaStore&) = delete;
    CaStore& operator=(const CaStore&) = delete;
    ~CaStore() { X509_STORE_free(store); }

    // The store of both lists, parsed by the first caller; the others wait for it.
    X509_STORE* get() {
        std::call_once(parsed, [this] {
            if (extra.empty()) {
                store = parse(builtin);
                return;
            }
            std::string pem(builtin);
            pem += '\n';
            pem += extra;
            store = parse(pem);
            extra = std::string();
        });
        return store;
    }

    // The certificates of `text`. A text that is not PEM, or holds no certificate, gives no
    // store: every TLS connection then fails as libcurl fails one with an unreadable list.
    static X509_STORE* parse(std::string_view text) {
        BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        if (bio == nullptr) return nullptr;
        STACK_OF(X509_INFO)* items = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        if (items == nullptr) return nullptr;
        X509_STORE* loaded = X509_STORE_new();
        int certificates = 0;
        for (int i = 0; loaded != nullptr && i < sk_X509_INFO_num(items); ++i) {
            const X509_INFO* item = sk_X509_INFO_value(items, i);
            if (item->x509 != nullptr && X509_STORE_add_cert(loaded, item->x509) == 1) ++certificates;
        }
        sk_X509_INFO_pop_free(items, X509_INFO_free);
        if (certificates == 0) {
            X509_STORE_free(loaded);
            return nullptr;
        }
        // The flags libcurl sets on a store it builds for a verifying connection.
        X509_STORE_set_flags(loaded, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
        return loaded;
    }

    // libcurl's hook for a new TLS context: the context takes a reference to the one store.
    static CURLcode install(CURL*, void* ssl_ctx, void* user) {
        X509_STORE* shared = static_cast<CaStore*>(user)->get();
        if (shared == nullptr || X509_STORE_up_ref(shared) != 1) return CURLE_SSL_CACERT_BADFILE;
        SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), shared);
        return CURLE_OK;
    }
};

}  // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_name) return std::string_view(value);
    }
    return std::nullopt;
}

struct Client::Impl {
    ClientOptions options;
    CaStore ca;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

    std::mutex pool_mutex;
    std::map<std::string, std::deque<CURL*>> idle;  // by origin, oldest first

    ~Impl() {
        for (auto& [origin, handles] : idle) {
            for (CURL* easy : handles) curl_easy_cleanup(easy);
        }
        if (share != nullptr) curl_share_cleanup(share);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
    }

    // A handle whose connection to `origin` may still be open, else a new handle.
    CURL* acquire(const std::string& origin) {
        {
            std::lock_guard guard(pool_mutex);
            auto it = idle.find(origin);
            if (it != idle.end() && !it->second.empty()) {
                CURL* easy = it->second.back();
                it->second.pop_back();
                return easy;
            }
        }
        return curl_easy_init();
    }

    void release(const std::string& origin, CURL* easy) {
        CURL* evicted = nullptr;
        {
            std::lock_guard guard(pool_mutex);
            auto& handles = idle[origin];
            handles.push_back(easy);
            if (handles.size() > options.max_idle_per_host) {
                evicted = handles.front();
                handles.pop_front();
            }
        }
        if (evicted != nullptr) curl_easy_cleanup(evicted);
    }

    SendResult send(const Request& request, BodyHandler& handler);
};

std::expected<std::shared_ptr<Client>, std::string> Client::create(ClientOptions options) {
    std::call_once(global_init_once, [] { global_init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global_init_code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global_init_code)));
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->ca.builtin = kEmbeddedCaBundle;
    impl->ca.extra = impl->options.extra_ca_pem;
    impl->share = curl_share_init();
    if (impl->share == nullptr) return std::unexpected(std::string("cannot create the libcurl share handle"));
    CURLSHcode code = curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    if (code == CURLSHE_OK) code = curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    if (code == CURLSHE_OK) code = curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
    if (code == CURLSHE_OK) code = curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (code == CURLSHE_OK) code = curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    if (code != CURLSHE_OK) return std::unexpected(std::string(curl_share_strerror(code)));
    return std::shared_ptr<Client>(new Client(std::move(impl)));
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

const ClientOptions& Client::options() const { return impl_->options; }

SendResult Client::send(const Request& request, BodyHandler& handler) { return impl_->send(request, handler); }

asio::awaitable<SendResult> Client::send_async(Request request, BodyHandler& handler) {
    co_return co_await runtime::run_blocking([this, &request, &handler] { return send(request, handler); });
}

SendResult Client::Impl::send(const Request& request, BodyHandler& handler) {
    const auto timeout = request.timeout ? request.timeout : options.request_timeout;
    // A limit too long to add to the clock (a deadline derived from a huge cap) is no limit.
    const Clock::time_point started = Clock::now();
    const bool bounded =
        timeout && *timeout < std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - started);
    // A plain time point, read only when bounded: the release build's flow analysis cannot see that
    // an optional deadline is set wherever it is read, and its warning fails the build.
    const Clock::time_point deadline = bounded ? started + *timeout : Clock::time_point::max();

    std::string url = request.url;
    std::string method = request.method;
    const std::string* body = &request.body;
    const std::string empty_body;
    bool answered = false;
    const auto failed = [&answered](TransferError::Stage stage, std::string text) {
        return std::unexpected(TransferError{stage, std::move(text), answered});
    };
    auto parts = parse_url(url);
    if (!parts) return failed(TransferError::Stage::Send, "invalid URL: " + parts.error());
    std::string origin = parts->origin;
    CURL* easy = acquire(origin);
    if (easy == nullptr) return failed(TransferError::Stage::Send, "cannot create a libcurl handle");
    struct Releaser {
        Impl* impl;
        std::string* origin;
        CURL* easy;
        ~Releaser() { impl->release(*origin, easy); }
    } releaser{this, &origin, easy};
    RequestAverage average;
    struct PaceReport {
        BodyHandler& handler;
        const RequestAverage& average;
        ~PaceReport() {
            if (handler.pace != nullptr) *handler.pace = TransferPace{average.earlier_bytes, average.waited(Clock::now())};
        }
    } pace_report{handler, average};

    for (std::size_t visited = 1;; ++visited) {
        Hop hop;
        hop.easy = easy;
        hop.handler = &handler;
        hop.follow_redirects = static_cast<bool>(options.redirect_policy);
        hop.read_timeout = options.read_timeout;
        hop.low_speed = options.low_speed;
        hop.average = &average;
        hop.answered = &answered;
        if (hop.low_speed && request.least_average) hop.low_speed->average_bytes_per_second = *request.least_average;
        hop.current_url = url;

        std::optional<long> remaining_ms;
        if (bounded) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return failed(TransferError::Stage::Send, fmt::format("request timed out after {} ms", timeout->count()));
            }
            remaining_ms = static_cast<long>(std::min<std::int64_t>(left.count(), std::numeric_limits<long>::max()));
        }

        HeaderList headers;
        for (const auto& [name, value] : request.headers) headers.append(name + ": " + value);
        if (!body->empty()) headers.append("Expect:");

        std::array<char, CURL_ERROR_SIZE> error_buffer{};

        curl_easy_reset(easy);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        const bool plain_http = request.allow_loopback_http && is_loopback_http_url(url);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, plain_http ? "http" : "https");
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
        // No file, folder or blob: every TLS context gets the store parsed once.
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &CaStore::install);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &ca);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
        if (remaining_ms) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, *remaining_ms);
        if (!options.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer.data());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Hop::on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Hop::on_write);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Hop::on_progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
        if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (method != "GET") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        if (!body->empty()) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
        }

        const CURLcode code = curl_easy_perform(easy);
        {
            curl_off_t received = 0;
            curl_off_t uploaded = 0;
            curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
            curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
            average.earlier_bytes += hop.moved_since_sent(received + uploaded);
        }
        // The handle now belongs to the origin it last talked to.
        if (auto hop_parts = parse_url(url)) origin = hop_parts->origin;

        if (hop.stopped) return Completion::Stopped;
        if (code != CURLE_OK) {
            const auto stage = hop.head_delivered ? TransferError::Stage::Body : TransferError::Stage::Send;
            std::string text;
            if (hop.read_timed_out) {
                text = fmt::format("read timed out: no data for {} ms", hop.read_timeout->count());
            } else if (hop.too_slow) {
                text = fmt::format("timed out: fewer than {} bytes/s over {} ms", hop.low_speed->bytes_per_second,
                                   hop.low_speed->window.count());
            } else if (hop.too_slow_on_average) {
                text = fmt::format("timed out: fewer than {} bytes/s on average over {} ms",
                                   hop.low_speed->average_bytes_per_second, hop.averaged.count());
            } else if (error_buffer[0] != '\0') {
                text = fmt::format("{}: {}", curl_easy_strerror(code), error_buffer.data());
            } else {
                text = curl_easy_strerror(code);
            }
            return failed(stage, std::move(text));
        }
        if (hop.redirect) {
            auto next = resolve_url(url, *hop.location());
            if (!next) {
                return failed(TransferError::Stage::Send, "invalid redirect address: " + next.error());
            }
            if (auto refusal = options.redirect_policy(visited, *next)) {
                return failed(TransferError::Stage::Send, std::move(*refusal));
            }
            const long status = hop.response_code();
            if (method != "HEAD" && (status == 303 || ((status == 301 || status == 302) && method == "POST"))) {
                method = "GET";
                body = &empty_body;
            }
            url = std::move(*next);
            continue;
        }
        if (!hop.head_delivered && !hop.deliver_head(url)) return Completion::Stopped;
        return Completion::Finished;
    }
}

bool is_loopback_http_url(std::string_view url) {
    const auto parts = parse_url(url);
    if (!parts || parts->scheme != "http") return false;
    const std::string host = to_lower(parts->host);
    return host == "127.0.0.1" || host == "localhost";
}

std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

std::string status_text(std::uint16_t status) {
    const auto reason = reason_phrase(status);
    return reason.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, reason);
}

}  // namespace launcher_core::http
