// The account card's three fields in the view: how they are made, and how enter and tab move
// the keyboard focus along the sign-in and register forms.
#include "view/account_fields.hpp"

#include "text_field/key_bindings.hpp"
#include "text_field_fixture.hpp"
#include "view_fixture.hpp"

#include <gtest/gtest.h>

namespace launcher_view_test {
namespace {

using launcher_ui::AccountFieldEffect;
using launcher_ui::AccountFieldKind;
using launcher_ui::TextFieldEvent;

// The account field always moves to the password field. In sign-in mode the password field submits
// on enter and wraps to the account field on tab, and in register mode both keys go to the confirm
// field. The confirm field submits the registration on enter in either mode and goes to the
// account field on tab.
TEST(AccountFieldEffects, PerFieldEventAndForm) {
    using F = AccountFieldKind;
    using X = AccountFieldEffect;
    struct Row {
        F field;
        TextFieldEvent event;
        bool register_mode;
        X effect;
    };
    const TextFieldEvent submit = TextFieldEvent::Submit;
    const TextFieldEvent next = TextFieldEvent::Next;
    for (const Row row : {
             Row{F::Account, submit, false, X::FocusPassword}, Row{F::Account, next, false, X::FocusPassword},
             Row{F::Account, submit, true, X::FocusPassword}, Row{F::Account, next, true, X::FocusPassword},
             Row{F::Password, submit, false, X::SubmitSignIn}, Row{F::Password, next, false, X::FocusAccount},
             Row{F::Password, submit, true, X::FocusConfirm}, Row{F::Password, next, true, X::FocusConfirm},
             Row{F::Confirm, submit, false, X::SubmitRegister}, Row{F::Confirm, next, false, X::FocusAccount},
             Row{F::Confirm, submit, true, X::SubmitRegister}, Row{F::Confirm, next, true, X::FocusAccount},
         }) {
        // The enums are streamed as ints so that a failing row shows which field, event and mode
        // it was.
        EXPECT_EQ(account_field_effect(row.field, row.event, row.register_mode), row.effect)
            << static_cast<int>(row.field) << " " << static_cast<int>(row.event) << " " << row.register_mode;
    }
}

class AccountFields : public ViewFixture {
public:
    std::shared_ptr<TextFieldHost> host = std::make_shared<TextFieldHost>();
    Keymap keymap;

    // The keymap holds the text field bindings, so "tab" and "enter" become the field events the
    // account subscriptions handle.
    AccountFields() { keymap.add_bindings(text_field_key_bindings()); }

    // One key press as the window delivers it: dispatch, then the flush of pending events.
    void press(const char* keystroke, std::string_view text = "") {
        // text is what the keystroke types, so press("a", "a") inserts an "a".
        dispatch_key_to_focused_field(keymap, *host, {*parse_keystroke(keystroke), text});
        host->flush_effects();
    }
};

// The account field takes 50 characters, and both password fields take 128 and are masked. All
// three start empty and unfocused.
TEST_F(AccountFields, CreatedWithTheirPlaceholdersLimitsAndMasks) {
    auto view = make_view();
    create_account_fields(*view, host);
    const AccountCard& card = view->account;
    struct Row {
        const TextField* field;
        std::string_view placeholder;
        std::size_t max_chars;
        bool masked;
    };
    for (const Row row : {Row{card.account_field.get(), "Tài khoản", 50, false},
                          Row{card.password_field.get(), "Mật khẩu", 128, true},
                          Row{card.confirm_field.get(), "Nhập lại mật khẩu", 128, true}}) {
        ASSERT_NE(row.field, nullptr);
        EXPECT_EQ(row.field->placeholder(), row.placeholder);
        EXPECT_EQ(row.field->max_chars(), row.max_chars);
        EXPECT_EQ(row.field->masked(), row.masked);
        EXPECT_EQ(row.field->text(), "");
        EXPECT_FALSE(row.field->has_focus());
    }
}

TEST_F(AccountFields, TabAndEnterWalkTheSignInForm) {
    auto view = make_view();
    create_account_fields(*view, host);
    AccountCard& card = view->account;
    host->focus(card.account_field);
    press("a", "a");
    press("tab");
    EXPECT_TRUE(card.password_field->has_focus());
    press("tab");
    EXPECT_TRUE(card.account_field->has_focus());
    press("enter");
    EXPECT_TRUE(card.password_field->has_focus());
    const int redraws = seen->notified;
    press("enter");  // sign-in mode: the submit, which asks for a redraw and keeps the focus
    EXPECT_TRUE(card.password_field->has_focus());
    EXPECT_EQ(seen->notified, redraws + 1);
    EXPECT_EQ(card.account_field->text(), "a");
}

// In register mode, enter moves the focus from the password field to the confirm field, tab moves
// it from the confirm field to the account field, and enter moves it from the account field to the
// password field. Enter in the confirm field submits, keeping the focus and asking for one redraw.
TEST_F(AccountFields, TabAndEnterWalkTheRegisterForm) {
    auto view = make_view();
    create_account_fields(*view, host);
    AccountCard& card = view->account;
    card.register_mode = true;
    host->focus(card.password_field);
    press("enter");
    EXPECT_TRUE(card.confirm_field->has_focus());
    press("tab");
    EXPECT_TRUE(card.account_field->has_focus());
    press("enter");
    press("tab");
    EXPECT_TRUE(card.confirm_field->has_focus());
    const int redraws = seen->notified;
    press("enter");
    EXPECT_TRUE(card.confirm_field->has_focus());
    EXPECT_EQ(seen->notified, redraws + 1);
}

// The field outlives the view here through kept, but its subscriptions go with the view, so a tab
// leaves the focus where it was.
TEST_F(AccountFields, SubscriptionsEndWithTheView) {
    auto view = make_view();
    create_account_fields(*view, host);
    const std::shared_ptr<TextField> kept = view->account.account_field;
    host->focus(kept);
    view.reset();
    press("tab");  // nobody left to move the focus
    EXPECT_TRUE(kept->has_focus());
}

}  // namespace
}  // namespace launcher_view_test
