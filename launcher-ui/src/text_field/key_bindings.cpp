/*
 * Parses the built-in keystroke table into bindings under the text field context. Keymap keeps
 * bindings in the order they were added and matches the newest one first, so later additions
 * override earlier ones. dispatch_key_to_focused_field runs the matched action on the focused
 * field. Without a match, it inserts the key's typed text with control characters removed.
 */
#include "text_field/key_bindings.hpp"

#include "secret.hpp"
#include "text_field/text_field.hpp"
#include "utf8.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace launcher_ui {

namespace {

struct BindingSource {
    std::string_view keystroke;
    TextFieldAction action;
};

// One binding per action, each written in the "modifier-...-key" form that parse_keystroke reads.
constexpr std::array<BindingSource, 14> kBindings{{
    {"backspace", TextFieldAction::Backspace},
    {"delete", TextFieldAction::Delete},
    {"left", TextFieldAction::Left},
    {"right", TextFieldAction::Right},
    {"shift-left", TextFieldAction::SelectLeft},
    {"shift-right", TextFieldAction::SelectRight},
    {"ctrl-a", TextFieldAction::SelectAll},
    {"ctrl-v", TextFieldAction::Paste},
    {"ctrl-c", TextFieldAction::Copy},
    {"ctrl-x", TextFieldAction::Cut},
    {"home", TextFieldAction::Home},
    {"end", TextFieldAction::End},
    {"enter", TextFieldAction::Submit},
    {"tab", TextFieldAction::Next},
}};

// Covers the C0 controls below 0x20, DEL (0x7F) and the C1 controls 0x80 to 0x9F; tab (0x09) and
// newline count as controls.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

}  // namespace

// Every part before a hyphen must be a lowercase modifier name and the part after the last hyphen
// is the key: "ctrl-shift-A" gives ctrl and shift with key "a". "Ctrl-a" fails with an unknown
// modifier, "ctrl-" fails with a missing key, and a repeated modifier fails too.
std::expected<Keystroke, std::string> parse_keystroke(std::string_view text) {
    Keystroke stroke;
    while (true) {
        const auto hyphen = text.find('-');
        if (hyphen == std::string_view::npos) break;
        const std::string_view modifier = text.substr(0, hyphen);
        bool* flag = modifier == "ctrl" ? &stroke.ctrl
                     : modifier == "alt" ? &stroke.alt
                     : modifier == "shift" ? &stroke.shift
                     : modifier == "super" ? &stroke.super
                                           : nullptr;
        if (flag == nullptr) return std::unexpected("unknown modifier '" + std::string(modifier) + "'");
        if (*flag) return std::unexpected("modifier '" + std::string(modifier) + "' given twice");
        *flag = true;
        text.remove_prefix(hyphen + 1);
    }
    if (text.empty()) return std::unexpected(std::string("missing key"));
    stroke.key = std::string(text);
    // Only ASCII letters are lowercased; other bytes of the key stay as written.
    std::ranges::transform(stroke.key, stroke.key.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return stroke;
}

std::vector<KeyBinding> text_field_key_bindings() {
    std::vector<KeyBinding> out;
    out.reserve(kBindings.size());
    for (const BindingSource& source : kBindings) {
        // The table is ours; a keystroke that does not parse is a programming error caught by
        // the tests, never at a player's machine.
        out.push_back({parse_keystroke(source.keystroke).value(), std::string(kTextFieldContext), source.action});
    }
    return out;
}

void Keymap::add_bindings(std::vector<KeyBinding> bindings) {
    // New bindings go at the end, where match looks first.
    bindings_.insert(bindings_.end(), std::make_move_iterator(bindings.begin()), std::make_move_iterator(bindings.end()));
}

std::optional<TextFieldAction> Keymap::match(std::string_view context, const Keystroke& keystroke) const {
    // Searching from the back lets the most recently added binding win when two share a context
    // and keystroke.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
        if (it->context == context && it->keystroke == keystroke) return it->action;
    }
    return std::nullopt;
}

bool dispatch_key_to_focused_field(const Keymap& keymap, TextFieldHost& host, const KeyPress& press) {
    const std::shared_ptr<TextField> field = host.focused();
    // Only a missing focus returns false; with a focused field the key always counts as handled.
    if (!field) return false;
    if (const auto action = keymap.match(kTextFieldContext, press.keystroke)) {
        run_text_field_action(*action, *field);
        return true;
    }
    // A key with no text and no binding is swallowed, so it reaches nothing else.
    if (press.text.empty()) return true;
    // Typed text may be a password: filtered into zeroing storage.
    launcher_core::SecretString typed;
    typed.reserve(press.text.size());
    std::string_view rest = press.text;
    while (!rest.empty()) {
        // The loop advances by at least one byte even when sequence_length reports 0, so malformed
        // input cannot stall it.
        const std::size_t length = std::max<std::size_t>(launcher_core::utf8::sequence_length(rest), 1);
        const std::string_view one = rest.substr(0, std::min(length, rest.size()));
        const bool whole = launcher_core::utf8::sequence_length(rest) != 0;
        // Only complete sequences are tested for control characters; for example, typed text
        // "a\tb" inserts "ab".
        if (!whole || !is_control(launcher_core::utf8::decode(one, one.size()))) typed.append(one);
        rest.remove_prefix(one.size());
    }
    // The filtered text replaces the selection, or goes in at the caret when nothing is selected.
    if (!typed.empty()) field->replace_range_with_text(std::nullopt, typed.view());
    return true;
}

}  // namespace launcher_ui
