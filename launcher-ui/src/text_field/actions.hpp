// The fourteen keyboard actions of a text field, by name ("text_field::Backspace"...), and what
// each does to the focused field. Actions carry no data; two actions are equal when they are the
// same action.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace launcher_ui {

class TextField;

enum class TextFieldAction : std::uint8_t {
    Backspace,
    Delete,
    Left,
    Right,
    SelectLeft,
    SelectRight,
    SelectAll,
    Home,
    End,
    Paste,
    Cut,
    Copy,
    Submit,
    Next,
};

inline constexpr std::array kTextFieldActions{
    TextFieldAction::Backspace, TextFieldAction::Delete,     TextFieldAction::Left,      TextFieldAction::Right,
    TextFieldAction::SelectLeft, TextFieldAction::SelectRight, TextFieldAction::SelectAll, TextFieldAction::Home,
    TextFieldAction::End,       TextFieldAction::Paste,      TextFieldAction::Cut,       TextFieldAction::Copy,
    TextFieldAction::Submit,    TextFieldAction::Next,
};

// "text_field::" followed by the action's name.
std::string_view action_name(TextFieldAction action);
// The action of that full name; none for any other name. A keymap argument is not looked at.
std::optional<TextFieldAction> action_from_name(std::string_view name);

// Runs `action` on `field`. Copy and Cut do nothing on a masked field; Paste reads the host's
// clipboard (nothing to paste: nothing happens) and drops carriage returns and line feeds.
void run_text_field_action(TextFieldAction action, TextField& field);

}  // namespace launcher_ui
