#include "account/summary.hpp"

#include "byte_class.hpp"

namespace launcher_core {

bool is_google_account_name(std::string_view account) {
    constexpr std::size_t kLength = 16;
    return account.size() == kLength && account.starts_with("gg") && every_byte(account.substr(2), is_lower_alnum);
}

std::string account_display_label(const SessionSummary& summary) {
    if (summary.display_name && !summary.display_name->empty()) return *summary.display_name;
    if (is_google_account_name(summary.account)) return "Tài khoản Google";
    return summary.account;
}

}  // namespace launcher_core
