// A progress sink that records every report, safe to call from any thread.
#pragma once

#include "update_progress.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace launcher_test {

class ProgressLog {
public:
    // A sink that appends to this log; the log must outlive every call of it.
    launcher_core::ProgressSink sink() {
        return [this](const launcher_core::UpdateProgress& report) {
            std::lock_guard lock(mutex_);
            reports_.push_back(report);
        };
    }

    std::vector<launcher_core::UpdateProgress> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<launcher_core::UpdateProgress> reports_;
};

// Whether any of `reports` is of `phase`.
inline bool saw_phase(const std::vector<launcher_core::UpdateProgress>& reports, launcher_core::UpdatePhase phase) {
    return std::ranges::any_of(reports, [&](const launcher_core::UpdateProgress& report) { return report.phase == phase; });
}

}  // namespace launcher_test
