/*
 * Holds the last reported rate with its report time, and turns the download figures into the
 * detail text and the bar fraction.
 */
#include "view/download_speed.hpp"

#include "view/format_bytes.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace launcher_ui {

void DownloadSpeed::add(Clock::time_point at, std::uint64_t reported_rate) {
    // `max` keeps the report time from moving back when a report stamped earlier arrives; the rate
    // is replaced either way.
    last_ = last_ ? std::max(*last_, at) : at;
    rate_ = reported_rate;
}

std::uint64_t DownloadSpeed::bytes_per_sec(Clock::time_point now) const {
    // The stall test is inclusive: a report at t reads as 0 from t + 3 s onward.
    if (!last_ || now - *last_ >= kStall) return 0;
    return rate_;
}

std::string download_detail(const DownloadFigures& figures, const std::uint64_t* speed) {
    if (speed == nullptr) return fmt::format("{} / {}", format_bytes(figures.done), format_bytes(figures.total));
    return fmt::format("{} / {} — {}/s", format_bytes(figures.done), format_bytes(figures.total), format_bytes(*speed));
}

float download_fraction(const DownloadFigures& figures) {
    // A zero total gives a full bar and avoids dividing by zero.
    if (figures.total == 0) return 1.0f;
    // Divides in double precision, then clamps, so `done` above `total` still gives 1.
    return static_cast<float>(
        std::min(1.0, static_cast<double>(figures.done) / static_cast<double>(figures.total)));
}

}  // namespace launcher_ui
