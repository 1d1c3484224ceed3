// The Qt side of a text field's input: key events translated into keystrokes for the key
// bindings, the input method's queries answered and its events applied for the focused field,
// and an event filter that does all of it for one window.
//
// Nothing here makes a UTF-16 copy of a masked field's text: the input method sees bullets, and
// text arriving from it is converted straight into zeroing storage.
#pragma once

#include "secret.hpp"
#include "text_field/key_bindings.hpp"
#include "text_field/text_field.hpp"

#include <QFont>
#include <QObject>
#include <QVariant>

#include <memory>
#include <optional>
#include <string_view>

class QInputMethodEvent;
class QKeyEvent;
class QWidget;

namespace launcher_ui {

// UTF-8 of a Qt string in zeroing storage; unpaired surrogates become U+FFFD.
launcher_core::SecretString secret_utf8(const QString& text);

// The keystroke of a Qt key press: return and keypad enter are "enter", back-tab is shift-tab.
Keystroke keystroke_from_qt(int key, Qt::KeyboardModifiers modifiers);

// The answer to one input-method query about `field` (an empty value for queries it does not
// answer). Positions are UTF-16 offsets into the whole text; rectangles come from the last paint.
QVariant text_field_input_method_query(const TextField& field, Qt::InputMethodQuery query, const QFont& font);

// Applies a composition or commit: a commit (or replacement range) replaces text, a preedit
// replaces and marks it with the caret from the Cursor attribute, and an event with neither
// while composing removes the composition.
void apply_input_method_event(TextField& field, const QInputMethodEvent& event);

// The system clipboard as the fields' plain-text clipboard.
class QtClipboard final : public Clipboard {
public:
    std::optional<launcher_core::SecretString> read_text() override;
    void write_text(std::string_view text) override;
};

// Routes one window's key and input-method events to the focused field, ahead of Qt's own
// handling (so tab never moves Qt's focus while a field has it), flushes the fields' events after
// each one, and tells the platform's input method when the field changed.
class TextFieldInput final : public QObject {
public:
    TextFieldInput(QWidget* window, std::shared_ptr<TextFieldHost> host, std::shared_ptr<const Keymap> keymap,
                   QFont font);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    std::shared_ptr<TextFieldHost> host_;
    std::shared_ptr<const Keymap> keymap_;
    QFont font_;
};

}  // namespace launcher_ui
