/*
 * Builds what a field paints from the field alone. The display text is cut into runs whose lengths
 * add up to its byte length. The rectangles are then placed on the shaped line using display
 * offsets, because bullets and text differ in byte length.
 */
#include "text_field/field_paint.hpp"

#include "text_field/offsets.hpp"

namespace launcher_ui {

FieldText field_display_text(const TextField& field, std::uint32_t text_colour) {
    FieldText out;
    if (field.text().empty()) {
        out.display_text.assign(field.placeholder());
        // The placeholder is one run in the placeholder colour, whatever the text colour or
        // composition.
        out.runs.push_back({out.display_text.size(), kFieldPlaceholderColour, false});
        return out;
    }
    if (field.masked()) {
        const std::size_t count = text_offsets::char_count(field.text());
        // Each character becomes one bullet of kBulletBytes bytes, so positions must pass through
        // byte_to_display_offset.
        out.display_text.reserve(count * text_offsets::kBulletBytes);
        for (std::size_t i = 0; i < count; ++i) out.display_text.append(text_offsets::kBullet);
    } else {
        out.display_text.assign(field.text());
    }
    const std::size_t length = out.display_text.size();
    if (const auto marked = field.marked_range()) {
        const std::size_t start = field.byte_to_display_offset(marked->start);
        const std::size_t end = field.byte_to_display_offset(marked->end);
        // Cuts the text into the part before the composition, the underlined composition and the
        // part after, dropping empty pieces; for example, 10 bytes with 3..5 marked give runs of
        // 3, 2 underlined, and 5.
        for (const TextRun run : {TextRun{start, text_colour, false}, TextRun{end - start, text_colour, true},
                                  TextRun{length - end, text_colour, false}}) {
            if (run.length != 0) out.runs.push_back(run);
        }
    } else {
        out.runs.push_back({length, text_colour, false});
    }
    return out;
}

FieldRects field_rects(const TextField& field, const ShapedLine& line, FieldBounds bounds) {
    FieldRects out;
    const std::size_t start = field.byte_to_display_offset(field.selected_range().start);
    const std::size_t end = field.byte_to_display_offset(field.selected_range().end);
    // Returning here means a selection and a caret are never both set.
    if (!field.text().empty() && start < end) {
        const float left = line.x_for_index(start);
        out.selection = FieldBounds{bounds.x + left, bounds.y, line.x_for_index(end) - left, bounds.height};
        return out;
    }
    // Empty text puts the caret at 0, because the shaped line holds the placeholder.
    const float x = field.text().empty() ? 0.0f : line.x_for_index(field.byte_to_display_offset(field.cursor_offset()));
    out.caret = FieldBounds{bounds.x + x, bounds.y, kFieldCaretWidth, bounds.height};
    return out;
}

}  // namespace launcher_ui
