// Progress reports: the numbers each phase carries, the download rate rule and the absent sink.
#include "download/progress.hpp"

#include "support/progress_log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace launcher_core {
namespace {

TEST(UpdateProgress, PhasesCarryTheirOwnNumbersOnly) {
    EXPECT_EQ(UpdateProgress::checking(), UpdateProgress{});
    const auto files = UpdateProgress::counted(UpdatePhase::VerifyingFiles, 3, 7);
    EXPECT_EQ(files, (UpdateProgress{UpdatePhase::VerifyingFiles, 3, 7, 0, 0, 0}));
    EXPECT_EQ(update_phase_name(UpdatePhase::VerifyingDownload), "VerifyingDownload");
}

TEST(BytesPerSecond, MeasuresOverAtLeastFiftyMilliseconds) {
    struct Case {
        std::uint64_t bytes;
        double seconds;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {1000, 0.0, 20000},         // the first chunk right at the start: bytes / 0.05
        {1000, 0.01, 20000},        // still under the floor
        {1000, -1.0, 20000},        // a clock that went backwards counts as the floor
        {1000, 2.0, 500},
        {999, 2.0, 499},            // cut toward zero
        {0, 1.0, 0},
        {1000, std::nan(""), 20000},
        {std::numeric_limits<std::uint64_t>::max(), 0.05, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytes_per_second(c.bytes, c.seconds), c.expected) << c.bytes << " B in " << c.seconds << " s";
    }
}

TEST(DownloadProgress, CapsDoneAtTheTotalButRatesEveryByte) {
    // Bytes of failed attempts count in bytes_done, so it can pass the total.
    const auto report = download_progress(1500, 1000, 2, 3, 1.0);
    EXPECT_EQ(report, UpdateProgress::downloading(1000, 1000, 2, 3, 1500));
}

TEST(ProgressSink, AnEmptySinkIsNoSink) {
    report_progress(ProgressSink{}, UpdateProgress::checking());  // nothing happens, nothing fails

    launcher_test::ProgressLog log;
    report_progress(log.sink(), UpdateProgress::checking());
    EXPECT_EQ(log.reports(), std::vector<UpdateProgress>{UpdateProgress::checking()});
}

}  // namespace
}  // namespace launcher_core
