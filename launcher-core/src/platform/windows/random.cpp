#include "platform/back_end.hpp"

#include "platform/windows/win32.hpp"

#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>
#include <limits>

namespace launcher_core::platform {

std::error_code random_bytes_native(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const ULONG part = static_cast<ULONG>(std::min<std::size_t>(out.size(), std::numeric_limits<ULONG>::max()));
        const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data(), part, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) return win32::error(static_cast<DWORD>(::RtlNtStatusToDosError(status)));
        out = out.subspan(part);
    }
    return {};
}

}  // namespace launcher_core::platform
