/*
 * Decodes a reply body into an Answer, and turns a refused reply's status and result into the
 * AccountError the caller reports. The second step reads only the decoded record.
 */
#include "account/answer.hpp"

namespace launcher_core {

std::expected<Answer, AccountError> Answer::from_body(std::string_view body) {
    auto answer = json::from_json<Answer>(body);
    // Every decode failure becomes BadAnswer, so the JSON layer's own reason is not passed on.
    if (!answer) return std::unexpected(AccountError(AccountError::BadAnswer{}));
    return std::move(*answer);
}

AccountError account_error_from_response(std::uint16_t status, const Answer& reply) {
    // What the player is told to wait when the site gives no figure.
    constexpr std::uint32_t kDefaultWaitSecs = 60;
    // An absent result reads as an empty view, which matches no reason. For example, status 400
    // with no result falls through the switch to BadAnswer.
    const std::string_view result = reply.result ? std::string_view(*reply.result) : std::string_view();
    switch (status) {
        case 400:
            if (result == "bad_account") return AccountError::BadAccount{};
            if (result == "bad_password") return AccountError::BadPassword{};
            if (result == "terms_required") return AccountError::TermsRequired{};
            break;
        case 401: return AccountError::AuthFailed{};
        case 403:
            if (result == "blocked") return AccountError::Blocked{};
            if (result == "closed") return AccountError::Closed{};
            break;
        case 409:
            if (result == "account_taken") return AccountError::AccountTaken{};
            break;
        // A 429 without wait_secs still tells the player to wait 60 seconds.
        case 429: return AccountError::Wait{reply.wait_secs.value_or(kDefaultWaitSecs)};
        case 503: return AccountError::Busy{};
        default: break;
    }
    return AccountError::BadAnswer{};
}

}  // namespace launcher_core
