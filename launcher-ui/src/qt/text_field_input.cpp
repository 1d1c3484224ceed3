/*
 * Bridges Qt's keyboard and input-method traffic to whichever TextField the host has focused.
 * TextFieldInput filters the window's events: a key press becomes a Keystroke plus its typed text
 * for dispatch_key_to_focused_field, an input-method event goes through apply_input_method_event,
 * and a query is answered flag by flag by text_field_input_method_query. After each key or
 * input-method event the host's effects are flushed and the platform input method is told to
 * re-read everything. Text enters the fields as UTF-8 in SecretString via secret_utf8, and offsets
 * leave as UTF-16 via the field's utf8_to_utf16_offset.
 */
#include "qt/text_field_input.hpp"

#include "text_field/input_method.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <utility>

namespace launcher_ui {

using launcher_core::SecretString;

namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes chosen by its range; U+00E9 is below 0x800, so it
// gives 0xC3 (0xc0 | 3) then 0xA9 (0x80 | 0x29).
void push_utf8(SecretString& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

// The size is passed explicitly, so the whole byte string is decoded even if it holds a zero byte.
QString to_qstring(const SecretString& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// No bounds gives a null QRectF, so a query still gets a value instead of failing.
QRectF to_rect(const std::optional<FieldBounds>& bounds) {
    if (!bounds) return {};
    return {bounds->x, bounds->y, bounds->width, bounds->height};
}

// The caret is measured as the bounds of an empty UTF-16 range at its position.
QRectF caret_rect(const TextField& field, std::size_t byte_offset) {
    const std::size_t at = field.utf8_to_utf16_offset(byte_offset);
    return to_rect(input_method::bounds_for_range(field, {at, at}));
}

// A reversed selection has its anchor at the end, any other at the start; for an empty selection
// both ends are the same offset.
std::size_t anchor_offset(const TextField& field) {
    return field.selection_reversed() ? field.selected_range().end : field.selected_range().start;
}

struct NamedKey {
    int key;
    const char* name;
};

// Several Qt keys share one name, so the keymap binds them once; keys not listed fall through to
// the letter, digit and function-key ranges in keystroke_from_qt.
constexpr std::array kNamedKeys{
    NamedKey{Qt::Key_Backspace, "backspace"}, NamedKey{Qt::Key_Delete, "delete"}, NamedKey{Qt::Key_Left, "left"},
    NamedKey{Qt::Key_Right, "right"},         NamedKey{Qt::Key_Up, "up"},         NamedKey{Qt::Key_Down, "down"},
    NamedKey{Qt::Key_Home, "home"},           NamedKey{Qt::Key_End, "end"},       NamedKey{Qt::Key_Return, "enter"},
    NamedKey{Qt::Key_Enter, "enter"},         NamedKey{Qt::Key_Tab, "tab"},       NamedKey{Qt::Key_Backtab, "tab"},
    NamedKey{Qt::Key_Escape, "escape"},       NamedKey{Qt::Key_Space, "space"},   NamedKey{Qt::Key_Insert, "insert"},
    NamedKey{Qt::Key_PageUp, "pageup"},       NamedKey{Qt::Key_PageDown, "pagedown"},
};

}  // namespace

// Three bytes per UTF-16 unit is the most this can write: a BMP unit gives at most 3 bytes and a
// surrogate pair gives 4 bytes from 2 units, so the reserve avoids any regrowth that would leave
// copies behind.
SecretString secret_utf8(const QString& text) {
    SecretString out;
    out.reserve(static_cast<std::size_t>(text.size()) * 3);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A pair needs a following low surrogate inside the string; a high surrogate at the very
        // end or a lone low surrogate falls to the next branch.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            push_utf8(out, QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            push_utf8(out, 0xfffd);
        } else {
            push_utf8(out, unit);
        }
    }
    return out;
}

// Letters map to lower case by their offset from Key_A (Key_C gives "c") and function keys by
// their number (Key_F5 gives "f5"); any other key leaves key at its default value, with only the
// modifiers set.
Keystroke keystroke_from_qt(int key, Qt::KeyboardModifiers modifiers) {
    Keystroke stroke;
    stroke.ctrl = modifiers.testFlag(Qt::ControlModifier);
    stroke.alt = modifiers.testFlag(Qt::AltModifier);
    stroke.shift = modifiers.testFlag(Qt::ShiftModifier) || key == Qt::Key_Backtab;
    stroke.super = modifiers.testFlag(Qt::MetaModifier);
    // Looks the key up by the NamedKey::key projection; the first match wins.
    if (const auto named = std::ranges::find(kNamedKeys, key, &NamedKey::key); named != kNamedKeys.end()) {
        stroke.key = named->name;
    } else if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        stroke.key = std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
    } else if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        stroke.key = std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
    } else if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        stroke.key = "f" + std::to_string(key - Qt::Key_F1 + 1);
    }
    return stroke;
}

QVariant text_field_input_method_query(const TextField& field, Qt::InputMethodQuery query, const QFont& font) {
    // The length of the whole text in UTF-16 units, the end of the surrounding-text range.
    const std::size_t whole = field.utf8_to_utf16_offset(field.text().size());
    switch (query) {
        case Qt::ImEnabled: return true;
        case Qt::ImCursorRectangle: return caret_rect(field, field.cursor_offset());
        case Qt::ImAnchorRectangle: return caret_rect(field, anchor_offset(field));
        case Qt::ImFont: return font;
        case Qt::ImCursorPosition:
        // Both positions are the caret in UTF-16 units from the start of the whole text, because
        // the field is a single block.
        case Qt::ImAbsolutePosition: return static_cast<int>(field.utf8_to_utf16_offset(field.cursor_offset()));
        case Qt::ImAnchorPosition: return static_cast<int>(field.utf8_to_utf16_offset(anchor_offset(field)));
        case Qt::ImSurroundingText: return to_qstring(input_method::text_for_range(field, {0, whole}, nullptr));
        case Qt::ImCurrentSelection:
            return to_qstring(input_method::text_for_range(field, input_method::selected_range(field).range, nullptr));
        case Qt::ImMaximumTextLength: return static_cast<int>(field.max_chars());
        case Qt::ImHints:
            // Nothing an input method learns from a password field may be kept or suggested.
            return field.masked() ? static_cast<int>(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText)
                                  : static_cast<int>(Qt::ImhNone);
        // An empty QVariant tells Qt this query has no answer.
        default: return {};
    }
}

void apply_input_method_event(TextField& field, const QInputMethodEvent& event) {
    // Read before anything is applied, so the last branch sees the state the event arrived in.
    const bool composing = field.marked_range().has_value();
    // The replacement start may be negative, reaching back before the base offset.
    const bool replaces = event.replacementLength() != 0 || event.replacementStart() != 0;
    if (!event.commitString().isEmpty() || replaces) {
        std::optional<Utf16Range> range;
        if (replaces) {
            // Relative to the composition's start while one is open, else to the caret.
            const std::size_t base = field.utf8_to_utf16_offset(composing ? field.marked_range()->start : field.cursor_offset());
            // For a composition starting at UTF-16 offset 10, start −2 and length 3 give 8..11;
            // with base 1 and start −3, both ends clamp to 0 and 1.
            const long long from = static_cast<long long>(base) + event.replacementStart();
            const long long start = std::max<long long>(0, from);
            const long long end = std::max<long long>(0, from + event.replacementLength());
            range = Utf16Range{static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
        }
        const SecretString commit = secret_utf8(event.commitString());
        // With a range and an empty commit string, this only deletes that range.
        field.replace_range_with_text(range, commit.view());
    }
    if (!event.preeditString().isEmpty()) {
        std::optional<Utf16Range> caret;
        // Only the last Cursor attribute counts; its start is the caret's place inside the
        // preedit, with negatives clamped to 0.
        for (const QInputMethodEvent::Attribute& attribute : event.attributes()) {
            if (attribute.type == QInputMethodEvent::Cursor) {
                const auto at = static_cast<std::size_t>(std::max(attribute.start, 0));
                caret = Utf16Range{at, at};
            }
        }
        const SecretString preedit = secret_utf8(event.preeditString());
        field.replace_and_mark_text_in_range(std::nullopt, preedit.view(), caret);
    } else if (composing && event.commitString().isEmpty() && !replaces) {
        field.replace_range_with_text(std::nullopt, "");
    }
}

// A missing clipboard and a clipboard without text both give nullopt, which is distinct from an
// empty text.
std::optional<SecretString> QtClipboard::read_text() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard != nullptr ? clipboard->mimeData() : nullptr;
    if (data == nullptr || !data->hasText()) return std::nullopt;
    return secret_utf8(data->text());
}

void QtClipboard::write_text(std::string_view text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
}

// The window is the QObject parent, so Qt deletes this filter with the window; installing it as an
// event filter lets it see key events before the window's own handlers.
TextFieldInput::TextFieldInput(QWidget* window, std::shared_ptr<TextFieldHost> host,
                               std::shared_ptr<const Keymap> keymap, QFont font)
    : QObject(window), window_(window), host_(std::move(host)), keymap_(std::move(keymap)), font_(std::move(font)) {
    window_->installEventFilter(this);
    // The host owns this callback, so it may use the host; the window may be gone by then.
    host_->on_focus_changed = [window = QPointer<QWidget>(window_), host = host_.get()] {
        if (!window) return;
        // The platform's input method talks to the window only while a field holds the focus.
        window->setAttribute(Qt::WA_InputMethodEnabled, host->focused() != nullptr);
        // Resetting drops any composition still open in the input method, so it cannot carry over
        // into the newly focused field.
        QGuiApplication::inputMethod()->reset();
        QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
    };
}

bool TextFieldInput::eventFilter(QObject* watched, QEvent* event) {
    // Events sent to other objects pass through untouched.
    if (watched != window_) return false;
    const std::shared_ptr<TextField> field = host_->focused();
    // Without a focused field every event goes to Qt's normal handling.
    if (!field) return false;
    switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            const SecretString typed = secret_utf8(key->text());
            dispatch_key_to_focused_field(*keymap_, *host_,
                                          {keystroke_from_qt(key->key(), key->modifiers()), typed.view()});
            // Effects are flushed before the input method re-queries, so it reads the field after
            // the edit.
            host_->flush_effects();
            QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
            key->accept();
            return true;
        }
        case QEvent::InputMethodQuery: {
            auto* query = static_cast<QInputMethodQueryEvent*>(event);
            // queries() may combine several flags; each single bit is answered on its own, so
            // ImCursorRectangle | ImFont gets two setValue calls, and bits with no answer get an
            // empty value.
            for (int bit = 0; bit < 32; ++bit) {
                const auto one = static_cast<Qt::InputMethodQuery>(1u << bit);
                if (query->queries().testFlag(one)) query->setValue(one, text_field_input_method_query(*field, one, font_));
            }
            query->accept();
            return true;
        }
        case QEvent::InputMethod: {
            apply_input_method_event(*field, *static_cast<QInputMethodEvent*>(event));
            host_->flush_effects();
            QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
            event->accept();
            return true;
        }
        default: return false;
    }
}

}  // namespace launcher_ui
