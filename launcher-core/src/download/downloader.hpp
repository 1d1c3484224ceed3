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
#include <mutex>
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
// bytes/s over every 30 s and 16 KiB/s on average over a whole request (its redirects included)
// once its first 30 s have passed, no whole-request limit of its own (a metadata request has its
// `metadata_deadline`), 8 idle connections per host, `check_redirect`, the launcher's User-Agent.
//
// The average is a quarter of a slow 64 KB/s line. A metadata document is held to all of it. A
// chunk download shares it among its workers (`chunk_least_average`: 4 KiB/s an attempt with 4
// workers, down to the least speed itself with 16), so such a line still installs at every
// worker count, and an attempt below its share is given up after 30 s. A mirror that keeps each
// attempt above that share while far below what a line gives one attempt is judged by its
// finished attempts instead: once their pace is below the whole average, the download leads with
// another mirror (`MirrorLead`, `mirror_least_average`), so only the attempts already under way
// wait on it. With the least speed turned off, neither applies.
http::ClientOptions mirror_client_options();

// The whole-request deadline of a metadata document of at most `max_bytes`: the time the whole
// cap takes at the least average (the least speed when no average is set), plus one window for
// connecting and the first bytes (rounded up to the millisecond, at most milliseconds::max()).
// With the mirror client's 16 KiB/s after 30 s, a 1 MiB root or snapshot has 94 s.
std::chrono::milliseconds metadata_deadline(std::uint64_t max_bytes, const http::LowSpeedLimit& least);

// The mirror requests start with: the first of the list, until a request that the mirror tried
// first could not serve was served by another one, or the mirror's finished transfers showed it
// slow; from then on that other one. Every copy of a `Downloader` shares one, so a mirror that
// trickles, paces itself or fails is not tried first by each later document and chunk as well.
//
// A mirror's pace is judged over its recent finished transfers (bytes over time, each earlier
// transfer counting half as much as the one after it), so that one small file whose time was
// mostly the round trip does not make a fast mirror look slow. While the lead's pace is below the
// least average asked of a line, the lead passes to the next mirror in list order not known to be
// slower: one never tried, or one whose pace is higher. On a line slow everywhere the lead may
// pass back and forth, which costs nothing: no transfer is given up for it.
class MirrorLead {
public:
    // An index below `mirror_count` (which is at least 1).
    std::size_t first(std::size_t mirror_count) const;
    void served_after_failure(std::size_t index);
    // A transfer from mirror `index` of `mirror_count` finished at `pace`; `least_average`
    // (bytes per second) is the pace below which the lead passes on, none: it never does.
    void finished(std::size_t index, std::size_t mirror_count, http::TransferPace pace,
                  std::optional<std::uint64_t> least_average);

private:
    // Recent bytes and seconds of one mirror's finished transfers, each earlier one halved.
    struct Pace {
        double bytes = 0;
        double seconds = 0;
        bool below(double rate) const { return bytes < rate * seconds; }
        bool slower_than(const Pace& other) const { return bytes * other.seconds < other.bytes * seconds; }
    };

    mutable std::mutex mutex_;
    std::size_t first_ = 0;
    std::vector<std::optional<Pace>> paces_;  // by mirror index; none: no transfer finished yet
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
    // The file's bytes (at most `max_bytes`); nothing when no mirror served it and at least one
    // answered 404; else the error of the last mirror that failed.
    virtual asio::awaitable<Result<std::optional<std::string>>> fetch(std::string rel_path, std::uint64_t max_bytes) = 0;
    // As `fetch`, with the bytes' SHA-256: for a large document whose digest must be checked
    // before anything reads it. A fetcher that receives the bytes piece by piece hashes them as
    // they arrive, so that the check costs no pass of its own once the transfer ends; this one
    // hashes what `fetch` gives.
    virtual asio::awaitable<Result<std::optional<HashedBody>>> fetch_hashed(std::string rel_path, std::uint64_t max_bytes);
};

// Tries each mirror in order (blocking the calling thread), each request within its
// `metadata_deadline` (or the client's own whole-request limit when that is shorter; no deadline
// of its own when the client has no least speed): the first 2xx body within the cap wins; any
// other failure is remembered (`CoreError::Network`, `CoreError::HttpStatus`,
// `CoreError::MetadataTooLarge`, the last one kept). When no mirror served the file, a 404 from
// any of them gives nothing; only without one is the remembered error returned.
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
