// Running code that must never wait on what a test planted (a FIFO, a stalled peer) so that,
// should it wait all the same, the test fails with a message instead of holding up the run.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace launcher_test {

// Runs `body` on a thread of its own and waits up to `bound` for it to end. When it is still
// running then, `release` (which ends the wait the body should never have begun, e.g. by
// `release_fifo_readers`) is called every few milliseconds until it has ended. True when the body
// ended within the bound.
template <class Body, class Release>
bool ends_within(std::chrono::milliseconds bound, Body&& body, Release&& release) {
    std::atomic<bool> ended{false};
    std::jthread runner([&] {
        body();
        ended.store(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!ended.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool in_time = ended.load();
    while (!ended.load()) {
        release();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return in_time;
}

}  // namespace launcher_test
