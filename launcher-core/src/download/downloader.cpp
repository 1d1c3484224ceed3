#include "download/downloader.hpp"

#include "crypto.hpp"
#include "http/url.hpp"
#include "runtime/runtime.hpp"
#include "saturating.hpp"

#include <algorithm>
#include <charconv>

namespace launcher_core {

namespace {

std::string_view trim_white(std::string_view text) {
    constexpr std::string_view kWhite = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kWhite);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhite);
    return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

Result<std::string> validate_mirror_url(std::string_view address) {
    std::string_view candidate = trim_white(address);
    while (!candidate.empty() && candidate.back() == '/') candidate.remove_suffix(1);
    // The address goes into logs and the copyable details: never with its credentials.
    const auto refuse = [&](std::string reason) {
        return fail(CoreError::InvalidMirrorUrl{http::redact_credentials(candidate), std::move(reason)});
    };
    const auto parts = http::parse_url(candidate);
    if (!parts) return refuse("malformed URL: " + parts.error());
    // Joined with a file path, a query or fragment would swallow the path and fetch the wrong thing.
    if (candidate.find_first_of("?#") != std::string_view::npos) {
        return refuse("malformed URL: query or fragment not allowed");
    }
    if (!parts->user.empty() || parts->has_password) return refuse("mirror URL must not contain embedded credentials");
    if (parts->host.empty()) return refuse("mirror URL must specify a host");
    if (parts->scheme == "https") return std::string(candidate);
    if (parts->scheme == "http") return refuse("plain http:// mirrors are refused; mirror URL must use https://");
    return refuse("unsupported URL scheme '" + parts->scheme + "'; mirror URL must use https://");
}

std::optional<std::string> check_redirect(std::size_t visited, std::string_view next) {
    if (visited > 4) return "too many HTTP redirects";
    const auto parts = http::parse_url(next);
    // The parser lower-cases the scheme; the rule wants it exactly "https" as written.
    if (!parts || !next.starts_with("https:")) return "redirect to non-https URL is forbidden";
    if (!parts->user.empty() || parts->has_password) return "redirect URL must not contain credentials";
    return std::nullopt;
}

bool content_range_matches(std::optional<std::string_view> header, std::uint64_t resume, std::uint64_t total) {
    if (!header) return false;
    for (char c : *header) {
        if (c != '\t' && (c < ' ' || c > '~')) return false;
    }
    std::string_view text = *header;
    if (!text.starts_with("bytes ")) return false;
    text.remove_prefix(6);
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    const auto range = text.substr(0, slash);
    const auto dash = range.find('-');
    if (dash == std::string_view::npos) return false;
    const auto start = parse_u64(range.substr(0, dash));
    if (!start || *start != resume) return false;
    const auto length = parse_u64(text.substr(slash + 1));
    return length && *length == total;
}

http::ClientOptions mirror_client_options() {
    http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(10);
    options.read_timeout = std::chrono::seconds(30);
    options.low_speed = http::LowSpeedLimit{1024, std::chrono::seconds(30), 16384};
    options.request_timeout = std::nullopt;
    options.max_idle_per_host = 8;
    options.redirect_policy = check_redirect;
    options.user_agent = std::string(kMirrorUserAgent);
    return options;
}

std::chrono::milliseconds metadata_deadline(std::uint64_t max_bytes, const http::LowSpeedLimit& least) {
    using Ms = std::chrono::milliseconds;
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(Ms::max().count());
    const std::uint64_t floor = least.average_bytes_per_second != 0 ? least.average_bytes_per_second : least.bytes_per_second;
    const std::uint64_t rate = std::max<std::uint64_t>(floor, 1);
    const std::uint64_t window = static_cast<std::uint64_t>(std::max(least.window, Ms::zero()).count());
    // ceil(max_bytes * 1000 / rate) without overflow: whole seconds, then the rest.
    const std::uint64_t whole = max_bytes / rate;
    const std::uint64_t rest_ms = ((max_bytes % rate) * 1000 + rate - 1) / rate;
    if (whole > (kMax - rest_ms) / 1000) return Ms::max();
    const std::uint64_t transfer = whole * 1000 + rest_ms;
    if (transfer > kMax - window) return Ms::max();
    return Ms(static_cast<Ms::rep>(transfer + window));
}

Result<std::optional<std::string>> fetch_from_mirrors(std::span<const std::string> mirrors, http::Client& client,
                                                      std::string_view rel_path, std::uint64_t max_bytes,
                                                      std::string* sha256, MirrorLead* lead) {
    const auto& options = client.options();
    // With the least speed turned off, nothing here gives a mirror up for its speed either.
    std::optional<std::chrono::milliseconds> deadline = options.request_timeout;
    if (options.low_speed) {
        const auto sized = metadata_deadline(max_bytes, *options.low_speed);
        deadline = deadline ? std::min(*deadline, sized) : sized;
    }
    // What the mirrors said, where none served the file: the last failure of a mirror that
    // answered (a status, a body over the cap or cut off, a redirect that failed), the last one
    // of a mirror that gave no answer at all, and whether one said the file is absent.
    std::optional<CoreError> answered_failure;
    std::optional<CoreError> unanswered_failure;
    std::optional<std::size_t> answered_absent;  // the first mirror that said so
    const std::size_t start = lead != nullptr && !mirrors.empty() ? lead->first(mirrors.size()) : 0;
    for (std::size_t tried = 0; tried < mirrors.size(); ++tried) {
        const std::size_t index = (start + tried) % mirrors.size();
        const auto& mirror = mirrors[index];
        http::Request request;
        request.url = http::join_url_path(mirror, rel_path);
        request.timeout = deadline;

        bool absent = false;
        std::optional<CoreError> failure;
        std::string body;
        std::uint64_t received = 0;
        std::optional<Sha256Hasher> hasher;
        if (sha256 != nullptr) hasher.emplace();
        http::BodyHandler handler;
        handler.on_head = [&](const http::ResponseHead& head) {
            // Static hosts answer 403 for a file they do not have as often as 404.
            if (head.status == 404 || head.status == 403) {
                absent = true;
                return http::Flow::Stop;
            }
            if (head.status < 200 || head.status > 299) {
                failure = CoreError::HttpStatus{head.status, request.url};
                return http::Flow::Stop;
            }
            if (head.content_length && *head.content_length > max_bytes) {
                failure = CoreError::MetadataTooLarge{request.url, *head.content_length, max_bytes};
                return http::Flow::Stop;
            }
            return http::Flow::Continue;
        };
        handler.on_data = [&](std::string_view piece) {
            const std::uint64_t size = saturating_add(received, piece.size());
            if (size > max_bytes) {
                failure = CoreError::MetadataTooLarge{request.url, size, max_bytes};
                return http::Flow::Stop;
            }
            received = size;
            body.append(piece);
            if (hasher) hasher->update({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
            return http::Flow::Continue;
        };

        const auto sent = client.send(request, handler);
        if (!sent) {
            CoreError error = CoreError::Network{request.url, sent.error().text};
            (sent.error().answered ? answered_failure : unanswered_failure) = std::move(error);
            if (lead != nullptr) lead->failed(index);
            continue;
        }
        if (absent) {
            if (!answered_absent) answered_absent = index;
            continue;
        }
        if (failure) {
            answered_failure = std::move(*failure);
            if (lead != nullptr) lead->failed(index);
            continue;
        }
        if (hasher) *sha256 = to_hex(hasher->finish());
        if (lead != nullptr && tried > 0) lead->served_after_failure(index);
        return std::optional<std::string>(std::move(body));
    }
    // A mirror that answered anything but "absent" may hold the file: a status, a cut body or a
    // failed redirect from it is the result, whatever another mirror said, so that a mirror
    // answering 404 cannot hide a document (a new root) that an honest mirror failed to hand
    // over. A mirror that gave no answer says nothing about the file: when another one said it
    // is absent, it is absent, so that one mirror being down stops no update check (the next
    // root is normally absent).
    if (answered_failure) return fail(std::move(*answered_failure));
    if (answered_absent) {
        // The mirror tried first gave no answer and another one did: later documents start there,
        // rather than each waiting on the mirror that is down first.
        if (lead != nullptr && *answered_absent != start) lead->served_after_failure(*answered_absent);
        return std::optional<std::string>();
    }
    if (unanswered_failure) return fail(std::move(*unanswered_failure));
    return std::optional<std::string>();
}

std::size_t MirrorLead::first(std::size_t mirror_count) const {
    std::lock_guard lock(mutex_);
    return first_ % mirror_count;
}

MirrorLead::Mirror& MirrorLead::mirror(std::size_t index) {
    if (mirrors_.size() <= index) mirrors_.resize(index + 1);
    return mirrors_[index];
}

void MirrorLead::failed(std::size_t index) {
    std::lock_guard lock(mutex_);
    mirror(index).failed = true;
}

void MirrorLead::served_after_failure(std::size_t index) {
    std::lock_guard lock(mutex_);
    mirror(index).failed = false;
    first_ = index;
}

void MirrorLead::finished(std::size_t index, std::size_t mirror_count, http::TransferPace pace,
                          std::optional<std::uint64_t> least_average) {
    if (index >= mirror_count) return;
    std::lock_guard lock(mutex_);
    if (mirrors_.size() < mirror_count) mirrors_.resize(mirror_count);
    auto& mine = mirrors_[index];
    mine.failed = false;
    if (!mine.pace) mine.pace.emplace();
    mine.pace->bytes = mine.pace->bytes / 2 + static_cast<double>(pace.bytes);
    mine.pace->seconds = mine.pace->seconds / 2 + std::chrono::duration<double>(pace.waited).count();
    if (!least_average || first_ % mirror_count != index || !mine.pace->below(static_cast<double>(*least_average))) return;
    for (std::size_t step = 1; step < mirror_count; ++step) {
        const std::size_t next = (index + step) % mirror_count;
        const auto& other = mirrors_[next];
        if (other.failed) continue;
        if (!other.pace || mine.pace->slower_than(*other.pace)) {
            first_ = next;
            return;
        }
    }
}

Result<Downloader> Downloader::create(std::span<const std::string> mirrors, std::uint32_t max_chunk_retries,
                                      http::ClientOptions options) {
    std::vector<std::string> accepted;
    for (const auto& entry : mirrors) {
        if (trim_white(entry).empty()) continue;
        auto valid = validate_mirror_url(entry);
        if (!valid) return fail(std::move(valid.error()));
        accepted.push_back(std::move(*valid));
    }
    if (accepted.empty()) return fail(CoreError::NoMirrors{});
    auto client = http::Client::create(std::move(options));
    if (!client) return fail(CoreError::Network{accepted.front(), client.error()});
    return Downloader(std::move(accepted), std::move(*client), std::max<std::uint32_t>(max_chunk_retries, 1));
}

asio::awaitable<Result<std::optional<std::string>>> Downloader::fetch(std::string rel_path, std::uint64_t max_bytes) {
    auto mirrors = mirrors_;
    auto client = client_;
    auto lead = lead_;
    co_return co_await runtime::run_blocking(
        [&] { return fetch_from_mirrors(mirrors, *client, rel_path, max_bytes, nullptr, lead.get()); });
}

namespace {

// What a fetch gave, with the digest of its bytes beside them.
Result<std::optional<HashedBody>> with_digest(Result<std::optional<std::string>> fetched, std::string sha256) {
    if (!fetched) return fail(std::move(fetched.error()));
    if (!fetched->has_value()) return std::optional<HashedBody>();
    return std::optional<HashedBody>(HashedBody{std::move(**fetched), std::move(sha256)});
}

}  // namespace

asio::awaitable<Result<std::optional<HashedBody>>> MirrorFetcher::fetch_hashed(std::string rel_path,
                                                                                std::uint64_t max_bytes) {
    auto fetched = co_await fetch(std::move(rel_path), max_bytes);
    std::string sha256 = fetched && fetched->has_value() ? sha256_hex(**fetched) : std::string();
    co_return with_digest(std::move(fetched), std::move(sha256));
}

asio::awaitable<Result<std::optional<HashedBody>>> Downloader::fetch_hashed(std::string rel_path,
                                                                            std::uint64_t max_bytes) {
    auto mirrors = mirrors_;
    auto client = client_;
    auto lead = lead_;
    co_return co_await runtime::run_blocking([&]() -> Result<std::optional<HashedBody>> {
        std::string sha256;
        auto fetched = fetch_from_mirrors(mirrors, *client, rel_path, max_bytes, &sha256, lead.get());
        return with_digest(std::move(fetched), std::move(sha256));
    });
}

}  // namespace launcher_core
