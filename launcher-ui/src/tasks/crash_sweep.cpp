/*
 * Runs the core's start-up crash-report sweep and logs its counts under the view's log target.
 */
#include "tasks/crash_sweep.hpp"

#include "log.hpp"

#include <utility>

namespace launcher_ui {

using namespace launcher_core;

namespace {

constexpr LogTarget kViewLog("launcher_ui::view");

}  // namespace

asio::awaitable<void> crash_sweep_task(std::filesystem::path root, CrashUploadSettings settings) {
    const CrashSweepSummary summary = co_await sweep_crash_reports(std::move(root), std::move(settings));
    // A sweep that attempted and deferred nothing stays silent, so a start with no reports adds no
    // log line.
    if (summary.attempted != 0 || summary.deferred != 0) {
        kViewLog.info("crash report startup sweep:", {log_field("uploaded", summary.uploaded),
                                                       log_field("deferred", summary.deferred),
                                                       log_field("abandoned", summary.abandoned)});
    }
}

}  // namespace launcher_ui
