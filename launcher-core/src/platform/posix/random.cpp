#include "platform/back_end.hpp"

#include <cerrno>

#include <sys/random.h>

namespace launcher_core::platform {

std::error_code random_bytes_native(std::span<std::uint8_t> out) {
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

}  // namespace launcher_core::platform
