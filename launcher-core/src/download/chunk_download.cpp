#include "download/chunk_download.hpp"

#include "byte_class.hpp"
#include "download/chunk_store.hpp"
#include "download/progress.hpp"
#include "fs/junction.hpp"
#include "fs/whole_file.hpp"
#include "http/client.hpp"
#include "http/url.hpp"
#include "platform/file_reader.hpp"
#include "platform/fs.hpp"
#include "platform/output_file.hpp"
#include "runtime/runtime.hpp"
#include "saturating.hpp"

#include <fmt/format.h>

#include <limits>
#include <mutex>
#include <set>
#include <thread>

namespace launcher_core {

namespace {

using Clock = std::chrono::steady_clock;

// Each read of a partial file that a download resumes asks for this many bytes.
constexpr std::size_t kPartialReadBufferSize = 65536;

// Stored chunks are proved by every reader (see where a finished download is moved in).
constexpr auto kChunkMove = platform::MoveDurability::CacheOnly;

// What the chunk tasks of one call share.
struct Shared {
    PauseFlag pause_flag;
    std::optional<DownloadMeter> meter;  // done bytes, finished chunks, speed and the reports
    std::mutex journal_lock;
    std::filesystem::path journal_path;
    std::optional<platform::OutputFile> journal;  // opened by the first line, under the lock
    ChunkStore store{std::filesystem::path()};
    // The store as the download found it. Only the task of a hash touches its h.chk and h.part
    // while the download runs, so what was not listed is still absent at that task's first
    // attempt, and neither name needs a look-up of its own.
    ChunkListing listed;
    std::optional<std::uint64_t> task_rate_cap;
    // Of each attempt, and of a mirror's pace over its finished attempts: `chunk_least_average`.
    std::optional<std::uint64_t> least_average;
    BackoffSleep backoff_sleep;

    bool paused() const { return pause_flag->load(); }
};

// How one attempt ended.
struct Attempt {
    enum class Kind { Stored, Failed, Fatal };
    // Why a failed attempt failed: the mirror could not be reached or broke off (no byte that
    // arrived was wrong), it answered with a status that is no chunk, or bytes arrived that are
    // not the chunk's.
    enum class Cause { Transport, Status, WrongBytes };
    Kind kind = Kind::Failed;
    std::string failure;               // Failed: the attempt's failure text
    std::optional<CoreError> error;    // Fatal: ends the task
    Cause cause = Cause::Transport;    // Failed only
    std::uint16_t status = 0;          // Cause::Status: the HTTP status
    std::optional<http::TransferPace> pace;  // Stored by a transfer: how the mirror served it

    static Attempt stored() { return {Kind::Stored, {}, std::nullopt, Cause::Transport, 0, std::nullopt}; }
    static Attempt transferred(http::TransferPace pace) {
        return {Kind::Stored, {}, std::nullopt, Cause::Transport, 0, pace};
    }
    static Attempt failed(std::string text, Cause cause = Cause::Transport, std::uint16_t status = 0) {
        return {Kind::Failed, std::move(text), std::nullopt, cause, status, std::nullopt};
    }
    static Attempt fatal(CoreError error) {
        return {Kind::Fatal, {}, std::move(error), Cause::Transport, 0, std::nullopt};
    }
};

void remove_ignoring(const std::filesystem::path& path) { (void)platform::remove_file(path); }

// Where an attempt may resume: the length of the partial file `part`, or 0 when there is none.
// Anyone who may write in the store can put something there that no attempt could continue or
// replace (a link, a FIFO, a file with another name elsewhere, a file nobody may open): it is
// removed by its name, never followed (a folder goes whole, as the store's clean-up removes it),
// and the chunk is fetched afresh into a new file. Nothing is ever written into what such an
// entry leads to.
std::uint64_t resumable_length(const std::filesystem::path& part) {
    const auto length = partial_length(part);
    if (length) return *length;
    if (length.error() == std::errc::no_such_file_or_directory) return 0;
    if (const std::error_code not_removed = platform::remove_file(part)) remove_tree_quietly(part);
    return 0;
}

// Sleeps as long as the bytes of the current window need at the task's cap; restarts the
// window once a whole second has passed.
class RateWindow {
public:
    explicit RateWindow(std::optional<std::uint64_t> cap) : cap_(cap) {}

    void written(std::uint64_t bytes) {
        if (!cap_ || *cap_ == 0) return;
        window_bytes_ += bytes;
        const double needed = static_cast<double>(window_bytes_) / static_cast<double>(*cap_);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        if (needed > elapsed) std::this_thread::sleep_for(std::chrono::duration<double>(needed - elapsed));
        if (elapsed >= 1.0) {
            start_ = Clock::now();
            window_bytes_ = 0;
        }
    }

private:
    std::optional<std::uint64_t> cap_;
    Clock::time_point start_ = Clock::now();
    std::uint64_t window_bytes_ = 0;
};

// Feeds what a partial file already holds to the check of the chunk it continues. A file that
// cannot be read whole leaves the check unproved; the verification after the download then
// reads the file again and reports the failure.
void feed_partial_file(const std::filesystem::path& part, ChunkStreamCheck& check) {
    auto reader = platform::FileReader::open_no_follow(part);
    if (!reader) {
        check.abandon();
        return;
    }
    std::vector<std::uint8_t> buffer(kPartialReadBufferSize);
    for (;;) {
        const auto n = reader->read(buffer);
        if (!n) {
            check.abandon();
            return;
        }
        if (*n == 0) return;
        check.update(std::string_view(reinterpret_cast<const char*>(buffer.data()), *n));
    }
}

// One request for chunk `chunk` from `url` into the partial file, up to its verification and
// its move into the store. `may_resume` false: a partial file that may be there is not continued
// (a reply is written from the start). `wrote_partial` is set once the reply is written into the
// partial file. `credited`: the bytes of this chunk that already count as done, raised as the
// partial file grows past it. Blocking: runs on the runtime's blocking pool.
Attempt run_attempt(Shared& shared, const Downloader& downloader, const ChunkRef& chunk, const std::string& url,
                    bool may_resume, bool& wrote_partial, std::uint64_t& credited) {
    const std::uint64_t expected = chunk.compressed_size;
    const auto part = shared.store.partial_path(chunk.blake3);

    // A partial file longer than the chunk is no start of it: written afresh from the start.
    std::uint64_t resume = 0;
    if (may_resume) resume = resumable_length(part);
    if (resume > expected) resume = 0;

    http::Request request;
    request.url = url;
    request.least_average = shared.least_average;
    if (resume > 0 && resume < expected) request.headers.emplace_back("Range", fmt::format("bytes={}-", resume));

    std::optional<platform::OutputFile> file;
    std::optional<ChunkStreamCheck> check;
    std::uint64_t written = 0;
    std::optional<std::string> failure;
    Attempt::Cause cause = Attempt::Cause::Transport;
    std::uint16_t failed_status = 0;
    std::optional<CoreError> fatal;
    bool delete_part = false;
    RateWindow rate(shared.task_rate_cap);

    http::BodyHandler handler;
    handler.on_head = [&](const http::ResponseHead& head) {
        bool append = false;
        if (head.status == 206 && resume > 0) {
            if (!content_range_matches(head.header("content-range"), resume, expected)) {
                // A range that does not continue the partial file must never be written as if
                // it did, nor as the start of the chunk.
                failure = fmt::format("unexpected Content-Range '{}' for a resume at {}/{} B",
                                      head.header("content-range").value_or(""), resume, expected);
                delete_part = true;
                return http::Flow::Stop;
            }
            append = true;
        } else if (head.status != 200) {
            failure = "HTTP " + http::status_text(head.status);
            cause = Attempt::Cause::Status;
            failed_status = head.status;
            return http::Flow::Stop;
        }
        // A reply from the start goes into the partial file emptied in place, through the handle
        // that checked it, never into a file created again under its name: on Windows a name
        // stays taken after its deletion while anyone else (a scanner, an indexer) still holds the
        // file open, and every open of it fails meanwhile.
        if (!append) resume = 0;
        auto opened = platform::OutputFile::open(part, append ? platform::OutputFile::Mode::Append
                                                              : platform::OutputFile::Mode::Truncate);
        if (!opened) {
            fatal = io_path_error(part, opened.error());
            return http::Flow::Stop;
        }
        file.emplace(std::move(*opened));
        wrote_partial = true;
        written = resume;
        // The chunk is proved as it is written; a resumed one first goes over what the
        // partial file already holds.
        check.emplace(chunk);
        if (append) feed_partial_file(part, *check);
        return http::Flow::Continue;
    };
    // A pause ends the attempt between pieces, and also while it waits on a mirror which sends
    // nothing.
    const auto pause_ends_attempt = [&] {
        if (!shared.paused()) return false;
        fatal = CoreError::DownloadCancelled{};
        return true;
    };
    handler.stop_requested = pause_ends_attempt;
    http::TransferPace pace;
    handler.pace = &pace;
    handler.on_data = [&](std::string_view piece) {
        if (pause_ends_attempt()) return http::Flow::Stop;
        if (saturating_add(written, piece.size()) > expected) {
            failure = "response exceeded expected compressed chunk size";
            cause = Attempt::Cause::WrongBytes;
            delete_part = true;
            return http::Flow::Stop;
        }
        if (auto error = file->write_all(piece)) {
            fatal = io_path_error(part, error);
            return http::Flow::Stop;
        }
        written += piece.size();
        check->update(piece);
        const std::uint64_t newly_done = written > credited ? written - credited : 0;
        credited += newly_done;
        shared.meter->arrived(piece.size(), newly_done, Clock::now());
        rate.written(piece.size());
        return http::Flow::Continue;
    };

    const auto sent = downloader.client()->send(request, handler);
    if (file) (void)file->close();
    if (fatal) return Attempt::fatal(std::move(*fatal));
    if (!sent) {
        if (sent.error().stage == http::TransferError::Stage::Send) return Attempt::failed("network error: " + sent.error().text);
        failure = fmt::format("stream interrupted at {}/{} B: {}", written, expected, sent.error().text);
    }
    if (failure) {
        if (delete_part) remove_ignoring(part);
        return Attempt::failed(std::move(*failure), cause, failed_status);
    }
    if (written < expected) return Attempt::failed(fmt::format("truncated stream ({}/{} B)", written, expected));

    // A chunk proved on the way needs no second reading. Any other is read back and judged
    // by `decode_chunk`, which also gives the reason of a refusal.
    //
    // The move into the store is not written through: every reader of a stored chunk proves it
    // again, so a chunk that a power loss left absent or torn is fetched anew, never used. A
    // disk sync per chunk would cost more than the download itself on a fast line.
    if (check && check->verified()) {
        if (auto moved = replace_with_retry(part, shared.store.chunk_path(chunk.blake3), kChunkMove); !moved) {
            return Attempt::fatal(std::move(moved.error()));
        }
        return Attempt::transferred(pace);
    }
    const auto bytes = read_plain_file(part, chunk.compressed_size);
    if (!bytes && is_file_too_large(bytes.error())) {
        // Longer than the chunk: bytes that are not the chunk's, as any other wrong ones.
        remove_ignoring(part);
        return Attempt::failed("verification failed: " + core_error_to_string(bytes.error()), Attempt::Cause::WrongBytes);
    }
    if (!bytes) return Attempt::fatal(bytes.error());
    if (auto decoded = decode_chunk(*bytes, chunk); !decoded) {
        remove_ignoring(part);
        return Attempt::failed("verification failed: " + core_error_to_string(decoded.error()),
                               Attempt::Cause::WrongBytes);
    }
    if (auto moved = replace_with_retry(part, shared.store.chunk_path(chunk.blake3), kChunkMove); !moved) {
        return Attempt::fatal(std::move(moved.error()));
    }
    return Attempt::transferred(pace);
}

// The journal line and the progress report of a chunk that is now in the store; `credited` of
// its bytes were counted as done already.
void finish_chunk(Shared& shared, const ChunkRef& chunk, std::uint64_t credited) {
    {
        // One handle for the whole download: opening the file again for each of tens of
        // thousands of lines cost more than writing them. A line that cannot be written is
        // skipped, and a journal that cannot be opened is tried again by the next line:
        // nothing reads the journal.
        std::lock_guard lock(shared.journal_lock);
        if (!shared.journal) {
            if (auto opened = platform::OutputFile::open(shared.journal_path, platform::OutputFile::Mode::Append)) {
                shared.journal.emplace(std::move(*opened));
            }
        }
        if (shared.journal) (void)shared.journal->write_all(chunk.blake3 + "\n");
    }
    const std::uint64_t size = chunk.compressed_size;
    shared.meter->chunk_finished(size > credited ? size - credited : 0, Clock::now());
}

// The error of a chunk whose every attempt failed. Only bytes that failed the chunk's check
// make it a damaged chunk: when none arrived, the mirrors were unreachable or refused it, and
// the player is told that (the network, or the mirror's status) rather than to repair the game.
CoreError chunk_failure(const ChunkRef& chunk, std::uint32_t attempts, const std::string& last_failure,
                        const std::string& last_url, Attempt::Cause last_cause, std::uint16_t last_status,
                        bool wrong_bytes) {
    if (wrong_bytes) return CoreError::ChunkFailed{chunk.blake3, attempts, last_failure};
    if (last_cause == Attempt::Cause::Status) return CoreError::HttpStatus{last_status, last_url};
    return CoreError::Network{last_url, fmt::format("{} ({} attempts)", last_failure, attempts)};
}

// `credited`: the bytes of a partial file found at the start, counted as done already.
asio::awaitable<Result<void>> fetch_chunk(std::shared_ptr<Shared> shared, Downloader downloader, ChunkRef chunk,
                                          std::uint64_t credited, runtime::Semaphore::Permit permit) {
    (void)permit;  // held until the task ends, whatever the outcome
    const auto rel_path = chunk_rel_path(chunk.blake3);
    const auto& mirrors = downloader.mirrors();
    const std::uint32_t attempts = chunk_attempts(downloader.max_chunk_retries(), mirrors.size());
    std::string last_failure;
    std::string last_url;
    Attempt::Cause last_cause = Attempt::Cause::Transport;
    std::uint16_t last_status = 0;
    bool wrong_bytes = false;  // some attempt received bytes that failed the chunk's check
    // Attempts go round the mirrors from the one the download leads with.
    const std::size_t first_mirror = downloader.lead().first(mirrors.size());
    // Who wrote the partial file. A mirror's bytes are only continued by that mirror: a prefix of
    // wrong bytes would make every other mirror's rest fail the check too, and the chunk would
    // fail although a mirror serves it right. A file left by an earlier run (writer unknown) is
    // continued by whichever mirror comes first, once: when it fails its check it is deleted.
    bool partial_of_unknown_writer = shared->listed.may_hold_partial(chunk.blake3);
    std::optional<std::size_t> partial_writer;
    for (std::uint32_t i = 0; i < attempts; ++i) {
        // The reuse test, an attempt and the success steps share one trip to the blocking pool:
        // each trip waits for a thread to be woken, and with tens of thousands of small chunks
        // on a busy machine those waits cost more than the transfers.
        Attempt attempt = co_await runtime::run_blocking([&]() -> Attempt {
            if (i == 0) {
                if (shared->listed.may_hold(chunk.blake3) && shared->store.keep_if_valid(chunk)) {
                    finish_chunk(*shared, chunk, credited);
                    return Attempt::stored();
                }
                if (!rel_path) return Attempt::fatal(rel_path.error());
            }
            if (shared->paused()) return Attempt::fatal(CoreError::DownloadCancelled{});
            const std::size_t mirror = (first_mirror + i) % mirrors.size();
            const std::string url = http::join_url_path(mirrors[mirror], *rel_path);
            last_url = url;
            const bool may_resume = partial_of_unknown_writer || partial_writer == mirror;
            bool wrote_partial = false;
            Attempt outcome = run_attempt(*shared, downloader, chunk, url, may_resume, wrote_partial, credited);
            if (wrote_partial) {
                partial_of_unknown_writer = false;
                partial_writer = mirror;
            }
            if (outcome.kind == Attempt::Kind::Stored) {
                // Later chunks start where this one was served when the mirror it started with
                // could not serve it, and elsewhere when the mirror serves too slowly.
                if (i > 0) downloader.lead().served_after_failure(mirror);
                if (outcome.pace) {
                    downloader.lead().finished(mirror, mirrors.size(), *outcome.pace, shared->least_average);
                }
                finish_chunk(*shared, chunk, credited);
            } else if (outcome.kind == Attempt::Kind::Failed) {
                downloader.lead().failed(mirror);
            }
            return outcome;
        });
        if (attempt.kind == Attempt::Kind::Stored) co_return Result<void>{};
        if (attempt.kind == Attempt::Kind::Fatal) co_return fail(std::move(*attempt.error));
        last_failure = std::move(attempt.failure);
        last_cause = attempt.cause;
        last_status = attempt.status;
        wrong_bytes = wrong_bytes || attempt.cause == Attempt::Cause::WrongBytes;
        co_await shared->backoff_sleep(retry_backoff_delay(i));
    }
    co_return fail(chunk_failure(chunk, attempts, last_failure, last_url, last_cause, last_status, wrong_bytes));
}

bool is_valid_hash(std::string_view hash) { return hash.size() == 64 && every_byte(hash, is_lower_hex_digit); }

}  // namespace

std::expected<std::uint64_t, std::error_code> partial_length(const std::filesystem::path& part) {
    auto reader = platform::FileReader::open_no_follow(part, platform::FileReader::OtherNames::Refused);
    if (!reader) return std::unexpected(reader.error());
    return reader->size();
}

std::uint64_t clamp_download_workers(std::uint64_t workers) { return std::clamp<std::uint64_t>(workers, 1, 16); }

std::optional<std::uint64_t> task_rate_cap(std::optional<std::uint64_t> rate_cap, std::uint64_t clamped_workers) {
    if (!rate_cap) return std::nullopt;
    return std::max<std::uint64_t>(*rate_cap / std::max<std::uint64_t>(clamped_workers, 1), 1024);
}

std::optional<std::uint64_t> chunk_least_average(const http::ClientOptions& options, std::uint64_t clamped_workers) {
    if (!options.low_speed || options.low_speed->average_bytes_per_second == 0) return std::nullopt;
    const std::uint64_t whole = options.low_speed->average_bytes_per_second;
    return std::max<std::uint64_t>(whole / std::max<std::uint64_t>(clamped_workers, 1), 1);
}

std::chrono::milliseconds retry_backoff_delay(std::uint32_t index) {
    static constexpr std::chrono::milliseconds kDelays[] = {std::chrono::milliseconds(20), std::chrono::milliseconds(60),
                                                            std::chrono::milliseconds(150)};
    return index < 3 ? kDelays[index] : std::chrono::milliseconds(300);
}

std::uint32_t chunk_attempts(std::uint32_t max_chunk_retries, std::size_t mirror_count) {
    const std::uint64_t product = static_cast<std::uint64_t>(max_chunk_retries) * mirror_count;
    const std::uint64_t capped = std::min<std::uint64_t>(product, std::numeric_limits<std::uint32_t>::max());
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(capped), 2);
}

asio::awaitable<Result<void>> download_chunks(ChunkDownload download) {
    // Each chunk once, in first-seen order; every hash proved well-formed before it names a file.
    std::vector<ChunkRef> chunks;
    {
        std::set<std::string, std::less<>> seen;
        for (auto& chunk : download.chunks) {
            if (!is_valid_hash(chunk.blake3)) {
                co_return fail(CoreError::InvalidManifest{fmt::format("invalid blake3 hash '{}'", chunk.blake3)});
            }
            if (seen.insert(chunk.blake3).second) chunks.push_back(std::move(chunk));
        }
    }

    auto shared = std::make_shared<Shared>();
    shared->store = ChunkStore(download.chunk_dir);
    // What the partial files of earlier runs hold counts as done from the first report, as it
    // did when those runs stopped; a file longer than its chunk is no part of it.
    std::vector<std::uint64_t> partial_bytes(chunks.size(), 0);
    const auto folders = co_await runtime::run_blocking([&]() -> Result<void> {
        if (auto error = platform::create_folders(download.chunk_dir)) return fail(io_path_error(download.chunk_dir, error));
        const auto journal_dir = download.journal_path.parent_path();
        if (!journal_dir.empty()) {
            if (auto error = platform::create_folders(journal_dir)) return fail(io_path_error(journal_dir, error));
        }
        shared->listed = shared->store.list();
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            if (!shared->listed.may_hold_partial(chunks[i].blake3)) continue;
            const auto size = partial_length(shared->store.partial_path(chunks[i].blake3));
            if (size && *size <= chunks[i].compressed_size) partial_bytes[i] = *size;
        }
        return {};
    });
    if (!folders) co_return folders;

    shared->pause_flag = download.pause_flag ? download.pause_flag : std::make_shared<std::atomic<bool>>(false);
    shared->journal_path = download.journal_path;
    std::uint64_t chunk_bytes = 0;
    for (const auto& chunk : chunks) chunk_bytes = saturating_add(chunk_bytes, chunk.compressed_size);
    shared->meter.emplace(std::move(download.progress), download.done_before, chunk_bytes, chunks.size(), Clock::now());
    for (const std::uint64_t bytes : partial_bytes) shared->meter->credit(bytes);
    const std::uint64_t workers = clamp_download_workers(download.workers);
    shared->task_rate_cap = task_rate_cap(download.rate_cap, workers);
    shared->least_average = chunk_least_average(download.downloader.client()->options(), workers);
    shared->backoff_sleep = download.backoff_sleep
                                ? std::move(download.backoff_sleep)
                                : BackoffSleep([](std::chrono::milliseconds delay) { return runtime::sleep_for(delay); });
    auto permits = runtime::Semaphore::create(workers);

    const auto executor = co_await asio::this_coro::executor;
    std::vector<runtime::JoinHandle<Result<void>>> handles;
    handles.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        auto permit = co_await permits->acquire();
        handles.push_back(runtime::spawn(
            executor, fetch_chunk(shared, download.downloader, chunks[i], partial_bytes[i], std::move(permit))));
    }

    std::optional<CoreError> kept;
    for (auto& handle : handles) {
        auto outcome = co_await handle.join();
        if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
            shared->pause_flag->store(true);
            if (!kept) {
                kept = CoreError::InvalidManifest{"download task panicked: " + runtime::describe_exception(*error)};
            }
            continue;
        }
        auto& result = std::get<Result<void>>(outcome);
        if (!result) {
            shared->pause_flag->store(true);
            if (!kept) kept = std::move(result.error());
        }
    }
    if (kept) co_return fail(std::move(*kept));
    co_return Result<void>{};
}

}  // namespace launcher_core
