// Waiting in a test for something another thread or process does: a bound far past what the event
// takes on a loaded machine under Wine, so that only a fault runs it out, and a hung test fails
// with a message instead of holding up the whole run.
#pragma once

#include <chrono>
#include <thread>

namespace launcher_test {

// How long a test waits for an event that normally takes milliseconds.
inline constexpr std::chrono::seconds kEventLimit{60};

// Looks at `condition` every few milliseconds until it holds or `limit` has passed; whether it
// held.
template <class Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds limit = kEventLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return static_cast<bool>(condition());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace launcher_test
