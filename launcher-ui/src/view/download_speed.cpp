#include "view/download_speed.hpp"

#include "view/format_bytes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace launcher_ui {

void DownloadSpeed::add(Clock::time_point at, std::uint64_t done, std::uint64_t reported_rate) {
    if (samples_.empty()) first_rate_ = reported_rate;
    if (!samples_.empty()) {
        done = std::max(done, samples_.back().done);
        at = std::max(at, samples_.back().at);
    }
    samples_.push_back({at, done});
    // One sample older than the window stays: it is where the window's bytes are counted from.
    while (samples_.size() > 2 && samples_[1].at <= at - kWindow) samples_.pop_front();
}

std::uint64_t DownloadSpeed::bytes_per_sec(Clock::time_point now) const {
    if (samples_.empty()) return 0;
    const Sample& latest = samples_.back();
    if (now - latest.at >= kWindow) return 0;
    if (samples_.size() == 1) return first_rate_;
    // From the newest sample that lies before the window (or the oldest there is) to now.
    const Sample* from = &samples_.front();
    for (const Sample& sample : samples_) {
        if (sample.at > now - kWindow) break;
        from = &sample;
    }
    // A window never shorter than a twentieth of a second: two reports close together must not
    // make an absurd speed.
    const double seconds = std::max(0.05, std::chrono::duration<double>(now - from->at).count());
    const double rate = static_cast<double>(latest.done - from->done) / seconds;
    constexpr double kLimit = 18446744073709551616.0;  // 2^64
    return rate >= kLimit ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(rate);
}

std::string download_detail(const DownloadFigures& figures, const std::uint64_t* speed) {
    if (speed == nullptr) return fmt::format("{} / {}", format_bytes(figures.done), format_bytes(figures.total));
    return fmt::format("{} / {} — {}/s", format_bytes(figures.done), format_bytes(figures.total), format_bytes(*speed));
}

float download_fraction(const DownloadFigures& figures) {
    if (figures.total == 0) return 1.0f;
    return static_cast<float>(
        std::min(1.0, static_cast<double>(figures.done) / static_cast<double>(figures.total)));
}

}  // namespace launcher_ui
