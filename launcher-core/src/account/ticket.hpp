// The one-time game ticket, as the ticket reply carries it.
#pragma once

#include "account/answer.hpp"
#include "secret.hpp"

#include <optional>
#include <string>

namespace launcher_core {

struct LaunchTicket {
    std::string account;     // the account the ticket was fetched for
    SecretBytes ticket_id;   // 16 bytes
    SecretBytes ticket_key;  // 32 bytes

    bool operator==(const LaunchTicket&) const = default;

    // The ticket a reply carries: "ticket_id" as 32 hex characters and "ticket_key" as 64, of
    // either case; the ticket names `account`. None when either is missing or unfit; the caller
    // then reports `AccountError::BadAnswer`.
    static std::optional<LaunchTicket> from_answer(const Answer& reply, std::string account);
};

}  // namespace launcher_core
