/*
 * Answers the input method in UTF-16 offsets by converting through the field's byte and display
 * offsets. Text answers come from the field's text, with bullets when it is masked. Geometry
 * answers come from the layout and bounds of the field's last paint, so they are none until it has
 * been painted.
 */
#include "text_field/input_method.hpp"

#include "text_field/offsets.hpp"

namespace launcher_ui::input_method {

using launcher_core::SecretString;

SelectedRange selected_range(const TextField& field) {
    return {field.byte_range_to_utf16(field.selected_range()), field.selection_reversed()};
}

std::optional<Utf16Range> marked_range(const TextField& field) {
    if (const auto marked = field.marked_range()) return field.byte_range_to_utf16(*marked);
    return std::nullopt;
}

SecretString text_for_range(const TextField& field, Utf16Range range, Utf16Range* adjusted) {
    // The byte range is converted back to UTF-16 so that adjusted reports the range after widening
    // to whole characters.
    const ByteRange bytes = field.utf16_range_to_bytes(range);
    if (adjusted != nullptr) *adjusted = field.byte_range_to_utf16(bytes);
    const std::string_view part = field.text().substr(bytes.start, bytes.end - bytes.start);
    if (!field.masked()) return SecretString(part);
    SecretString bullets;
    // One bullet is produced per character of the requested part, so the length matches what the
    // field paints.
    const std::size_t count = text_offsets::char_count(part);
    bullets.reserve(count * text_offsets::kBulletBytes);
    for (std::size_t i = 0; i < count; ++i) bullets.append(text_offsets::kBullet);
    return bullets;
}

std::optional<FieldBounds> bounds_for_range(const TextField& field, Utf16Range range) {
    const auto& line = field.last_layout();
    const auto bounds = field.last_bounds();
    // Before the first paint there is no line or element to measure against.
    if (!line || !bounds) return std::nullopt;
    const ByteRange bytes = field.utf16_range_to_bytes(range);
    // Display offsets are used because a masked line is shaped from bullets, not from the field's
    // text.
    const float start = line->x_for_index(field.byte_to_display_offset(bytes.start));
    const float end = line->x_for_index(field.byte_to_display_offset(bytes.end));
    return FieldBounds{bounds->x + start, bounds->y, end - start, bounds->height};
}

std::optional<std::size_t> character_index_for_point(const TextField& field, float x, float y) {
    const auto& line = field.last_layout();
    const auto bounds = field.last_bounds();
    if (!line || !bounds || !bounds->contains(x, y)) return std::nullopt;
    // The x position is made relative to the element's left edge; y is only checked against the
    // bounds.
    const auto display = line->index_for_x(x - bounds->x);
    if (!display) return std::nullopt;
    // The result goes from display offset to byte offset to UTF-16 offset.
    return field.utf8_to_utf16_offset(field.display_to_byte_offset(*display));
}

}  // namespace launcher_ui::input_method
