// Keystrokes, the text field's key bindings and the dispatch of one key press.
//
// A keystroke is written as modifiers and a key joined by hyphens ("shift-left", "ctrl-a");
// modifiers are ctrl, alt, shift and super, keys are lower-case names ("backspace", "enter",
// "tab", "a"). A binding matches a press with exactly its modifiers.
#pragma once

#include "text_field/actions.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_ui {

class TextFieldHost;

struct Keystroke {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    std::string key;

    bool operator==(const Keystroke&) const = default;
};

// Parses "modifier-...-key"; the error names what was wrong.
std::expected<Keystroke, std::string> parse_keystroke(std::string_view text);

// The key context a text field declares while it holds the focus.
inline constexpr std::string_view kTextFieldContext = "TextField";

struct KeyBinding {
    Keystroke keystroke;
    std::string context;
    TextFieldAction action;
};

// The fourteen bindings of the text field, in registration order, each parsed from its keystroke.
std::vector<KeyBinding> text_field_key_bindings();

// The application's bindings; added once at start-up.
class Keymap {
public:
    void add_bindings(std::vector<KeyBinding> bindings);
    // The action bound to `keystroke` in `context`; the latest binding wins.
    std::optional<TextFieldAction> match(std::string_view context, const Keystroke& keystroke) const;

private:
    std::vector<KeyBinding> bindings_;
};

// One key press: the keystroke and the text it would type (empty for keys that type nothing).
struct KeyPress {
    Keystroke keystroke;
    std::string_view text;
};

// Delivers a key press to the focused field: its bound action, or else its text, typed without
// control characters. False when no field holds the focus (the key is not the fields' business).
bool dispatch_key_to_focused_field(const Keymap& keymap, TextFieldHost& host, const KeyPress& press);

}  // namespace launcher_ui
