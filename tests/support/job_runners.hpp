#pragma once

// Ways to run side-by-side jobs in tests of work that is split into parts: in order, backwards
// (a verdict that depends on which job ends first shows) and each on its own thread.

#include <functional>
#include <span>
#include <thread>
#include <vector>

namespace launcher_test {

inline void run_jobs_in_order(std::span<const std::function<void()>> jobs) {
    for (const auto& job : jobs) job();
}

inline void run_jobs_backwards(std::span<const std::function<void()>> jobs) {
    for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) (*job)();
}

inline void run_jobs_on_threads(std::span<const std::function<void()>> jobs) {
    std::vector<std::thread> threads;
    for (const auto& job : jobs) threads.emplace_back(job);
    for (auto& thread : threads) thread.join();
}

}  // namespace launcher_test
