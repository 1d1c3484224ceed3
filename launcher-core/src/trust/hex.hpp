// Hex text in signed metadata: the decoder used for public keys and signatures (either case), and
// the strict form required of key ids, public keys and digests (lowercase, exact length).
#pragma once

#include "error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core {

// Decodes hex text of even length whose digits may be in either case. On failure, the reason:
// "Odd number of digits", or "Invalid character {c} at position {i}" for the first byte that is
// not a hex digit ({c} quoted like 'g', with escapes for control and non-ASCII bytes; {i} its
// byte index from 0).
std::expected<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text);

// Passes when `value` is exactly `length` bytes, each one of 0-9 and a-f. Otherwise
// `CoreError::InvalidManifest` "invalid hex in {label}: expected {length} lowercase hex characters".
Result<void> require_lower_hex(std::string_view value, std::size_t length, std::string_view label);

}  // namespace launcher_core
