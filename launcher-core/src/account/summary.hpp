// What the view may know of a session, and how it names the signed-in player.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher_core {

// A session without its device token.
struct SessionSummary {
    std::string account;
    std::optional<std::string> display_name;
    std::int64_t expires_at = 0;

    bool operator==(const SessionSummary&) const = default;
};

// True for the names the website gives accounts made through Google: 16 bytes, "gg" followed
// by 14 of 'a'-'z' and '0'-'9'.
bool is_google_account_name(std::string_view account);

// The name to show for the signed-in player: the display name when there is a non-empty one,
// else "Tài khoản Google" for a Google-made account name, else the account name.
std::string account_display_label(const SessionSummary& summary);

}  // namespace launcher_core
