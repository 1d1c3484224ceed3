// The signed-in session, as a successful sign-in, registration or ticket reply makes it.
#pragma once

#include "account/answer.hpp"
#include "secret.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace launcher_core {

struct AccountSession {
    // The longest account name a session accepts from the site, in bytes.
    static constexpr std::size_t kMaxAccountBytes = 50;

    std::string account;                      // 1 to 50 bytes when made from a reply
    std::optional<std::string> display_name;  // never empty when made from a reply
    SecretBytes device_token;                 // 32 bytes
    std::int64_t expires_at = 0;              // as the site sent it

    bool operator==(const AccountSession&) const = default;

    // The session a reply carries: "account" of 1 to 50 bytes (bytes, unchecked otherwise),
    // "device_token" as 64 hex characters of either case, and "expires_at"; `display_name` is
    // kept when present and not empty. None when any of the three is missing or unfit; the
    // caller then reports `AccountError::BadAnswer`.
    static std::optional<AccountSession> from_answer(const Answer& reply, std::optional<std::string> display_name);
};

}  // namespace launcher_core
