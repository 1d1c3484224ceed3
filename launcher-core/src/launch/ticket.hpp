// The byte form of a launch ticket on the game client's standard input: "ZKAF", version 1, the
// account name's length n in one byte, the name, the 16 id bytes and the 32 key bytes; 54 + n
// bytes in all, with no padding, checksum or terminator.
#pragma once

#include "account/ticket.hpp"
#include "secret.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <system_error>

namespace launcher_core {

inline constexpr std::string_view kLaunchTicketMagic = "ZKAF";
inline constexpr std::uint8_t kLaunchTicketVersion = 1;
inline constexpr std::size_t kLaunchTicketIdSize = 16;
inline constexpr std::size_t kLaunchTicketKeySize = 32;
inline constexpr std::size_t kLaunchTicketFixedSize = 6 + kLaunchTicketIdSize + kLaunchTicketKeySize;

// The ticket's bytes, in a buffer wiped when released. Refused (invalid argument) when the
// account name does not fit its length byte (empty or over 255 bytes) or the id or key has the
// wrong size: the client would misread every field after it.
std::expected<SecretBytes, std::error_code> encode_launch_ticket(const LaunchTicket& ticket);

}  // namespace launcher_core
