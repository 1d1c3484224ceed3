// The download figures the window shows while an update runs: the bytes of the last download
// report and the speed at which bytes arrive now, measured over the last few seconds of reports.
// The speed falls to nothing when no report comes, so a mirror that stopped answering shows as
// stopped even though no event says so: the event pump asks for the speed again at every tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace launcher_ui {

class DownloadSpeed {
public:
    using Clock = std::chrono::steady_clock;
    // How far back the speed looks: bytes that arrived longer ago than this no longer count.
    static constexpr Clock::duration kWindow = std::chrono::seconds(2);

    // A download report at `at`: `done` bytes so far (reports may come out of order; the most
    // seen counts) and the rate the pipeline measured since the download began, which stands
    // for the speed until a second report gives one of its own.
    void add(Clock::time_point at, std::uint64_t done, std::uint64_t reported_rate);

    // Bytes per second that arrived over the window before `now`; 0 once no report came for a
    // whole window.
    std::uint64_t bytes_per_sec(Clock::time_point now) const;

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t done = 0;
    };
    std::deque<Sample> samples_;  // oldest first; at most one older than the window
    std::uint64_t first_rate_ = 0;
};

// The bytes of the current update's download and their speed.
struct DownloadFigures {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    DownloadSpeed speed;
};

// "{done} / {total}", followed by " — {speed}/s" when `speed` is given (byte counts as
// `format_bytes` writes them).
std::string download_detail(const DownloadFigures& figures, const std::uint64_t* speed);

// done / total, at most 1; 1 when there is no total.
float download_fraction(const DownloadFigures& figures);

}  // namespace launcher_ui
