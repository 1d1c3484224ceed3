#include "download/progress.hpp"

#include "saturating.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace launcher_core {

std::uint64_t bytes_per_second(std::uint64_t bytes, double elapsed_secs) {
    // NaN compares false everywhere: it is replaced by the floor like any short time.
    const double seconds = elapsed_secs >= kMinRateSeconds ? elapsed_secs : kMinRateSeconds;
    const double rate = static_cast<double>(bytes) / seconds;
    if (!(rate > 0.0)) return 0;
    // 2^64 is exactly representable; anything from there on does not fit.
    constexpr double kLimit = 18446744073709551616.0;
    if (rate >= kLimit) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rate);
}

DownloadMeter::DownloadMeter(ProgressSink sink, std::uint64_t done_before, std::uint64_t chunk_bytes,
                             std::uint64_t chunk_count, Clock::time_point started)
    : sink_(std::move(sink)),
      total_(saturating_add(done_before, chunk_bytes)),
      chunk_count_(chunk_count),
      done_(done_before),
      last_report_(started) {
    samples_.push_back({started, 0});
}

void DownloadMeter::arrived(std::uint64_t bytes, std::uint64_t newly_done, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    received_ = saturating_add(received_, bytes);
    done_ = saturating_add(done_, newly_done);
    if (now - last_report_ >= kReportInterval) report_locked(now);
}

void DownloadMeter::credit(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    done_ = saturating_add(done_, bytes);
}

void DownloadMeter::chunk_finished(std::uint64_t newly_done, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    done_ = saturating_add(done_, newly_done);
    ++chunks_done_;
    report_locked(now);
}

std::uint64_t DownloadMeter::rate_locked(Clock::time_point now) {
    // A clock read before another task's report can be a little older than it.
    now = std::max(now, samples_.back().at);
    // Thousands of small chunks a second need no sample each: one per half interval is enough.
    if (now - samples_.back().at >= kReportInterval / 2) samples_.push_back({now, received_});
    // One sample at or before the window's start stays: the window's bytes are counted from it.
    while (samples_.size() > 2 && samples_[1].at <= now - kRateWindow) samples_.pop_front();
    const Sample& from = samples_.front();
    return bytes_per_second(received_ - from.received, std::chrono::duration<double>(now - from.at).count());
}

void DownloadMeter::report_locked(Clock::time_point now) {
    last_report_ = now;
    const std::uint64_t rate = rate_locked(now);
    // Sent under the lock: reports leave in the order they were formed.
    report_progress(sink_, UpdateProgress::downloading(std::min(done_, total_), total_, chunks_done_, chunk_count_, rate));
}

}  // namespace launcher_core
