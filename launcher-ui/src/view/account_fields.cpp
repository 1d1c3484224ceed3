/*
 * Creates the account form's three text fields and turns each field's events into focus moves or
 * submissions. A subscription handler maps the field's kind, the event and the card's current
 * register mode to an effect through account_field_effect, and apply_effect carries it out on the
 * view. create_account_fields must run before any event is handled, since apply_effect
 * dereferences the field pointers it sets.
 */
#include "view/account_fields.hpp"

#include "text_field/text_field.hpp"
#include "view/account_operations.hpp"
#include "view/launcher_view.hpp"

namespace launcher_ui {

AccountFieldEffect account_field_effect(AccountFieldKind field, TextFieldEvent event, bool register_mode) {
    // Only Submit can start a request; any other event just moves the focus.
    const bool submit = event == TextFieldEvent::Submit;
    switch (field) {
        // The account field passes the focus to the password field whatever the event, so Enter
        // there never submits.
        case AccountFieldKind::Account: return AccountFieldEffect::FocusPassword;
        case AccountFieldKind::Password:
            // In register mode the password field always hands on to the confirm field, even on
            // Submit.
            if (register_mode) return AccountFieldEffect::FocusConfirm;
            return submit ? AccountFieldEffect::SubmitSignIn : AccountFieldEffect::FocusAccount;
        case AccountFieldKind::Confirm:
            return submit ? AccountFieldEffect::SubmitRegister : AccountFieldEffect::FocusAccount;
    }
    // Reached only for a value outside the enum's named kinds.
    return AccountFieldEffect::FocusAccount;
}

namespace {

void apply_effect(LauncherView& view, AccountFieldEffect effect) {
    AccountCard& card = view.account;
    switch (effect) {
        case AccountFieldEffect::FocusAccount: card.account_field->host().focus(card.account_field); break;
        case AccountFieldEffect::FocusPassword: card.password_field->host().focus(card.password_field); break;
        case AccountFieldEffect::FocusConfirm: card.confirm_field->host().focus(card.confirm_field); break;
        case AccountFieldEffect::SubmitSignIn:
            submit_sign_in(view);
            // The view is notified after submitting so it shows the card's changed state.
            notify(view);
            break;
        case AccountFieldEffect::SubmitRegister:
            submit_register(view);
            notify(view);
            break;
    }
}

}  // namespace

void create_account_fields(LauncherView& view, const std::shared_ptr<TextFieldHost>& host) {
    AccountCard& card = view.account;
    card.account_field = TextField::create(host, false, "Tài khoản", 50);
    card.password_field = TextField::create(host, true, "Mật khẩu", 128);
    card.confirm_field = TextField::create(host, true, "Nhập lại mật khẩu", 128);
    // The tokens live in the card, so no handler runs once the view is gone.
    LauncherView* target = &view;
    // Captures card and host by reference for these three calls only; each handler keeps just the
    // raw view pointer and its kind.
    auto subscribe = [&](const std::shared_ptr<TextField>& field, AccountFieldKind kind) {
        card.field_subscriptions.push_back(host->subscribe(field, [target, kind](TextFieldEvent event) {
            // register_mode is read when the event arrives, not at subscription, so switching
            // modes takes effect at once.
            apply_effect(*target, account_field_effect(kind, event, target->account.register_mode));
        }));
    };
    subscribe(card.account_field, AccountFieldKind::Account);
    subscribe(card.password_field, AccountFieldKind::Password);
    subscribe(card.confirm_field, AccountFieldKind::Confirm);
}

}  // namespace launcher_ui
