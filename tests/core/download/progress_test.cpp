// Progress reports: the numbers each phase carries, the download rate rule and the absent sink.
#include "download/progress.hpp"

#include "support/progress_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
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

// A meter fed by hand with its own clock.
struct MeterRun {
    launcher_test::ProgressLog log;
    DownloadMeter::Clock::time_point start = DownloadMeter::Clock::time_point{} + std::chrono::hours(1);
    DownloadMeter meter;
    explicit MeterRun(std::uint64_t done_before, std::uint64_t chunk_bytes = 10'000'000, std::uint64_t chunks = 10)
        : meter(log.sink(), done_before, chunk_bytes, chunks, start) {}
    DownloadMeter::Clock::time_point at(int ms) const { return start + std::chrono::milliseconds(ms); }
};

TEST(DownloadMeter, ReportsArrivingBytesAFewTimesASecondAndEveryFinishedChunk) {
    MeterRun run(4000);
    run.meter.credit(1000);  // a partial file found at the start
    run.meter.arrived(500, 500, run.at(100));
    EXPECT_TRUE(run.log.reports().empty());  // too soon after the start
    run.meter.arrived(500, 500, run.at(250));
    run.meter.arrived(500, 0, run.at(300));  // a retry below its mark: speed only
    run.meter.chunk_finished(2000, run.at(310));
    const auto reports = run.log.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], UpdateProgress::downloading(6000, 10'004'000, 0, 10, 4000));  // 1000 B in 0.25 s
    EXPECT_EQ(reports[1], UpdateProgress::downloading(8000, 10'004'000, 1, 10, 4838));  // 1500 B in 0.31 s
}

TEST(DownloadMeter, TheSpeedIsWhatArrivedOverTheLastSecondsNotSinceTheStart) {
    MeterRun run(0);
    // 1 MB/s for five seconds, then 250 KB/s: three seconds later the speed is the new rate.
    int ms = 0;
    for (; ms < 5000; ms += 100) run.meter.arrived(100'000, 100'000, run.at(ms + 100));
    EXPECT_EQ(run.log.reports().back().bytes_per_sec, 1'000'000u);
    for (; ms < 8200; ms += 100) run.meter.arrived(25'000, 25'000, run.at(ms + 100));
    const auto last = run.log.reports().back();
    EXPECT_NEAR(static_cast<double>(last.bytes_per_sec), 250'000.0, 250'000.0 * 0.1);
    EXPECT_LE(last.done, last.total);
}

TEST(ProgressSink, AnEmptySinkIsNoSink) {
    report_progress(ProgressSink{}, UpdateProgress::checking());  // nothing happens, nothing fails

    launcher_test::ProgressLog log;
    report_progress(log.sink(), UpdateProgress::checking());
    EXPECT_EQ(log.reports(), std::vector<UpdateProgress>{UpdateProgress::checking()});
}

}  // namespace
}  // namespace launcher_core
