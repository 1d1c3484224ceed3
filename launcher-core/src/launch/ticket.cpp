#include "launch/ticket.hpp"

#include <algorithm>

namespace launcher_core {

std::expected<SecretBytes, std::error_code> encode_launch_ticket(const LaunchTicket& ticket) {
    const std::size_t name_size = ticket.account.size();
    if (name_size == 0 || name_size > 255 || ticket.ticket_id.size() != kLaunchTicketIdSize ||
        ticket.ticket_key.size() != kLaunchTicketKeySize) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }

    // Sized once up front, so no partly written copy is ever left behind by a reallocation.
    SecretBytes bytes(kLaunchTicketFixedSize + name_size);
    std::uint8_t* out = bytes.data();
    out = std::ranges::copy(kLaunchTicketMagic, out).out;
    *out++ = kLaunchTicketVersion;
    *out++ = static_cast<std::uint8_t>(name_size);
    out = std::ranges::copy(ticket.account, out).out;
    out = std::ranges::copy(ticket.ticket_id, out).out;
    std::ranges::copy(ticket.ticket_key, out);
    return bytes;
}

}  // namespace launcher_core
