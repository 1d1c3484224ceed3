// The account card's three text fields and what their Submit (enter) and Next (tab) events do:
// mostly moving the keyboard focus along the form, in an order that depends on the form shown.
#pragma once

#include "text_field/field_host.hpp"

#include <memory>

namespace launcher_ui {

class LauncherView;

enum class AccountFieldKind { Account, Password, Confirm };

// What one field event asks of the card.
enum class AccountFieldEffect { FocusAccount, FocusPassword, FocusConfirm, SubmitSignIn, SubmitRegister };

AccountFieldEffect account_field_effect(AccountFieldKind field, TextFieldEvent event, bool register_mode);

// Creates the account, password and confirm fields on `host` into the view's card and subscribes
// the view to their events for as long as the card lives.
void create_account_fields(LauncherView& view, const std::shared_ptr<TextFieldHost>& host);

}  // namespace launcher_ui
