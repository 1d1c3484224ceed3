// Threads the core starts outside the standard library's control: detached, with a chosen stack
// size, for work that outlives whoever started it.
#pragma once

#include <cstddef>
#include <functional>
#include <system_error>

namespace launcher_core::platform {

// Runs `body` on a new detached thread whose stack is `stack_size` bytes (rounded up to what the
// system accepts). Nobody joins it; the thread ends when `body` returns. An error means no
// thread was started and `body` was dropped without running.
std::error_code start_detached_thread(std::size_t stack_size, std::function<void()> body);

}  // namespace launcher_core::platform
