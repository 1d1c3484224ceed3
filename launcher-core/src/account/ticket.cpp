#include "account/ticket.hpp"

#include "account/hex32.hpp"

#include <utility>

namespace launcher_core {

std::optional<LaunchTicket> LaunchTicket::from_answer(const Answer& reply, std::string account) {
    if (!reply.ticket_id || !reply.ticket_key) return std::nullopt;
    auto id = hex16_decode(reply.ticket_id->view());
    if (!id) return std::nullopt;
    auto key = hex32_decode(reply.ticket_key->view());
    if (!key) return std::nullopt;
    return LaunchTicket{std::move(account), std::move(*id), std::move(*key)};
}

}  // namespace launcher_core
