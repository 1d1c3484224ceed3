// Plain threads for blocking work that one call splits up by itself, outside the runtime's pools
// (the runtime's `run_together` is for work done inside a task).
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace launcher_core {

// How many threads are worth running for `jobs` jobs: no more than `limit`, the hardware's
// count or the jobs, and at least one.
std::size_t useful_threads(std::size_t limit, std::size_t jobs);

// Starts up to `count` threads running `work`: as many as the system gives, possibly none. They
// are joined when the returned threads are dropped. Every runner of `work` must take its jobs from
// one shared list, so that a thread the system refused only leaves more jobs for the others.
std::vector<std::jthread> start_threads(std::size_t count, const std::function<void()>& work);

// Runs `work` on the calling thread and on up to `helpers` more threads (see `start_threads`),
// and returns once every run of it has ended.
void run_with_helpers(std::size_t helpers, const std::function<void()>& work);

}  // namespace launcher_core
