// The download figures the window shows while an update runs: the bytes of the last download
// report and the speed at which bytes arrive now. The pipeline measures that speed over the last
// seconds of received bytes and reports a few times a second while bytes arrive, also in the
// middle of a chunk; when no report comes for `kStall` the speed shown falls to nothing, so a
// mirror that stopped answering shows as stopped even though no event says so: the event pump
// asks for the speed again at every tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace launcher_ui {

class DownloadSpeed {
public:
    using Clock = std::chrono::steady_clock;
    // How long a reported speed stands without a newer report.
    static constexpr Clock::duration kStall = std::chrono::seconds(3);

    // A download report at `at` with the rate the pipeline measured.
    void add(Clock::time_point at, std::uint64_t reported_rate);

    // The last reported rate; 0 before any report and once none came for `kStall`.
    std::uint64_t bytes_per_sec(Clock::time_point now) const;

private:
    std::optional<Clock::time_point> last_;
    std::uint64_t rate_ = 0;
};

// The bytes of the current update's download and their speed. `live` is false for the figures an earlier, stopped run left: a resumed download goes on
// from them, so they stay shown, without a speed, until the resumed run reports its own.
struct DownloadFigures {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    DownloadSpeed speed;
    bool live = true;
};

// "{done} / {total}", followed by " — {speed}/s" when `speed` is given (byte counts as
// `format_bytes` writes them).
std::string download_detail(const DownloadFigures& figures, const std::uint64_t* speed);

// done / total, at most 1; 1 when there is no total.
float download_fraction(const DownloadFigures& figures);

}  // namespace launcher_ui
