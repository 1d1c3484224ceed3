// The text field's keyboard: the fourteen actions on a field, the bindings parsed from their
// keystrokes, and the dispatch of key presses to the focused field only.
#include "text_field/actions.hpp"
#include "text_field/key_bindings.hpp"

#include "text_field_fixture.hpp"

#include <gtest/gtest.h>

namespace text_field_test {
namespace {

// One row of the action table: the field's starting state (text, selection as byte offsets, which
// end moves, masking, clipboard contents), then the state expected once the action has run and
// effects have been flushed.
struct ActionCase {
    const char* name;
    TextFieldAction action;
    std::string text;
    std::size_t sel_start, sel_end;
    // When true, the fixture puts the caret at sel_end and selects back to sel_start, so sel_start
    // is the moving end.
    bool reversed;
    bool masked;
    // Left empty, the fake clipboard stays empty; a value is stored before the action runs.
    std::optional<std::string> clipboard_before;
    // expected
    std::string text_after;
    std::size_t after_start, after_end;
    bool reversed_after;
    // Empty means the clipboard must still hold nothing afterwards, not merely be unchanged.
    std::optional<std::string> clipboard_after;
    // Only whether on_changed fired at least once; field_with resets the count, so setup edits
    // never count.
    bool notifies;
    // The events delivered after the flush, compared in order; rows expect at most one.
    std::vector<TextFieldEvent> events;
};

class Action : public ::testing::TestWithParam<ActionCase> {};

TEST_P(Action, ChangesFieldClipboardAndEvents) {
    const ActionCase& c = GetParam();
    Host h;
    // field_with zeroes notified after building the field, so the notification check below covers
    // only the action.
    auto field = h.field_with(c.text, c.sel_start, c.sel_end, c.reversed, c.masked);
    if (c.clipboard_before) h.clipboard->item = SecretString(*c.clipboard_before);
    std::vector<TextFieldEvent> events;
    // The token must outlive the action and the flush; dropping it would end the subscription
    // before delivery.
    auto token = h.host->subscribe(field, [&](TextFieldEvent e) { events.push_back(e); });

    run_text_field_action(c.action, *field);
    // Emitted events are queued on the host and reach subscribers only in flush_effects, so
    // nothing may arrive here.
    EXPECT_TRUE(events.empty()) << "events wait for the flush";
    h.host->flush_effects();

    EXPECT_EQ(field->text(), c.text_after);
    EXPECT_EQ(field->selected_range(), (ByteRange{c.after_start, c.after_end}));
    EXPECT_EQ(field->selection_reversed(), c.reversed_after);
    if (c.clipboard_after) {
        ASSERT_TRUE(h.clipboard->item);
        EXPECT_EQ(h.clipboard->item->view(), *c.clipboard_after);
    } else {
        EXPECT_FALSE(h.clipboard->item);
    }
    // Compares presence, not the count, since one action may request several repaints.
    EXPECT_EQ(h.notified > 0, c.notifies);
    EXPECT_EQ(events, c.events);
}

using A = TextFieldAction;
using E = TextFieldEvent;
// Shorthand for "no clipboard item", used both before and after.
const std::optional<std::string> kNone;

// Worked rows: "a" plus a four-byte emoji with the caret at 5 loses bytes 1..5 and leaves the
// caret at 1; "xe" plus a two-byte acute, caret at 4, backspaces to "x". The zero-width-joined
// family is 18 bytes and goes as one. Pasting "ab\r\ncd" inserts "abcd" but leaves the clipboard
// as it was. Copy and Cut on a masked field leave both the field and the old clipboard untouched.
// Submit and Next only emit their event and request no repaint.
INSTANTIATE_TEST_SUITE_P(
    TextField, Action,
    ::testing::Values(
        ActionCase{"BackspaceAtStartNotifies", A::Backspace, "ab", 0, 0, false, false, kNone, "ab", 0, 0, false, kNone, true, {}},
        ActionCase{"DeleteAtEndNotifies", A::Delete, "ab", 2, 2, false, false, kNone, "ab", 2, 2, false, kNone, true, {}},
        ActionCase{"BackspaceRemovesWholeEmoji", A::Backspace, "a\U0001F600", 5, 5, false, false, kNone, "a", 1, 1, true, kNone, true, {}},
        ActionCase{"BackspaceRemovesLetterWithAccent", A::Backspace, "xe\u0301", 4, 4, false, false, kNone, "x", 1, 1, true, kNone, true, {}},
        ActionCase{"BackspaceRemovesZwjFamily", A::Backspace, "\U0001F468\u200D\U0001F469\u200D\U0001F467", 18, 18, false, false, kNone, "", 0, 0, true, kNone, true, {}},
        ActionCase{"BackspaceRemovesDecomposedVietnamese", A::Backspace, "Vie\u0323\u0302", 7, 7, false, false, kNone, "Vi", 2, 2, true, kNone, true, {}},
        ActionCase{"DeleteRemovesNextCluster", A::Delete, "e\u0301x", 0, 0, false, false, kNone, "x", 0, 0, false, kNone, true, {}},
        ActionCase{"BackspaceRemovesSelectionOnly", A::Backspace, "abcd", 1, 3, false, false, kNone, "ad", 1, 1, false, kNone, true, {}},
        ActionCase{"LeftCollapsesToStart", A::Left, "abcd", 1, 3, false, false, kNone, "abcd", 1, 1, false, kNone, true, {}},
        ActionCase{"LeftStepsOverCluster", A::Left, "a\U0001F600", 5, 5, false, false, kNone, "a\U0001F600", 1, 1, false, kNone, true, {}},
        ActionCase{"RightCollapsesToEnd", A::Right, "abcd", 1, 3, true, false, kNone, "abcd", 3, 3, true, kNone, true, {}},
        ActionCase{"RightStepsOverCluster", A::Right, "\u1EC7x", 0, 0, false, false, kNone, "\u1EC7x", 3, 3, false, kNone, true, {}},
        ActionCase{"SelectLeftFromEndSelectsLastCluster", A::SelectLeft, "ab\U0001F600", 6, 6, false, false, kNone, "ab\U0001F600", 2, 6, true, kNone, true, {}},
        ActionCase{"SelectRightShrinksReversedSelection", A::SelectRight, "abcd", 1, 3, true, false, kNone, "abcd", 2, 3, true, kNone, true, {}},
        ActionCase{"SelectAll", A::SelectAll, "abc", 1, 1, false, false, kNone, "abc", 0, 3, false, kNone, true, {}},
        ActionCase{"SelectAllOnEmptyLeavesCaretAtZero", A::SelectAll, "", 0, 0, false, false, kNone, "", 0, 0, false, kNone, true, {}},
        ActionCase{"Home", A::Home, "abc", 2, 2, false, false, kNone, "abc", 0, 0, false, kNone, true, {}},
        ActionCase{"End", A::End, "abc", 0, 1, false, false, kNone, "abc", 3, 3, false, kNone, true, {}},
        ActionCase{"PasteDropsLineBreaks", A::Paste, "", 0, 0, false, false, std::string("ab\r\ncd"), "abcd", 4, 4, false, std::string("ab\r\ncd"), true, {}},
        ActionCase{"PasteWorksWhenMasked", A::Paste, "x", 1, 1, false, true, std::string("pw"), "xpw", 3, 3, false, std::string("pw"), true, {}},
        ActionCase{"PasteWithEmptyClipboardDoesNothing", A::Paste, "x", 1, 1, false, false, kNone, "x", 1, 1, false, kNone, false, {}},
        ActionCase{"CopyLeavesFieldAlone", A::Copy, "abcd", 1, 3, false, false, kNone, "abcd", 1, 3, false, std::string("bc"), false, {}},
        ActionCase{"CopyMaskedDoesNothing", A::Copy, "abcd", 1, 3, false, true, std::string("old"), "abcd", 1, 3, false, std::string("old"), false, {}},
        ActionCase{"CopyEmptySelectionDoesNothing", A::Copy, "abcd", 2, 2, false, false, kNone, "abcd", 2, 2, false, kNone, false, {}},
        ActionCase{"Cut", A::Cut, "abcd", 1, 3, false, false, kNone, "ad", 1, 1, false, std::string("bc"), true, {}},
        ActionCase{"CutMaskedDoesNothing", A::Cut, "abcd", 0, 4, false, true, std::string("old"), "abcd", 0, 4, false, std::string("old"), false, {}},
        ActionCase{"SubmitOnEmptyEmitsOnly", A::Submit, "", 0, 0, false, false, kNone, "", 0, 0, false, kNone, false, {E::Submit}},
        ActionCase{"NextEmitsOnly", A::Next, "ab", 1, 2, false, false, kNone, "ab", 1, 2, false, kNone, false, {E::Next}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextFieldActions, EndThenSelectLeftThenRight) {
    Host h;
    // "x" is one byte and "e" plus the combining acute is three, so the text is four bytes and one
    // cluster after "x".
    auto field = h.field_with("xe\u0301", 0, 0);
    run_text_field_action(A::End, *field);
    run_text_field_action(A::SelectLeft, *field);
    // SelectLeft from the end steps back over the whole e-plus-acute cluster to 1, and the moving
    // end is the start.
    EXPECT_EQ(field->selected_range(), (ByteRange{1, 4}));
    EXPECT_TRUE(field->selection_reversed());
    // The cursor is the moving end of the selection, here its start.
    EXPECT_EQ(field->cursor_offset(), 1u);
    run_text_field_action(A::Right, *field);
    // Right collapses a selection to its end (4), whereas Left would collapse it to its start.
    EXPECT_EQ(field->selected_range(), (ByteRange{4, 4}));
}

TEST(TextFieldActions, BackspaceAndPasteReplaceAnOpenComposition) {
    Host h;
    auto field = h.field_with("ab", 1, 1);
    // Marking the three-byte U+1EA1 at the caret makes "a" plus the composition plus "b", with the
    // caret after the marked text.
    field->replace_and_mark_text_in_range(std::nullopt, "\u1EA1", std::nullopt);
    run_text_field_action(A::Backspace, *field);  // the caret sits after the composition
    // Backspace takes the whole open composition away, not one cluster before the caret, and ends
    // the composition.
    EXPECT_EQ(field->text(), "ab");
    EXPECT_FALSE(field->marked_range());
    field->replace_and_mark_text_in_range(std::nullopt, "x", std::nullopt);
    h.clipboard->item = SecretString("PP");
    // Paste replaces the marked "x", so it never reaches the final text.
    run_text_field_action(A::Paste, *field);
    EXPECT_EQ(field->text(), "aPPb");
}

TEST(TextFieldActions, PasteIntoFullFieldKeepsAllowanceOfSelection) {
    Host h;
    // All 50 allowed characters are present, with the first two selected.
    auto field = h.field_with(std::string(50, 'a'), 0, 2);
    h.clipboard->item = SecretString("x\ny\rz");
    // Line breaks are dropped first, leaving "xyz"; replacing the two selected characters frees
    // room for only two, so "xy" goes in.
    run_text_field_action(A::Paste, *field);
    EXPECT_EQ(field->text(), "xy" + std::string(48, 'a'));
}

TEST(TextFieldActions, NamesRoundTripAndUnknownNamesAreRefused) {
    // Every action must carry the "text_field::" prefix and map back to itself by name.
    for (const TextFieldAction action : kTextFieldActions) {
        EXPECT_TRUE(action_name(action).starts_with("text_field::"));
        EXPECT_EQ(action_from_name(action_name(action)), action);
    }
    EXPECT_EQ(action_name(A::SelectAll), "text_field::SelectAll");
    // A prefixed name with no action and an unprefixed action name are both refused.
    EXPECT_FALSE(action_from_name("text_field::Undo"));
    EXPECT_FALSE(action_from_name("Backspace"));
}

// ---- keystrokes and bindings ----

TEST(TextFieldKeys, KeystrokeNotation) {
    // The result tests false on failure and gives the parsed keystroke through -> or the message
    // through error().
    const auto shift_left = parse_keystroke("shift-left");
    ASSERT_TRUE(shift_left);
    EXPECT_TRUE(shift_left->shift);
    EXPECT_FALSE(shift_left->ctrl);
    EXPECT_EQ(shift_left->key, "left");
    // Key names are stored in lower case, so "ctrl-A" matches the same binding as "ctrl-a".
    EXPECT_EQ(parse_keystroke("ctrl-A")->key, "a");
    // Refused: no key, an unknown modifier, a repeated modifier, a modifier with no key, and a
    // dash where the key should be.
    for (const char* bad : {"", "hyper-a", "ctrl-ctrl-a", "shift-", "ctrl--"}) {
        EXPECT_FALSE(parse_keystroke(bad)) << bad;
    }
    EXPECT_EQ(parse_keystroke("meta-x").error(), "unknown modifier 'meta'");
}

TEST(TextFieldKeys, FourteenBindingsInTheTextFieldContext) {
    // All fourteen bindings come back as one list, each tied to the "TextField" context.
    const auto bindings = text_field_key_bindings();
    std::vector<TextFieldAction> actions;
    for (const KeyBinding& binding : bindings) {
        EXPECT_EQ(binding.context, "TextField");
        actions.push_back(binding.action);
    }
    // Registered in this order, one batch.
    EXPECT_EQ(actions, (std::vector<TextFieldAction>{A::Backspace, A::Delete, A::Left, A::Right, A::SelectLeft,
                                                     A::SelectRight, A::SelectAll, A::Paste, A::Copy, A::Cut, A::Home,
                                                     A::End, A::Submit, A::Next}));
    Keymap keymap;
    // A match needs the exact modifier set: shift-tab, shift-home and ctrl-shift-a find nothing,
    // though tab, home and ctrl-a are bound.
    keymap.add_bindings(bindings);
    struct Row {
        const char* keystroke;
        std::optional<TextFieldAction> action;
    };
    for (const Row row : {Row{"backspace", A::Backspace}, Row{"delete", A::Delete}, Row{"left", A::Left},
                          Row{"right", A::Right}, Row{"shift-left", A::SelectLeft}, Row{"shift-right", A::SelectRight},
                          Row{"ctrl-a", A::SelectAll}, Row{"ctrl-v", A::Paste}, Row{"ctrl-c", A::Copy},
                          Row{"ctrl-x", A::Cut}, Row{"home", A::Home}, Row{"end", A::End}, Row{"enter", A::Submit},
                          Row{"tab", A::Next}, Row{"shift-tab", std::nullopt}, Row{"shift-home", std::nullopt},
                          Row{"ctrl-shift-a", std::nullopt}, Row{"ctrl-z", std::nullopt}, Row{"a", std::nullopt}}) {
        // Every row parses, so dereferencing the result directly is fine here.
        EXPECT_EQ(keymap.match("TextField", *parse_keystroke(row.keystroke)), row.action) << row.keystroke;
    }
    // A binding matches only in its own context; "enter" in another context finds nothing.
    EXPECT_FALSE(keymap.match("Workspace", *parse_keystroke("enter")));
}

struct Keyboard {
    Host h;
    Keymap keymap;
    Keyboard() { keymap.add_bindings(text_field_key_bindings()); }
    // Returns whether the host dispatched the key; text is what the keystroke typed, empty when
    // nothing was typed.
    bool press(const char* keystroke, std::string_view text = "") {
        return dispatch_key_to_focused_field(keymap, *h.host, {*parse_keystroke(keystroke), text});
    }
};

TEST(TextFieldKeys, NoKeyReachesAnUnfocusedField) {
    Keyboard k;
    // field_with does not focus the field, and nothing else gives focus before the presses below.
    auto field = k.h.field_with("ab", 2, 2);
    auto other = k.h.field();
    std::vector<TextFieldEvent> events;
    auto token = k.h.host->subscribe(field, [&](TextFieldEvent e) { events.push_back(e); });
    // With no focused field, even bound keys are refused and run nothing.
    for (const char* key : {"backspace", "enter", "tab", "ctrl-a", "left"}) EXPECT_FALSE(k.press(key)) << key;
    // Typed text is refused too, so unfocused fields get no insertions.
    EXPECT_FALSE(k.press("x", "x"));
    k.h.host->flush_effects();
    EXPECT_EQ(field->text(), "ab");
    EXPECT_EQ(field->selected_range(), (ByteRange{2, 2}));
    // The flush delivers nothing, since no action ran and so none could queue an event.
    EXPECT_TRUE(events.empty());

    k.h.host->focus(other);  // keys go to the other field only
    // Focusing the second field sends the typed text to it alone; the first keeps "ab".
    EXPECT_TRUE(k.press("x", "x"));
    EXPECT_EQ(other->text(), "x");
    EXPECT_EQ(field->text(), "ab");
}

TEST(TextFieldKeys, TypedTextGoesInWithoutControlCharacters) {
    Keyboard k;
    auto field = k.h.field();
    k.h.host->focus(field);
    struct Row {
        const char* keystroke;
        std::string_view text;
    };
    // The inserted text comes from the text argument, not the key name: key "e" types U+1EC7.
    // Control text such as 0x02, escape, 0x7f and U+0085 is dropped, yet each press still counts
    // as handled, as does f5 with no text.
    for (const Row row : {Row{"shift-v", "V"}, Row{"i", "i"}, Row{"e", "\u1EC7"}, Row{"ctrl-b", "\x02"},
                          Row{"escape", "\x1b"}, Row{"t", "t\x7f\u0085"}, Row{"f5", ""}}) {
        EXPECT_TRUE(k.press(row.keystroke, row.text)) << row.keystroke;
    }
    EXPECT_EQ(field->text(), "Vi\u1EC7t");
    // For a bound keystroke the action runs and its text is ignored, so neither CR nor tab enters
    // the field.
    EXPECT_TRUE(k.press("enter", "\r"));  // bound: the action, not the text
    EXPECT_TRUE(k.press("tab", "\t"));
    EXPECT_EQ(field->text(), "Vi\u1EC7t");
}

TEST(TextFieldKeys, HandlerMayClearTheFieldThatEmitted) {
    Keyboard k;
    // A masked field allowing 128 characters.
    auto field = k.h.field(true, 128);
    k.h.host->focus(field);
    k.press("p", "p");
    k.press("w", "w");
    int submits = 0;
    auto token = k.h.host->subscribe(field, [&](TextFieldEvent e) {
        if (e == TextFieldEvent::Submit) ++submits;
        // The handler clears the field on every event it gets, while the host is still delivering
        // them.
        field->clear_text();
    });
    k.press("enter");
    // The submit only queued its event; the handler has not run, so the text remains.
    EXPECT_EQ(field->text(), "pw");  // not yet: delivered when the window flushes
    k.h.host->flush_effects();
    EXPECT_EQ(submits, 1);
    EXPECT_EQ(field->text(), "");
    // Resetting the token unsubscribes, so the second submit's event has no receiver and the count
    // stays at one.
    token.reset();  // ended subscription
    k.press("enter");
    k.h.host->flush_effects();
    EXPECT_EQ(submits, 1);
}

TEST(TextFieldKeys, EventsOfAFieldThatIsGoneAreDropped) {
    Host h;
    auto field = h.field();
    int delivered = 0;
    auto token = h.host->subscribe(field, [&](TextFieldEvent) { ++delivered; });
    // The event is queued against the field, then the field is destroyed before any flush.
    emit_text_field_event(*field, TextFieldEvent::Next);
    field.reset();
    h.host->flush_effects();
    EXPECT_EQ(delivered, 0);
    // The dead field's effect is discarded, not kept pending for a later flush.
    EXPECT_FALSE(h.host->has_pending_effects());
}

}  // namespace
}  // namespace text_field_test
