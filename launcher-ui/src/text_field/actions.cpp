/*
 * Converts each text field action to its "text_field::" name and back, and carries out an action
 * on a field using only the field's own editing calls. Both lookups go by position: kNames holds
 * one name per enumerator in declaration order, so a name's index turns back into an action
 * through kTextFieldActions. Deletions first widen the selection and then replace it with nothing.
 * Clipboard actions go through the host's clipboard and are skipped when the host has none.
 */
#include "text_field/actions.hpp"

#include "secret.hpp"
#include "text_field/text_field.hpp"

#include <algorithm>

namespace launcher_ui {

using launcher_core::SecretString;

namespace {

// The order must follow the TextFieldAction enumerators, since action_name indexes this array by
// the enum's value and action_from_name reads an action from kTextFieldActions at the same index.
constexpr std::array<std::string_view, kTextFieldActions.size()> kNames{
    "text_field::Backspace",  "text_field::Delete",      "text_field::Left",      "text_field::Right",
    "text_field::SelectLeft", "text_field::SelectRight", "text_field::SelectAll", "text_field::Home",
    "text_field::End",        "text_field::Paste",       "text_field::Cut",       "text_field::Copy",
    "text_field::Submit",     "text_field::Next",
};

// Returns a view into the field's own text, so it must be used before the text changes; an empty
// selection gives an empty view.
std::string_view selected_text(const TextField& field) {
    const ByteRange range = field.selected_range();
    return field.text().substr(range.start, range.end - range.start);
}

// The field holds one line, so line breaks are dropped rather than kept: pasting "a\r\nb" inserts
// "ab". The cleaned copy stays in SecretString storage because the clipboard may hold a password.
void paste(TextField& field) {
    Clipboard* clipboard = field.host().clipboard.get();
    if (clipboard == nullptr) return;
    const std::optional<SecretString> item = clipboard->read_text();
    if (!item) return;
    SecretString cleaned;
    cleaned.reserve(item->size());
    for (const char c : item->view()) {
        if (c != '\r' && c != '\n') cleaned.push_back(c);
    }
    field.replace_range_with_text(std::nullopt, cleaned.view());
}

}  // namespace

// Valid only because the enumerators run from 0 to 13 in the same order as kNames.
std::string_view action_name(TextFieldAction action) { return kNames[static_cast<std::size_t>(action)]; }

// An exact, case-sensitive match over the fourteen names; for example "text_field::Home" is found
// at index 7, which kTextFieldActions maps back to Home.
std::optional<TextFieldAction> action_from_name(std::string_view name) {
    const auto found = std::ranges::find(kNames, name);
    if (found == kNames.end()) return std::nullopt;
    return kTextFieldActions[static_cast<std::size_t>(found - kNames.begin())];
}

void run_text_field_action(TextFieldAction action, TextField& field) {
    // The selection is read once, before any edit, and every case below tests this snapshot.
    const ByteRange selection = field.selected_range();
    switch (action) {
        case TextFieldAction::Backspace:
            // With nothing selected, the selection is widened back by one grapheme cluster, so
            // that the replace below deletes that whole cluster.
            if (selection.empty()) field.select_to(field.previous_boundary(field.cursor_offset()));
            field.replace_range_with_text(std::nullopt, "");
            break;
        case TextFieldAction::Delete:
            if (selection.empty()) field.select_to(field.next_boundary(field.cursor_offset()));
            field.replace_range_with_text(std::nullopt, "");
            break;
        case TextFieldAction::Left:
            // With a selection, Left and Right collapse it to its start or end instead of moving
            // past it.
            field.move_caret_to(selection.empty() ? field.previous_boundary(field.cursor_offset()) : selection.start);
            break;
        case TextFieldAction::Right:
            field.move_caret_to(selection.empty() ? field.next_boundary(selection.end) : selection.end);
            break;
        case TextFieldAction::SelectLeft: field.select_to(field.previous_boundary(field.cursor_offset())); break;
        case TextFieldAction::SelectRight: field.select_to(field.next_boundary(field.cursor_offset())); break;
        // The caret moves to 0 first so that select_to spans from the start to the end of the
        // text.
        case TextFieldAction::SelectAll:
            field.move_caret_to(0);
            field.select_to(field.text().size());
            break;
        case TextFieldAction::Home: field.move_caret_to(0); break;
        case TextFieldAction::End: field.move_caret_to(field.text().size()); break;
        case TextFieldAction::Paste: paste(field); break;
        case TextFieldAction::Cut:
            // Copy and Cut never put a masked field's text on the clipboard.
            if (field.masked() || selection.empty() || !field.host().clipboard) break;
            // The clipboard gets the text before the replace below removes it, because
            // selected_text only views the field's text.
            field.host().clipboard->write_text(selected_text(field));
            field.replace_range_with_text(std::nullopt, "");
            break;
        case TextFieldAction::Copy:
            if (field.masked() || selection.empty() || !field.host().clipboard) break;
            field.host().clipboard->write_text(selected_text(field));
            break;
        // Submit and Next change no text; they only emit the field's event to its subscribers.
        case TextFieldAction::Submit: emit_text_field_event(field, TextFieldEvent::Submit); break;
        case TextFieldAction::Next: emit_text_field_event(field, TextFieldEvent::Next); break;
    }
}

}  // namespace launcher_ui
