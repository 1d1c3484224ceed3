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
// worker count, and an attempt below its share is given up after 30 s. A mirror whose attempts
// end within that window, but at a pace below their share (small chunks, each paced), is judged
// by its finished attempts instead: once their pace is below the share, the download leads with
// another mirror (`MirrorLead`), so only the attempts already under way wait on it. With the
// least speed turned off, neither applies.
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
// least average asked of one transfer, the lead passes to the next mirror in list order not known
// to be slower and not failed since it last served: one never tried, or one whose pace is higher.
// A mirror that fails (one that accepts connections and never answers costs every request a
// connect time-out) thus never takes the lead back before it has served again, however slow the
// line of the mirror that leads. On a line slow everywhere the lead may pass back and forth
// between mirrors that serve, which costs nothing: no transfer is given up for it.
class MirrorLead {
public:
    // An index below `mirror_count` (which is at least 1).
    std::size_t first(std::size_t mirror_count) const;
    // A request to mirror `index` failed.
    void failed(std::size_t index);
    void served_after_failure(std::size_t index);
    // A transfer from mirror `index` of `mirror_count` finished at `pace`; `least_average`
    // (bytes per second, of that one transfer) is the pace below which the lead passes on,
    // none: it never does.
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
    struct Mirror {
        std::optional<Pace> pace;  // none: no transfer finished yet
        bool failed = false;       // a request failed since its last served one
    };

    // The record of mirror `index`, made when it is first seen; under the lock.
    Mirror& mirror(std::size_t index);

    mutable std::mutex mutex_;
    std::size_t first_ = 0;
    std::vector<Mirror> mirrors_;  // by mirror index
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
    // The file's bytes (at most `max_bytes`); nothing when no mirror served it, none answered
    // otherwise than "absent" (404 or 403), and at least one answered so; else an error.
    virtual asio::awaitable<Result<std::optional<std::string>>> fetch(std::string rel_path, std::uint64_t max_bytes) = 0;
    // As `fetch`, with the bytes' SHA-256: for a large document whose digest must be checked
    // before anything reads it. A fetcher that receives the bytes piece by piece hashes them as
    // they arrive, so that the check costs no pass of its own once the transfer ends; this one
    // hashes what `fetch` gives.
    virtual asio::awaitable<Result<std::optional<HashedBody>>> fetch_hashed(std::string rel_path, std::uint64_t max_bytes);
};

// Tries each mirror in order (blocking the calling thread), each request within its
// `metadata_deadline` (or the client's own whole-request limit when that is shorter; no deadline
// of its own when the client has no least speed): the first 2xx body within the cap wins. When
// none did, a mirror that answered anything but 404 or 403 (a status, a body over the cap, a body
// cut after the status line, a redirect whose target failed: `CoreError::HttpStatus`,
// `CoreError::MetadataTooLarge`, `CoreError::Network`) gives the result, the last such failure,
// whatever the others said. Otherwise a 404 or 403 from any mirror gives nothing, even when
// another one gave no answer (could not be reached, failed its TLS handshake, closed or timed out
// before any status line); only when none answered is the last of those failures returned
// (`CoreError::Network`).
// With `sha256`, the winning body's SHA-256 (lowercase hex), computed as its bytes arrived, is
// written there. With `lead`, the order starts at its mirror and goes round the list, a body
// served by another than the first tried becomes its mirror (so does the first to answer 404 or
// 403 when the first tried gave no answer), and each mirror that failed is told to it.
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
