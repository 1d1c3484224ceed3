// The client of the update mirrors: the validated mirror list, the one HTTP client every request
// of the update pipeline shares, and the attempts per mirror that a chunk download may make.
// Also the rules other code applies: the mirror address rule, the redirect policy and the check
// of a resumed download's Content-Range.
#pragma once

#include "error.hpp"
#include "http/client.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core {

inline constexpr std::string_view kMirrorUserAgent = "zoka-launcher/0.1.0";

// Checks one mirror (or website) base address: trimmed, every trailing '/' removed, parsable,
// without query or fragment, without user name or password, with a host, scheme https. Returns
// the trimmed text as written, or `CoreError::InvalidMirrorUrl` {address, reason}; an address
// that carries credentials is named with them replaced by "***".
Result<std::string> validate_mirror_url(std::string_view address);

// The redirect policy of the mirror client: nothing to follow the redirect to `next`, or the
// refusal text (more than 4 addresses visited, a scheme other than https, credentials).
std::optional<std::string> check_redirect(std::size_t visited, std::string_view next);

// True when a Content-Range value answers a resume at `resume` of a file of `total` bytes
// ("bytes {resume}-{any}/{total}"); the end position is not read.
bool content_range_matches(std::optional<std::string_view> header, std::uint64_t resume, std::uint64_t total);

// The HTTP settings of the mirror client: connect 10 s, 30 s between two reads, at least 1024
// bytes/s over every 30 s and 16 KiB/s on average over a whole transfer once its first 30 s have
// passed, no whole-request limit of its own (a metadata request has its `metadata_deadline`), 8
// idle connections per host, `check_redirect`, the launcher's User-Agent.
//
// The average is a quarter of a slow 64 KB/s line, and a chunk download divides it among its
// workers (`chunk_least_average`: 4 KiB/s an attempt with 4 workers), so such a line still
// installs; a mirror that trickles just above the 1024 bytes/s is given up after 30 s instead of
// holding a chunk for an hour.
http::ClientOptions mirror_client_options();

// The whole-request deadline of a metadata document of at most `max_bytes`: the time the whole
// cap takes at the least average (the least speed when no average is set), plus one window for
// connecting and the first bytes (rounded up to the millisecond, at most milliseconds::max()).
// With the mirror client's 16 KiB/s after 30 s, a 1 MiB root or snapshot has 94 s.
std::chrono::milliseconds metadata_deadline(std::uint64_t max_bytes, const http::LowSpeedLimit& least);

// The mirror requests start with: the first of the list, until a request that the mirror tried
// first could not serve was served by another one; from then on that one. Every copy of a
// `Downloader` shares one, so a mirror that trickles or fails is not tried first by each later
// document and chunk as well.
class MirrorLead {
public:
    // An index below `mirror_count` (which is at least 1).
    std::size_t first(std::size_t mirror_count) const { return first_.load() % mirror_count; }
    void served_after_failure(std::size_t index) { first_.store(index); }

private:
    std::atomic<std::size_t> first_{0};
};

// A fetched file with the SHA-256 of its bytes (64 lowercase hex characters).
struct HashedBody {
    std::string bytes;
    std::string sha256;
};

// Fetches one file by its path relative to a mirror base address with a byte cap.
class MirrorFetcher {
public:
    virtual ~MirrorFetcher() = default;
    // The file's bytes (at most `max_bytes`), nothing when every mirror answered 404, or the
    // error of the last mirror that failed otherwise.
    virtual asio::awaitable<Result<std::optional<std::string>>> fetch(std::string rel_path, std::uint64_t max_bytes) = 0;
    // As `fetch`, with the bytes' SHA-256: for a large document whose digest must be checked
    // before anything reads it. A fetcher that receives the bytes piece by piece hashes them as
    // they arrive, so that the check costs no pass of its own once the transfer ends; this one
    // hashes what `fetch` gives.
    virtual asio::awaitable<Result<std::optional<HashedBody>>> fetch_hashed(std::string rel_path, std::uint64_t max_bytes);
};

// Tries each mirror in order (blocking the calling thread), each request within its
// `metadata_deadline` (or the client's own whole-request limit when that is shorter; no deadline
// of its own when the client has no least speed): the first 2xx body within the cap wins; a 404
// moves on and keeps the remembered error; any other failure is remembered
// (`CoreError::Network`, `CoreError::HttpStatus`, `CoreError::MetadataTooLarge`).
// With `sha256`, the winning body's SHA-256 (lowercase hex), computed as its bytes arrived, is
// written there. With `lead`, the order starts at its mirror and goes round the list, and a body
// served by another than the first tried becomes its mirror.
Result<std::optional<std::string>> fetch_from_mirrors(std::span<const std::string> mirrors, http::Client& client,
                                                      std::string_view rel_path, std::uint64_t max_bytes,
                                                      std::string* sha256 = nullptr, MirrorLead* lead = nullptr);

class Downloader : public MirrorFetcher {
public:
    // Validates the addresses in order (blank entries skipped; the first refusal is returned;
    // `CoreError::NoMirrors` when none is left) and builds the client from `options`
    // (`CoreError::Network` naming the first mirror when that fails). `max_chunk_retries` 0 is
    // held as 1.
    static Result<Downloader> create(std::span<const std::string> mirrors, std::uint32_t max_chunk_retries,
                                     http::ClientOptions options = mirror_client_options());

    // Runs `fetch_from_mirrors` on the runtime's blocking pool.
    asio::awaitable<Result<std::optional<std::string>>> fetch(std::string rel_path, std::uint64_t max_bytes) override;
    // Hashes each mirror's body as it arrives.
    asio::awaitable<Result<std::optional<HashedBody>>> fetch_hashed(std::string rel_path, std::uint64_t max_bytes) override;

    const std::vector<std::string>& mirrors() const { return mirrors_; }
    const std::shared_ptr<http::Client>& client() const { return client_; }
    std::uint32_t max_chunk_retries() const { return max_chunk_retries_; }
    // Shared by every copy; metadata fetches and chunk attempts both follow and move it.
    MirrorLead& lead() const { return *lead_; }

private:
    Downloader(std::vector<std::string> mirrors, std::shared_ptr<http::Client> client, std::uint32_t max_chunk_retries)
        : mirrors_(std::move(mirrors)), client_(std::move(client)), max_chunk_retries_(max_chunk_retries) {}

    std::vector<std::string> mirrors_;
    std::shared_ptr<http::Client> client_;
    std::uint32_t max_chunk_retries_ = 1;
    std::shared_ptr<MirrorLead> lead_ = std::make_shared<MirrorLead>();
};

}  // namespace launcher_core
