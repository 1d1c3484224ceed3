// The positions of a text field's text: UTF-8 byte offsets (what the field stores), display
// offsets (into the painted text, one three-byte bullet per character when masked) and UTF-16
// offsets (the input method's unit). Every function takes well-formed UTF-8 and never fails:
// offsets past the end clamp to the end, offsets inside a character count that character.
#pragma once

#include <cstddef>
#include <string_view>

namespace launcher_ui::text_offsets {

// The bullet a masked field shows per character, and its UTF-8 length.
inline constexpr std::string_view kBullet = "\u2022";
inline constexpr std::size_t kBulletBytes = 3;

// Unicode scalar values in `text`.
std::size_t char_count(std::string_view text);

// Byte offset at which character number `index` starts, or the length when there are fewer.
std::size_t byte_offset_of_char(std::string_view text, std::size_t index);

std::size_t byte_to_display(std::string_view text, bool masked, std::size_t byte_offset);
std::size_t display_to_byte(std::string_view text, bool masked, std::size_t display_offset);

// Walks the characters keeping byte and UTF-16 sums and stops before the first character at
// which the sum being compared reaches the offset.
std::size_t utf8_to_utf16(std::string_view text, std::size_t byte_offset);
std::size_t utf16_to_utf8(std::string_view text, std::size_t utf16_offset);

// The byte offset at or before `byte_offset` that starts a character (or the length).
std::size_t floor_char_boundary(std::string_view text, std::size_t byte_offset);

}  // namespace launcher_ui::text_offsets
