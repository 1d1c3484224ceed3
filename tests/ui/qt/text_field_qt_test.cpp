// The text field's Qt pieces on the offscreen platform: the QTextLayout line's positions, and
// key presses and input-method events reaching the focused field through a window's filter.
#include "qt/text_field_input.hpp"
#include "qt/text_field_line.hpp"

#include "text_field/field_paint.hpp"
#include "text_field/key_bindings.hpp"
#include "text_field/offsets.hpp"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace launcher_ui {
namespace {

QFont test_font() {
    QFont font;
    font.setPixelSize(14);
    return font;
}

TEST(QtShapedLine, PositionsRoundTripOverMultibyteAndBulletText) {
    for (const std::string_view text : {std::string_view("Vi\u1EC7t a\U0001F600b"), std::string_view("\u2022\u2022\u2022")}) {
        const QtShapedLine line(text, {{text.size(), kFieldTextColour, false}}, test_font());
        EXPECT_EQ(line.x_for_index(0), 0.0f);
        float previous = -1;
        const std::size_t chars = text_offsets::char_count(text);
        for (std::size_t n = 0; n <= chars; ++n) {
            const std::size_t i = text_offsets::byte_offset_of_char(text, n);
            const float x = line.x_for_index(i);
            EXPECT_GT(x, previous) << "offset " << i;
            EXPECT_EQ(line.closest_index_for_x(x), i) << "offset " << i;
            if (i < text.size()) {
                EXPECT_EQ(line.index_for_x(x + 0.5f), i) << "offset " << i;
            }
            previous = x;
        }
        EXPECT_FLOAT_EQ(line.x_for_index(text.size()), line.width());
        EXPECT_FALSE(line.index_for_x(-1));
        EXPECT_FALSE(line.index_for_x(line.width() + 1));
        EXPECT_EQ(line.closest_index_for_x(-50), 0u);
        EXPECT_EQ(line.closest_index_for_x(line.width() + 50), text.size());
    }
}

TEST(QtText, SecretUtf8OfQtStrings) {
    EXPECT_EQ(secret_utf8(QString::fromUtf8("a\u1EA1\U0001F600")), "a\u1EA1\U0001F600");
    QString lone;
    lone.append(QChar(0xd83d));
    lone.append(QChar('x'));
    EXPECT_EQ(secret_utf8(lone), "\uFFFDx");
}

TEST(QtKeys, KeystrokesOfQtKeys) {
    struct Row {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* keystroke;
    };
    for (const Row row : {Row{Qt::Key_Return, Qt::NoModifier, "enter"}, Row{Qt::Key_Enter, Qt::KeypadModifier, "enter"},
                          Row{Qt::Key_Tab, Qt::NoModifier, "tab"}, Row{Qt::Key_Backtab, Qt::ShiftModifier, "shift-tab"},
                          Row{Qt::Key_Left, Qt::ShiftModifier, "shift-left"}, Row{Qt::Key_A, Qt::ControlModifier, "ctrl-a"},
                          Row{Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, "ctrl-shift-v"},
                          Row{Qt::Key_Backspace, Qt::NoModifier, "backspace"}, Row{Qt::Key_F5, Qt::NoModifier, "f5"}}) {
        EXPECT_EQ(keystroke_from_qt(row.key, row.modifiers), *parse_keystroke(row.keystroke)) << row.keystroke;
    }
}

// A window with the filter, two fields and a subscription that sends tab on to the password.
class QtFieldWindow : public ::testing::Test {
public:
    QWidget window;
    std::shared_ptr<TextFieldHost> host = std::make_shared<TextFieldHost>();
    std::shared_ptr<Keymap> keymap = std::make_shared<Keymap>();
    std::shared_ptr<TextField> name = TextField::create(host, false, "Tài khoản", 50);
    std::shared_ptr<TextField> password = TextField::create(host, true, "Mật khẩu", 128);
    std::vector<TextFieldEvent> events;
    std::shared_ptr<void> token;

    QtFieldWindow() {
        keymap->add_bindings(text_field_key_bindings());
        new TextFieldInput(&window, host, keymap, QFont());
        token = host->subscribe(name, [this](TextFieldEvent e) {
            events.push_back(e);
            if (e == TextFieldEvent::Next) host->focus(password);
        });
        window.resize(300, 100);
        window.show();
    }

    bool key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        return QCoreApplication::sendEvent(&window, &press);
    }
    static void compose(QWidget& target, const QString& preedit, int cursor) {
        QInputMethodEvent event(preedit, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, cursor, 1)});
        QCoreApplication::sendEvent(&target, &event);
    }
    static void commit(QWidget& target, const QString& text, int from = 0, int length = 0) {
        QInputMethodEvent event;
        event.setCommitString(text, from, length);
        QCoreApplication::sendEvent(&target, &event);
    }
    QVariant query(Qt::InputMethodQuery which) {
        QInputMethodQueryEvent event(which);
        QCoreApplication::sendEvent(&window, &event);
        return event.value(which);
    }
};

TEST_F(QtFieldWindow, KeysReachOnlyTheFocusedFieldAndTabIsTheFields) {
    key(Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_EQ(name->text(), "");
    host->focus(name);
    EXPECT_TRUE(window.testAttribute(Qt::WA_InputMethodEnabled));
    key(Qt::Key_V, Qt::ShiftModifier, "V");
    key(Qt::Key_E, Qt::NoModifier, QString::fromUtf8("\u1EC7"));
    key(Qt::Key_B, Qt::ControlModifier, QString(QChar(2)));  // a control character: dropped
    key(Qt::Key_Left);
    key(Qt::Key_Backspace);
    EXPECT_EQ(name->text(), "\u1EC7");
    EXPECT_TRUE(key(Qt::Key_Tab, Qt::NoModifier, "\t"));  // taken by the field, not Qt's focus chain
    EXPECT_EQ(events, std::vector<TextFieldEvent>{TextFieldEvent::Next});
    EXPECT_TRUE(password->has_focus());
    host->focus(name);
    key(Qt::Key_Enter, Qt::KeypadModifier, "\r");
    key(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(events, (std::vector<TextFieldEvent>{TextFieldEvent::Next, TextFieldEvent::Submit, TextFieldEvent::Submit}));
    EXPECT_EQ(name->text(), "\u1EC7");
    host->blur();
    EXPECT_FALSE(window.testAttribute(Qt::WA_InputMethodEnabled));
}

TEST_F(QtFieldWindow, ComposeThenReplaceThenCommit) {
    host->focus(name);
    compose(window, "a", 1);
    EXPECT_EQ(name->text(), "a");
    compose(window, QString::fromUtf8("\u1EA1"), 1);
    EXPECT_EQ(name->text(), "\u1EA1");
    EXPECT_EQ(name->marked_range(), (ByteRange{0, 3}));
    EXPECT_EQ(name->selected_range(), (ByteRange{3, 3}));
    EXPECT_EQ(field_display_text(*name).runs, (std::vector<TextRun>{{3, kFieldTextColour, true}}));
    commit(window, QString::fromUtf8("\u1EA1"));
    EXPECT_EQ(name->text(), "\u1EA1");
    EXPECT_FALSE(name->marked_range());
    // An empty event while composing removes the composition.
    compose(window, "xy", 0);
    EXPECT_EQ(name->selected_range(), (ByteRange{3, 3}));
    QInputMethodEvent empty;
    QCoreApplication::sendEvent(&window, &empty);
    EXPECT_EQ(name->text(), "\u1EA1");
    EXPECT_FALSE(name->marked_range());
}

TEST_F(QtFieldWindow, CompositionInAFullFieldInsertsNothing) {
    host->focus(name);
    name->replace_range_with_text(std::nullopt, std::string(50, 'z'));
    compose(window, "a", 1);
    EXPECT_EQ(name->text(), std::string(50, 'z'));
    EXPECT_FALSE(name->marked_range());
}

TEST_F(QtFieldWindow, ReplacementRangesAreClampedToTheText) {
    host->focus(name);
    name->replace_range_with_text(std::nullopt, "abcd");
    name->move_caret_to(2);
    commit(window, "X", -9, 3);  // wholly before the text: clamped to its start
    EXPECT_EQ(name->text(), "Xabcd");
    commit(window, "Y", 2, 40);  // from the caret at 1, past the end: clamped to it
    EXPECT_EQ(name->text(), "XabY");
    commit(window, "Z", -1, 2);  // around the caret
    EXPECT_EQ(name->text(), "XabZ");
}

TEST_F(QtFieldWindow, MaskedFieldShowsTheInputMethodBulletsAndHidingHints) {
    host->focus(password);
    key(Qt::Key_P, Qt::NoModifier, "p");
    key(Qt::Key_W, Qt::NoModifier, "w");
    key(Qt::Key_A, Qt::ControlModifier, QString(QChar(1)));  // select all
    EXPECT_EQ(query(Qt::ImSurroundingText).toString(), QString::fromUtf8("\u2022\u2022"));
    EXPECT_EQ(query(Qt::ImCurrentSelection).toString(), QString::fromUtf8("\u2022\u2022"));
    const auto hints = static_cast<Qt::InputMethodHints>(query(Qt::ImHints).toInt());
    EXPECT_TRUE(hints.testFlag(Qt::ImhHiddenText));
    EXPECT_TRUE(hints.testFlag(Qt::ImhSensitiveData));
    EXPECT_TRUE(hints.testFlag(Qt::ImhNoPredictiveText));
    EXPECT_EQ(query(Qt::ImMaximumTextLength).toInt(), 128);
    EXPECT_EQ(query(Qt::ImCursorPosition).toInt(), 2);
    EXPECT_EQ(query(Qt::ImAnchorPosition).toInt(), 0);
    EXPECT_FALSE(query(Qt::ImCursorRectangle).toRectF().isValid());  // nothing painted yet

    host->focus(name);
    key(Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_EQ(static_cast<Qt::InputMethodHints>(query(Qt::ImHints).toInt()), Qt::ImhNone);
    EXPECT_EQ(query(Qt::ImSurroundingText).toString(), "a");
}

}  // namespace
}  // namespace launcher_ui
