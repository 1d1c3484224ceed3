/*
 * Starts and cancels the account card's Google sign-in. The two are linked by one shared atomic
 * cancel flag: start keeps it on the card and hands it to the spawned task, and cancel raises it.
 */
#include "view/google_sign_in.hpp"

#include <atomic>
#include <memory>
#include <utility>

namespace launcher_ui {

using namespace launcher_core;

void start_google_sign_in(LauncherView& view) {
    AccountCard& card = view.account;
    if (card.register_mode && !card.terms_agreed) {
        set_account_notice(card, AccountError(AccountError::TermsRequired{}).user_message(), true);
        return;
    }
    // The client id is checked before the form is taken, so a refusal leaves the card's client and
    // store in place.
    std::optional<std::string> client_id = google_client_id_offered(card);
    if (!client_id) {
        set_account_notice(card, AccountError(AccountError::Closed{}).user_message(), true);
        return;
    }
    auto taken = take_form_for_request(card);
    if (!taken) return;  // a request is already running, or the card has no client
    // The card and the task share one flag. A new attempt replaces the card's reference, so cancel
    // reaches only the latest attempt.
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    card.google_wait = cancel;
    set_account_notice(card, "Đang chờ xác nhận Google trên trình duyệt...", false);
    view.spawn(view_task::GoogleSignIn{std::move(*client_id), std::move(taken->first), std::move(taken->second),
                                       std::move(cancel), view.sender()});
}

void cancel_google_sign_in(LauncherView& view) {
    AccountCard& card = view.account;
    if (!card.google_wait) return;
    // Repeated cancels just store true again and rewrite the notice.
    card.google_wait->store(true);
    set_account_notice(card, "Đang huỷ đăng nhập Google...", false);
}

}  // namespace launcher_ui
