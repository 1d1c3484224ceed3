// The download phase's progress report: the measured rate and the report a chunk task sends.
#pragma once

#include "update_progress.hpp"

#include <cstdint>

namespace launcher_core {

// Shortest time the download rate is measured over: a chunk that completes right after the
// start must not show an absurd speed.
inline constexpr double kMinRateSeconds = 0.05;

// Bytes per second for `bytes` in `elapsed_secs` seconds, the time taken as at least
// `kMinRateSeconds`; cut toward zero to an integer (NaN or negative gives 0, beyond the 64-bit
// range gives the largest value).
std::uint64_t bytes_per_second(std::uint64_t bytes, double elapsed_secs);

// The download report of a chunk task that just finished: `bytes_done` read once from the shared
// counter (shown capped at `total_bytes`), the chunk counters, and the rate since the download
// started.
UpdateProgress download_progress(std::uint64_t bytes_done, std::uint64_t total_bytes, std::uint64_t chunks_done,
                                 std::uint64_t chunk_count, double elapsed_secs);

}  // namespace launcher_core
