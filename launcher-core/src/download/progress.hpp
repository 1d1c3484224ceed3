// The download phase's progress: the measured rate and the figures the chunk tasks of one
// download share and report.
#pragma once

#include "update_progress.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace launcher_core {

// Shortest time the download rate is measured over: a chunk that completes right after the
// start must not show an absurd speed.
inline constexpr double kMinRateSeconds = 0.05;

// Bytes per second for `bytes` in `elapsed_secs` seconds, the time taken as at least
// `kMinRateSeconds`; cut toward zero to an integer (NaN or negative gives 0, beyond the 64-bit
// range gives the largest value).
std::uint64_t bytes_per_second(std::uint64_t bytes, double elapsed_secs);

// The figures of one download, shared by its chunk tasks (safe to call from any thread), and
// the reports they send.
//
// Done bytes are what the player keeps: the bytes already in the store when the download began
// (`done_before`), each finished chunk, and for a chunk in flight the most bytes its partial file
// has held (a partial file found at the start counts from the start). A retry that starts a
// chunk over adds nothing until it passes that mark, and a finished chunk adds only what was
// not counted yet, so done bytes never go back and never count a byte twice. The total is
// `done_before` plus the bytes of every chunk of the download.
//
// The rate counts every byte received in this download, those of failed attempts included,
// over the last `kRateWindow`: it is the speed of the line, not of the bar.
//
// A finished chunk is always reported; bytes that arrive are reported at most once every
// `kReportInterval` over all tasks, so the bar moves between chunks without flooding the sink.
// Reports reach the sink in the order they were formed, so their done values never go back.
class DownloadMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kReportInterval = std::chrono::milliseconds(200);
    static constexpr Clock::duration kRateWindow = std::chrono::seconds(3);

    DownloadMeter(ProgressSink sink, std::uint64_t done_before, std::uint64_t chunk_bytes, std::uint64_t chunk_count,
                  Clock::time_point started);

    // `bytes` arrived at `now`, of which `newly_done` (at most `bytes`, or more for a partial
    // file's bytes credited before it) now count as done. Reports when the last report is at
    // least `kReportInterval` old.
    void arrived(std::uint64_t bytes, std::uint64_t newly_done, Clock::time_point now);

    // Bytes that count as done without arriving now: the partial files found at the start.
    void credit(std::uint64_t bytes);

    // A chunk is in the store; `newly_done` of its bytes were not counted yet. Always reports.
    void chunk_finished(std::uint64_t newly_done, Clock::time_point now);

    std::uint64_t total() const { return total_; }

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t received = 0;
    };

    void report_locked(Clock::time_point now);
    std::uint64_t rate_locked(Clock::time_point now);

    ProgressSink sink_;
    const std::uint64_t total_;
    const std::uint64_t chunk_count_;
    std::mutex mutex_;
    std::uint64_t done_ = 0;
    std::uint64_t chunks_done_ = 0;
    std::uint64_t received_ = 0;
    Clock::time_point last_report_;
    std::deque<Sample> samples_;  // oldest first; at most one older than the window
};

}  // namespace launcher_core
