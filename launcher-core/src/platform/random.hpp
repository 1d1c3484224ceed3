// The operating system's cryptographic random source.
#pragma once

#include <cstdint>
#include <span>
#include <system_error>

namespace launcher_core::platform {

// Fills `out` with random bytes, or returns the error that stopped the source. After an error
// the bytes are undefined and must not be used.
[[nodiscard]] std::error_code random_bytes(std::span<std::uint8_t> out);

}  // namespace launcher_core::platform
