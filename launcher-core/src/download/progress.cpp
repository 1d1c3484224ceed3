#include "download/progress.hpp"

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

UpdateProgress download_progress(std::uint64_t bytes_done, std::uint64_t total_bytes, std::uint64_t chunks_done,
                                 std::uint64_t chunk_count, double elapsed_secs) {
    return UpdateProgress::downloading(std::min(bytes_done, total_bytes), total_bytes, chunks_done, chunk_count,
                                       bytes_per_second(bytes_done, elapsed_secs));
}

}  // namespace launcher_core
