// The focused field's side of the input method, in UTF-16 code units of the field's text. The
// Qt layer translates the platform's queries and events into these calls. A masked field
// answers with one U+2022 per character and never hands out its text.
#pragma once

#include "secret.hpp"
#include "text_field/text_field.hpp"

#include <optional>

namespace launcher_ui::input_method {

struct SelectedRange {
    Utf16Range range;
    bool reversed = false;
};

SelectedRange selected_range(const TextField& field);
std::optional<Utf16Range> marked_range(const TextField& field);

// The text of `range` widened to whole characters (bullets when masked); `adjusted` receives the
// widened range.
launcher_core::SecretString text_for_range(const TextField& field, Utf16Range range, Utf16Range* adjusted);

// The window rectangle spanning `range` on the last painted line; none before the first paint.
std::optional<FieldBounds> bounds_for_range(const TextField& field, Utf16Range range);

// The UTF-16 offset of the character under a window point; none outside the last painted
// element, past the end of the line, or before the first paint.
std::optional<std::size_t> character_index_for_point(const TextField& field, float x, float y);

}  // namespace launcher_ui::input_method
