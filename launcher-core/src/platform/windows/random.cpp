#include "platform/random.hpp"

#include "platform/windows/win32.hpp"

#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>
#include <limits>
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
    while (!out.empty()) {
        const ULONG part = static_cast<ULONG>(std::min<std::size_t>(out.size(), std::numeric_limits<ULONG>::max()));
        const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data(), part, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) return win32::error(static_cast<DWORD>(::RtlNtStatusToDosError(status)));
        out = out.subspan(part);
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
