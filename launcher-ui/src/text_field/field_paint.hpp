// What a text field paints, worked out without a painter: the display text (bullets when
// masked, the placeholder when empty) with its coloured runs and the composition's underline,
// then, once the line is shaped, the selection and caret rectangles. Colours are 0xRRGGBBAA.
#pragma once

#include "secret.hpp"
#include "text_field/shaped_line.hpp"
#include "text_field/text_field.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace launcher_ui {

inline constexpr std::uint32_t kFieldTextColour = 0x142030FF;
inline constexpr std::uint32_t kFieldPlaceholderColour = 0x455B73B8;
inline constexpr std::uint32_t kFieldSelectionColour = 0xA9221E30;
inline constexpr std::uint32_t kFieldCaretColour = 0xA9221EFF;
inline constexpr std::uint32_t kFieldBackground = 0xFFF9F8F5;  // 0xFFF9F8 at alpha 0xF5
inline constexpr std::uint32_t kFieldBorderFocused = 0xA9221EFF;
inline constexpr std::uint32_t kFieldBorderUnfocused = 0x14203052;
inline constexpr float kFieldCaretWidth = 1.5f;  // not scaled

// One run of the display text: `length` bytes in one colour, underlined (1 pixel, straight) or not.
struct TextRun {
    std::size_t length = 0;
    std::uint32_t colour = 0;
    bool underline = false;
    bool operator==(const TextRun&) const = default;
};

struct FieldText {
    launcher_core::SecretString display_text;
    std::vector<TextRun> runs;
};

// The display text and its runs; `text_colour` is the inherited text style's colour.
FieldText field_display_text(const TextField& field, std::uint32_t text_colour = kFieldTextColour);

struct FieldRects {
    std::optional<FieldBounds> selection;  // under the text, kFieldSelectionColour
    std::optional<FieldBounds> caret;      // drawn only while the field holds the focus
};

// The selection (a non-empty selection of non-empty text) or else the caret, placed on `line`
// inside the text element's `bounds`.
FieldRects field_rects(const TextField& field, const ShapedLine& line, FieldBounds bounds);

}  // namespace launcher_ui
