// Hex text of the account secrets: the device id, the device token and the ticket's id and key
// travel as hex in requests, replies and the account file.
#pragma once

#include "secret.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace launcher_core {

// 32 bytes as 64 lower-case hex characters (digits, then "abcdef"). Cannot fail.
SecretString hex32_encode(std::span<const std::uint8_t, 32> bytes);

// Exactly 64 hex characters of either case as 32 bytes; none for any other length or character.
// Nothing partial is returned, and the bytes decoded before a failure are wiped.
std::optional<SecretBytes> hex32_decode(std::string_view text);

// The same for a ticket id: exactly 32 hex characters as 16 bytes.
std::optional<SecretBytes> hex16_decode(std::string_view text);

}  // namespace launcher_core
