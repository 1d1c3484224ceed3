#include "platform/random.hpp"

#include <cerrno>
#include <mutex>
#include <utility>

#include <sys/random.h>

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
    // Large requests may be served in parts, and a signal may cut one short.
    while (!out.empty()) {
        const ssize_t got = ::getrandom(out.data(), out.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return {errno, std::system_category()};
        }
        out = out.subspan(static_cast<std::size_t>(got));
    }
    return {};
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
