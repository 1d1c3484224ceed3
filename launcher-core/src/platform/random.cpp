// What the random source does the same way on every system: the test seam in front of it.
#include "platform/random.hpp"

#include "platform/back_end.hpp"
#include "platform/test_hooks.hpp"

#include <mutex>
#include <utility>

namespace launcher_core::platform {
namespace {

std::mutex g_failure_mutex;
std::error_code g_failure;

std::error_code injected_failure() {
    std::lock_guard lock(g_failure_mutex);
    return g_failure;
}

}  // namespace

std::error_code random_bytes(std::span<std::uint8_t> out) {
    if (auto failure = injected_failure()) return failure;
    return random_bytes_native(out);
}

ScopedRandomFailure::ScopedRandomFailure(std::error_code error) {
    std::lock_guard lock(g_failure_mutex);
    previous_ = std::exchange(g_failure, error);
}

ScopedRandomFailure::~ScopedRandomFailure() {
    std::lock_guard lock(g_failure_mutex);
    g_failure = previous_;
}

}  // namespace launcher_core::platform
