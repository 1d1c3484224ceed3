/*
 * Sizes and starts helper threads for work whose runners all pull jobs from one shared list; a
 * runner the system refuses to start only leaves more jobs for the others, and the helpers are
 * joined when their jthread handles go out of scope.
 */
#include "runtime/threads.hpp"

#include <algorithm>
#include <system_error>

namespace launcher_core {

std::size_t useful_threads(std::size_t limit, std::size_t jobs) {
    // hardware_concurrency may report 0, so the floor of one keeps the result at least one.
    const std::size_t hardware = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min({limit, hardware, jobs}));
}

std::vector<std::jthread> start_threads(std::size_t count, const std::function<void()>& work) {
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the jobs are shared: the threads that did start take them
        }
    }
    return threads;
}

void run_with_helpers(std::size_t helpers, const std::function<void()>& work) {
    // Held until return, so the helpers are joined only after the calling thread's own run ends.
    const auto threads = start_threads(helpers, work);
    work();
}

}  // namespace launcher_core
