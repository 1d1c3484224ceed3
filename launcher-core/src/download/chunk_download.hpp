// Downloading the chunks an update needs into the chunk store: one task per chunk on the
// runtime, at most `workers` at a time, each reusing a stored chunk that still verifies or
// fetching it with resume, retries over the mirrors with back-off, the per-task rate cap and
// the pause flag; every stored or reused chunk gets one journal line and one progress report,
// and the bytes that arrive meanwhile are reported a few times a second (download/progress.hpp).
#pragma once

#include "download/downloader.hpp"
#include "error.hpp"
#include "http/client.hpp"
#include "records/file_entry.hpp"
#include "update_progress.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace launcher_core {

using PauseFlag = std::shared_ptr<std::atomic<bool>>;

// Waits between two attempts of one chunk; tests install one that only records the pause.
using BackoffSleep = std::function<asio::awaitable<void>(std::chrono::milliseconds)>;

struct ChunkDownload {
    std::optional<std::uint64_t> rate_cap{};  // bytes per second for the whole download; none = unlimited
    PauseFlag pause_flag{};                 // raised by the caller to pause, and here after a failure
    std::uint64_t workers = 4;              // clamped to 1..16
    ProgressSink progress{};                // empty: silent
    std::uint64_t done_before = 0;          // bytes of the same download already in the store: done from the start
    Downloader downloader;
    std::vector<ChunkRef> chunks{};         // spawn and collect order; a repeated hash is fetched once
    std::filesystem::path chunk_dir{};      // the chunk store folder
    std::filesystem::path journal_path{};   // the download journal
    BackoffSleep backoff_sleep{};           // empty: a timer of the runtime
};

// Fetches every chunk into `chunk_dir` (created with `journal_path`'s folder first; failure
// `CoreError::IoPath`). Must run as a task of a `runtime::Runtime`. Success, or the first
// failure in list order: after every attempt of a chunk failed, `CoreError::ChunkFailed` when
// some attempt received bytes that failed the chunk's check, else `CoreError::HttpStatus` (the
// last attempt's status and address) when the last attempt was answered with a status other
// than 200 or 206, else `CoreError::Network` (the last address; the last failure text and the
// attempt count as the reason); `CoreError::DownloadCancelled` when the pause flag stopped a task (partial files stay for
// the next run), `CoreError::IoPath` of a partial file, `CoreError::InvalidManifest` for a hash
// that is not 64 lowercase hex digits (checked before any path is formed) or a task that ended
// abnormally. After the first failure collected, the pause flag is raised so the rest stop.
asio::awaitable<Result<void>> download_chunks(ChunkDownload download);

// The length of the partial file `part`, opened as a download continues one: its own name
// alone (a link there is refused, never followed), a regular file (a FIFO is refused at once)
// and no other name (one with another may be the file of a folder elsewhere). "Not found" when
// there is none; any other error when what stands there cannot be continued. What a partial
// file counts for, wherever it is counted.
std::expected<std::uint64_t, std::error_code> partial_length(const std::filesystem::path& part);

// `download_workers` taken between 1 and 16.
std::uint64_t clamp_download_workers(std::uint64_t workers);

// The cap of one task: the whole cap shared evenly, at least 1024 bytes per second.
std::optional<std::uint64_t> task_rate_cap(std::optional<std::uint64_t> rate_cap, std::uint64_t clamped_workers);

// The least average of one chunk attempt: the mirror client's least average (none when it has no
// least speed or no average) shared evenly among the workers, at least 1 byte per second. The
// workers share one line, so each attempt of a line that just meets the average gets its share;
// an attempt below it is given up once its first window has passed. A mirror's finished attempts
// are held to the same share (`MirrorLead`): a healthy mirror on a slow line gives each attempt
// at least its share and keeps the lead, while one that paces small chunks below it loses it,
// and no attempt is given up for that.
std::optional<std::uint64_t> chunk_least_average(const http::ClientOptions& options, std::uint64_t clamped_workers);

// The pause after failed attempt `index`: 20, 60, 150, then 300 ms.
std::chrono::milliseconds retry_backoff_delay(std::uint32_t index);

// Attempts of one chunk: `max_chunk_retries` x mirrors (saturating), at least 2.
std::uint32_t chunk_attempts(std::uint32_t max_chunk_retries, std::size_t mirror_count);

}  // namespace launcher_core
