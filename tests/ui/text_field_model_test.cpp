// The text field's model: the character allowance, offsets in bytes, display and UTF-16 units,
// grapheme boundaries, mouse selection, the input method's composition and the wiping of every
// storage the text leaves behind.
#include "text_field/field_paint.hpp"
#include "text_field/input_method.hpp"

#include "support/zeroing_check.hpp"
#include "text_field_fixture.hpp"

#include <gtest/gtest.h>

namespace text_field_test {
namespace {

// ---- the character allowance ----

struct AllowanceCase {
    // One allowance row: text and selection before, the inserted text, the character limit, then
    // the text and the collapsed caret (a byte offset) afterwards.
    const char* name;
    std::string before;
    std::size_t sel_start, sel_end;
    std::string inserted;
    std::size_t max_chars;
    std::string after;
    std::size_t caret;
};

class Allowance : public ::testing::TestWithParam<AllowanceCase> {};

TEST_P(Allowance, InsertionIsCutToWhatFits) {
    const AllowanceCase& c = GetParam();
    Host h;
    auto field = h.field_with(c.before, c.sel_start, c.sel_end, false, false, c.max_chars);
    // Passing no range replaces the current selection.
    field->replace_range_with_text(std::nullopt, c.inserted);
    EXPECT_EQ(field->text(), c.after);
    EXPECT_EQ(field->selected_range(), (ByteRange{c.caret, c.caret}));
    // Exactly one notification, even when nothing fits and the text stays unchanged.
    EXPECT_EQ(h.notified, 1);
}

const std::string k50(50, 'a');

// Worked rows: with 0..2 of 50 characters selected, replacing them frees two characters, so "xy"
// fits and the caret is at 2. With "ab" and a limit of 3, one three-byte letter fits, caret 2+3=5.
// With a limit of 4, "e" and its first two-byte mark fit, caret 2+1+2=5. The byte 0xFF becomes the
// three-byte U+FFFD, so the caret lands at 1+3+1=5.
INSTANTIATE_TEST_SUITE_P(
    TextField, Allowance,
    ::testing::Values(AllowanceCase{"TypingIntoFullField", k50, 10, 10, "x", 50, k50, 10},
                      AllowanceCase{"PasteIntoFullField", k50, 50, 50, "xyz", 50, k50, 50},
                      AllowanceCase{"ThreeOverTwoSelectedKeepsTwo", k50, 0, 2, "xyz", 50, "xy" + std::string(48, 'a'), 2},
                      // U+1EC7 is one character of three bytes.
                      AllowanceCase{"PrecomposedCountsOne", "ab", 2, 2, "\u1EC7\u1EC7", 3, "ab\u1EC7", 5},
                      // e with two combining marks is three characters, though one grapheme.
                      AllowanceCase{"CombiningMarksCountEach", "ab", 2, 2, "e\u0323\u0302", 4, "abe\u0323", 5},
                      AllowanceCase{"EmptyTextAllowsMax", "", 0, 0, "\U0001F600\U0001F600\U0001F600", 2,
                                    "\U0001F600\U0001F600", 8},
                      AllowanceCase{"IllFormedBecomesReplacement", "", 0, 0, "a\xff" "b", 50, "a\uFFFD" "b", 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextFieldAllowance, ClipCountsScalarValuesNotGraphemesOrBytes) {
    Host h;
    auto field = h.field(false, 5);
    field->replace_range_with_text(std::nullopt, "e\u0301");  // 2 characters
    // The field holds two characters of its five, so three of the four three-byte letters fit.
    EXPECT_EQ(field->clip_to_max_len({2, 2}, "\u1EC7\u1EC7\u1EC7\u1EC7"), "\u1EC7\u1EC7\u1EC7");
    // The target range 0..3 covers the two existing characters, which count as freed, so five of
    // the six digits fit.
    EXPECT_EQ(field->clip_to_max_len({0, 3}, "123456"), "12345");  // the target's characters come back
}

// ---- offsets ----

TEST(TextFieldOffsets, MaskedDisplayOffsetsAreThreeBytesPerCharacter) {
    // Each masked character is shown as a three-byte bullet, so byte offset n maps to display
    // offset 3n.
    Host h;
    auto field = h.field_with("ab", 0, 0, false, true);
    EXPECT_EQ(field->byte_to_display_offset(1), 3u);
    EXPECT_EQ(field->byte_to_display_offset(2), 6u);
    // Display offset 4 falls inside the second bullet and maps back to the start of that
    // character, byte 1.
    EXPECT_EQ(field->display_to_byte_offset(4), 1u);
    EXPECT_EQ(field->display_to_byte_offset(7), 2u);  // past the last bullet: the end
    auto plain = h.field_with("ab", 0, 0);
    EXPECT_EQ(plain->byte_to_display_offset(1), 1u);
    EXPECT_EQ(plain->display_to_byte_offset(2), 2u);
}

TEST(TextFieldOffsets, Utf16WalkOverSurrogatePair) {
    Host h;
    // The emoji is four bytes and a surrogate pair of two units; "a" and "b" are one byte and one
    // unit each.
    auto field = h.field_with("a\U0001F600b", 0, 0);  // 6 bytes, 4 UTF-16 units
    struct Row {
        std::size_t bytes, units;
    };
    // Byte offsets inside the emoji (2 and 5) map to unit 3, after the pair; offsets past the end
    // clamp to 4.
    for (const Row row : {Row{0, 0}, Row{1, 1}, Row{2, 3}, Row{5, 3}, Row{6, 4}, Row{99, 4}}) {
        EXPECT_EQ(field->utf8_to_utf16_offset(row.bytes), row.units) << "byte " << row.bytes;
    }
    // Unit 2 falls between the halves of the pair and maps to byte 5, after the emoji; unit 10
    // clamps to the end, byte 6.
    for (const Row row : {Row{0, 0}, Row{1, 1}, Row{5, 2}, Row{5, 3}, Row{6, 4}, Row{6, 10}}) {
        EXPECT_EQ(field->utf16_to_utf8_offset(row.units), row.bytes) << "unit " << row.units;
    }
    // A reversed range is put in order before conversion: units 1..3 cover the emoji, bytes 1..5.
    EXPECT_EQ(field->utf16_range_to_bytes({3, 1}), (ByteRange{1, 5}));  // put in order
    EXPECT_EQ(field->byte_range_to_utf16({1, 6}), (Utf16Range{1, 4}));
}

// ---- grapheme boundaries ----

struct BoundaryCase {
    const char* name;
    std::string text;
    std::vector<std::size_t> boundaries;  // every cluster start, then the length
};

class Boundaries : public ::testing::TestWithParam<BoundaryCase> {};

// The checks run at every boundary and at one byte into every multi-byte cluster.
TEST_P(Boundaries, CaretStepsOverWholeClusters) {
    const BoundaryCase& c = GetParam();
    Host h;
    auto field = h.field_with(c.text, 0, 0, false, false, 100);
    const auto& b = c.boundaries;
    // From each boundary the neighbours are the adjacent ones; from inside a cluster they are
    // its own start and the next start.
    for (std::size_t i = 0; i < b.size(); ++i) {
        // The first boundary has no predecessor and gives 0; the last, the length, is its own
        // successor.
        EXPECT_EQ(field->previous_boundary(b[i]), i == 0 ? 0 : b[i - 1]) << "before " << b[i];
        EXPECT_EQ(field->next_boundary(b[i]), i + 1 == b.size() ? b[i] : b[i + 1]) << "after " << b[i];
        // Only clusters longer than one byte have an offset strictly inside them to test.
        if (i + 1 < b.size() && b[i + 1] - b[i] > 1) {
            EXPECT_EQ(field->previous_boundary(b[i] + 1), b[i]);
            EXPECT_EQ(field->next_boundary(b[i] + 1), b[i + 1]);
        }
    }
}

// Byte counts: U+1EC7 is three bytes (2..5); the decomposed letter is "e" plus two two-byte marks,
// five bytes; each regional indicator is four bytes, so a flag pair is eight; thumbs-up with a
// skin-tone modifier is 4+4=8; CR LF forms one cluster from 1 to 3.
INSTANTIATE_TEST_SUITE_P(
    TextField, Boundaries,
    ::testing::Values(
        BoundaryCase{"Empty", "", {0}},
        BoundaryCase{"Ascii", "abc", {0, 1, 2, 3}},
        BoundaryCase{"VietnamesePrecomposed", "Vi\u1EC7t", {0, 1, 2, 5, 6}},
        // e + dot below + circumflex: the same letter decomposed, one cluster of five bytes.
        BoundaryCase{"VietnameseDecomposed", "Vie\u0323\u0302t", {0, 1, 2, 7, 8}},
        BoundaryCase{"CombiningAcute", "e\u0301x", {0, 3, 4}},
        BoundaryCase{"SurrogatePairEmoji", "a\U0001F600", {0, 1, 5}},
        // man, ZWJ, woman, ZWJ, girl: one family of 18 bytes.
        BoundaryCase{"EmojiZwjSequence", "\U0001F468\u200D\U0001F469\u200D\U0001F467x", {0, 18, 19}},
        BoundaryCase{"RegionalIndicatorPairs", "\U0001F1FB\U0001F1F3\U0001F1EF\U0001F1F5", {0, 8, 16}},
        BoundaryCase{"SkinToneModifier", "\U0001F44D\U0001F3FD!", {0, 8, 9}},
        BoundaryCase{"CarriageReturnLineFeed", "a\r\nb", {0, 1, 3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextFieldBoundaries, OffsetsPastTheEndClampToIt) {
    Host h;
    auto field = h.field_with("ab", 0, 0);
    // An offset past the end is clamped to the length, 2.
    EXPECT_EQ(field->next_boundary(10), 2u);
    // Clamped to 2 first, then stepping back one cluster gives 1.
    EXPECT_EQ(field->previous_boundary(10), 1u);
    EXPECT_EQ(field->previous_boundary(0), 0u);
}

// ---- selection ----

TEST(TextFieldSelection, SelectToSwapsEndsWhenTheyCross) {
    // The anchor and caret both start at 5.
    Host h;
    auto field = h.field_with("abcdefghij", 5, 5);
    // Moving the caret end below the anchor puts the range in order and marks it reversed.
    field->select_to(2);
    EXPECT_EQ(field->selected_range(), (ByteRange{2, 5}));
    EXPECT_TRUE(field->selection_reversed());
    EXPECT_EQ(field->cursor_offset(), 2u);
    // Crossing back over the anchor at 5 swaps the order again and clears the reversed flag.
    field->select_to(8);
    EXPECT_EQ(field->selected_range(), (ByteRange{5, 8}));
    EXPECT_FALSE(field->selection_reversed());
    // Collapses the selection onto 3, dropping the anchor.
    field->move_caret_to(3);
    EXPECT_EQ(field->selected_range(), (ByteRange{3, 3}));
    // One repaint request for each of the three selection changes.
    EXPECT_EQ(h.notified, 3);
}

// ---- mouse ----

struct PressCase {
    // A press in window pixels and the byte offset expected for the caret.
    const char* name;
    std::string text;
    float x, y;
    std::size_t caret;
};

class MousePress : public ::testing::TestWithParam<PressCase> {};

TEST_P(MousePress, PutsTheCaretUnderThePointer) {
    const PressCase& c = GetParam();
    Host h;
    // The fixture paints the field at x 100..300, y 50..70 with ten-pixel characters.
    auto field = h.field_with(c.text, 0, 0);
    paint_fixed(*field);
    field->left_pressed(c.x, c.y, false);
    EXPECT_EQ(field->selected_range(), (ByteRange{c.caret, c.caret}));
    // A press focuses the field and starts a drag selection.
    EXPECT_TRUE(field->has_focus());
    EXPECT_TRUE(field->is_selecting());
}

// Worked rows: x=136 is 3.6 characters in and rounds to 4; x=121 on three three-byte letters is
// 2.1 characters, rounds to 2, byte 6; x=290 and x=20 clamp to the end and start. A press above
// the element (y=10) gives 0 and below it (y=90) gives the end.
INSTANTIATE_TEST_SUITE_P(TextField, MousePress,
                         ::testing::Values(PressCase{"AboveGivesStart", "abcdef", 135, 10, 0},
                                           PressCase{"BelowGivesEnd", "abcdef", 135, 90, 6},
                                           PressCase{"OnEmptyText", "", 160, 60, 0},
                                           PressCase{"NearestCaretPosition", "abcdef", 136, 60, 4},
                                           PressCase{"RightOfTextGivesEnd", "abcdef", 290, 60, 6},
                                           PressCase{"LeftOfTextGivesStart", "abcdef", 20, 60, 0},
                                           PressCase{"OnMultibyteLetter", "\u1EC7\u1EC7\u1EC7", 121, 60, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextFieldMouse, MaskedPressMapsBulletsBackToBytes) {
    Host h;
    auto field = h.field_with("\u1EC7ab", 0, 0, false, true);
    paint_fixed(*field);
    // The paint shows bullets: x=111 is 1.1 characters in and rounds to one, display offset 3,
    // which maps back to byte 3 after U+1EC7.
    field->left_pressed(111, 60, false);  // after the first bullet
    EXPECT_EQ(field->cursor_offset(), 3u);
}

TEST(TextFieldMouse, ShiftPressThenDragThenReleaseOutside) {
    Host h;
    auto field = h.field_with("abcdefghij", 5, 5);
    paint_fixed(*field);
    // x=120 is character 2; shift keeps the anchor at the old caret 5 and moves the caret to 2.
    field->left_pressed(120, 60, true);  // shift-press at 2
    EXPECT_EQ(field->selected_range(), (ByteRange{2, 5}));
    EXPECT_TRUE(field->selection_reversed());
    field->pointer_moved(180, 60);  // drag on to 8
    // x=180 is character 8, past the anchor, so the range is reordered and no longer reversed.
    EXPECT_EQ(field->selected_range(), (ByteRange{5, 8}));
    EXPECT_FALSE(field->selection_reversed());
    const int before = h.notified;
    field->left_released();  // released outside the field
    EXPECT_FALSE(field->is_selecting());
    // Releasing ends the drag without a repaint request.
    EXPECT_EQ(h.notified, before);
    field->pointer_moved(130, 60);  // no drag any more
    // After release, pointer movement no longer changes the selection.
    EXPECT_EQ(field->selected_range(), (ByteRange{5, 8}));
}

TEST(TextFieldMouse, WithoutAPaintEveryPressGivesZero) {
    Host h;
    auto field = h.field_with("abc", 2, 2);
    // With no last paint there is no line to hit-test, so the caret goes to 0 whatever the
    // position.
    field->left_pressed(150, 60, false);
    EXPECT_EQ(field->cursor_offset(), 0u);
}

// ---- the input method ----

TEST(TextFieldInputMethod, ComposeThenReplaceCompositionThenUnmark) {
    // A new composition goes in at the caret and is marked.
    Host h;
    auto field = h.field();
    field->replace_and_mark_text_in_range(std::nullopt, "a", std::nullopt);
    EXPECT_EQ(field->text(), "a");
    EXPECT_EQ(field->marked_range(), (ByteRange{0, 1}));
    // With a composition open and no range given, the new text replaces the marked text instead of
    // being added.
    field->replace_and_mark_text_in_range(std::nullopt, "\u1EA1", std::nullopt);
    EXPECT_EQ(field->text(), "\u1EA1");
    EXPECT_EQ(field->marked_range(), (ByteRange{0, 3}));
    EXPECT_EQ(field->selected_range(), (ByteRange{3, 3}));
    // The field keeps marked ranges in bytes (0..3); the input-method view gives UTF-16 units
    // (0..1).
    EXPECT_EQ(input_method::marked_range(*field), (Utf16Range{0, 1}));
    const FieldText shown = field_display_text(*field);
    // The display has one three-byte run in the text colour, with its flag set while the text is
    // marked.
    EXPECT_EQ(shown.runs, (std::vector<TextRun>{{3, kFieldTextColour, true}}));
    const int before = h.notified;
    field->unmark_text();
    EXPECT_EQ(field->text(), "\u1EA1");
    EXPECT_FALSE(field->marked_range());
    // Unmarking keeps the text, clears the mark and its run flag, and requests no repaint.
    EXPECT_EQ(h.notified, before);
    EXPECT_EQ(field_display_text(*field).runs, (std::vector<TextRun>{{3, kFieldTextColour, false}}));
}

TEST(TextFieldInputMethod, CompositionInFullFieldInsertsNothingAndMarksNothing) {
    Host h;
    auto field = h.field_with(k50, 50, 50);
    // No room means nothing is inserted, so no mark is made and the proposed selection is ignored.
    field->replace_and_mark_text_in_range(std::nullopt, "a", Utf16Range{1, 1});
    EXPECT_EQ(field->text(), k50);
    EXPECT_FALSE(field->marked_range());
    EXPECT_EQ(field->selected_range(), (ByteRange{50, 50}));
}

TEST(TextFieldInputMethod, NewSelectionCountsWithinInsertedTextAndClampsToIt) {
    Host h;
    auto field = h.field_with("xy", 1, 1);
    // "ệ😀" inserted at 1: UTF-16 1..3 of it is the emoji, bytes 3..7 of it.
    field->replace_and_mark_text_in_range(std::nullopt, "\u1EC7\U0001F600", Utf16Range{1, 3});
    EXPECT_EQ(field->selected_range(), (ByteRange{4, 8}));
    // Inside the surrogate pair and past the end: whole characters, never past the insertion.
    field->replace_and_mark_text_in_range(std::nullopt, "\u1EC7\U0001F600", Utf16Range{2, 40});
    EXPECT_EQ(field->selected_range(), (ByteRange{8, 8}));
    EXPECT_EQ(field->marked_range(), (ByteRange{1, 8}));
    EXPECT_EQ(field->text(), "x\u1EC7\U0001F600y");
}

TEST(TextFieldInputMethod, ReplaceTextInRangeEndsCompositionAndTakesOrderedClampedRange) {
    Host h;
    auto field = h.field_with("abcd", 4, 4);
    field->replace_and_mark_text_in_range(std::nullopt, "x", std::nullopt);
    // The reversed UTF-16 range 3..1 is put in order to 1..3 ("bc") and replaced; the open
    // composition ends as well.
    field->replace_range_with_text(Utf16Range{3, 1}, "Q");  // reversed
    EXPECT_EQ(field->text(), "aQdx");
    EXPECT_FALSE(field->marked_range());
    // The caret goes after the inserted "Q".
    EXPECT_EQ(field->cursor_offset(), 2u);
    // The end is clamped to the text's length, so "dx" is replaced.
    field->replace_range_with_text(Utf16Range{2, 99}, "!");  // past the end
    EXPECT_EQ(field->text(), "aQ!");
}

TEST(TextFieldInputMethod, TextForRange) {
    Host h;
    auto field = h.field_with("a\U0001F600", 0, 0);
    Utf16Range adjusted;
    // Units 1..2 cut the emoji's surrogate pair, so the range widens to whole characters, 1..3,
    // and the adjusted range is reported.
    EXPECT_EQ(input_method::text_for_range(*field, {1, 2}, &adjusted), "\U0001F600");
    EXPECT_EQ(adjusted, (Utf16Range{1, 3}));
    // A reversed range running past the end is ordered and clamped to 0..3, the whole text.
    EXPECT_EQ(input_method::text_for_range(*field, {7, 0}, &adjusted), "a\U0001F600");
    EXPECT_EQ(adjusted, (Utf16Range{0, 3}));

    auto masked = h.field_with("p\u1EC7ss", 0, 0, false, true);
    // Masked text is returned as one bullet per character, never the characters themselves; the
    // adjusted range may be omitted.
    EXPECT_EQ(input_method::text_for_range(*masked, {0, 4}, &adjusted), "\u2022\u2022\u2022\u2022");
    EXPECT_EQ(input_method::text_for_range(*masked, {1, 2}, nullptr), "\u2022");
}

TEST(TextFieldInputMethod, PointAndBoundsQueriesNeedAPaint) {
    Host h;
    auto field = h.field_with("ab\u1EC7d", 0, 0);
    // Both queries need a last paint and give nothing before one.
    EXPECT_FALSE(input_method::character_index_for_point(*field, 110, 60));
    EXPECT_FALSE(input_method::bounds_for_range(*field, {0, 1}));
    paint_fixed(*field);
    struct Row {
        float x, y;
        std::optional<std::size_t> index;
    };
    // The indexes count UTF-16 units: x=139 is 39 pixels in, the fourth character "d", unit 3
    // though byte 5. Points beyond the 40 pixels of text, left or right of the element, or outside
    // y 50..70 give nothing.
    for (const Row row : {Row{125, 60, 2}, Row{100, 60, 0}, Row{139, 69, 3}, Row{145, 60, std::nullopt},
                          Row{99, 60, std::nullopt}, Row{301, 60, std::nullopt}, Row{120, 49, std::nullopt},
                          Row{120, 71, std::nullopt}}) {
        EXPECT_EQ(input_method::character_index_for_point(*field, row.x, row.y), row.index) << row.x << "," << row.y;
    }
    // Units 1..3 are "b" and U+1EC7, which span pixels 10..30 of the line, so x 110 with width 20
    // across the element's full height.
    EXPECT_EQ(input_method::bounds_for_range(*field, {1, 3}), (FieldBounds{110, 50, 20, 20}));
    const auto selected = input_method::selected_range(*field);
    // The input-method view of the collapsed caret at 0, in UTF-16 units.
    EXPECT_EQ(selected.range, (Utf16Range{0, 0}));
}

// ---- paint plan ----

TEST(TextFieldPaint, PlaceholderBulletsSelectionAndCaret) {
    Host h;
    auto empty = h.field(true, 128);
    // An empty field shows the placeholder in the placeholder colour even when masked, not
    // bullets.
    FieldText shown = field_display_text(*empty);
    EXPECT_EQ(shown.display_text, "Tài khoản");
    EXPECT_EQ(shown.runs.at(0).colour, kFieldPlaceholderColour);
    FixedAdvanceLine line(std::string(shown.display_text.view()));
    // The caret sits at the element's left edge with the full element height.
    EXPECT_EQ(field_rects(*empty, line, kPainted).caret, (FieldBounds{100, 50, kFieldCaretWidth, 20}));

    auto masked = h.field_with("abc", 1, 2, false, true, 128);
    shown = field_display_text(*masked);
    EXPECT_EQ(shown.display_text, "\u2022\u2022\u2022");
    const FixedAdvanceLine bullets(std::string(shown.display_text.view()));
    const FieldRects rects = field_rects(*masked, bullets, kPainted);
    // Bytes 1..2 select the second bullet, pixels 10..20 of the line.
    EXPECT_EQ(rects.selection, (FieldBounds{110, 50, 10, 20}));
    // A non-empty selection is drawn without a caret.
    EXPECT_FALSE(rects.caret);
    EXPECT_EQ(masked->byte_to_display_offset(1), 3u);
    EXPECT_EQ(masked->byte_to_display_offset(2), 6u);

    auto plain = h.field_with("abcd", 3, 3);
    const FixedAdvanceLine text_line("abcd");
    // A caret at byte 3 of "abcd" is three ten-pixel characters in, x=130.
    EXPECT_EQ(field_rects(*plain, text_line, kPainted).caret, (FieldBounds{130, 50, kFieldCaretWidth, 20}));
}

// ---- wiping ----

TEST(TextFieldWiping, ClearAndEveryReplacementWipeTheWholeOldStorage) {
    // The check is created after the password is in, so it sees the insert, delete, compose and
    // commit below and the clear at the end.
    Host h;
    auto field = h.field(true, 128);
    field->replace_range_with_text(std::nullopt, "secret-password");
    field->move_caret_to(6);
    launcher_test::ZeroingCheck check;
    field->replace_range_with_text(std::nullopt, "X");              // insert
    field->select_to(0);
    field->replace_range_with_text(std::nullopt, "");               // delete
    field->replace_and_mark_text_in_range(std::nullopt, "\u1EA1", std::nullopt);  // compose
    field->replace_range_with_text(std::nullopt, "pw");            // commit
    // Each of the four edits must show at least one freed block between them.
    EXPECT_GE(check.freed_blocks(), 4u);
    const std::size_t before_clear = check.freed_blocks();
    field->clear_text();
    // Clearing frees exactly one more block, the storage that held "pw".
    EXPECT_EQ(check.freed_blocks(), before_clear + 1);
    // The largest freed block is at least as long as the password, so the storage that held it is
    // among those checked.
    EXPECT_GE(check.largest_block(), std::string_view("secret-password").size());
    // No freed block may be dirty when the check reads it.
    EXPECT_EQ(check.dirty_blocks(), 0u);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(field->selected_range(), (ByteRange{0, 0}));
    // Clearing also drops the last layout, so hit tests need a fresh paint.
    EXPECT_FALSE(field->last_layout());
}

TEST(TextFieldWiping, ClearKeepsADragGoingAndDropsTheComposition) {
    Host h;
    auto field = h.field_with("abc", 1, 3, true);
    paint_fixed(*field);
    // x=110 puts the caret at 1 and starts a drag.
    field->left_pressed(110, 60, false);
    // Opens a composition that the clear must drop.
    field->replace_and_mark_text_in_range(std::nullopt, "x", std::nullopt);
    h.notified = 0;
    field->clear_text();
    // The drag survives the clear, though the selection collapses and is no longer reversed.
    EXPECT_TRUE(field->is_selecting());
    EXPECT_FALSE(field->selection_reversed());
    EXPECT_FALSE(field->marked_range());
    // Clearing requests exactly one repaint.
    EXPECT_EQ(h.notified, 1);
}

}  // namespace
}  // namespace text_field_test
