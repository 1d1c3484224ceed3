/*
 * Converts between the field's kinds of position by walking UTF-8 characters from their lead
 * bytes: byte offsets, character indices, masked display offsets (one three-byte bullet per
 * character) and UTF-16 units. Each walk starts at byte 0 and stops at the text's end, so offsets
 * past the end clamp instead of failing.
 */
#include "text_field/offsets.hpp"

#include <algorithm>

namespace launcher_ui::text_offsets {

namespace {

// Continuation bytes have the pattern 10xxxxxx, and every other byte starts a character.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// Length of the character starting at `text[i]`, from its lead byte (the text is well formed).
std::size_t char_length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Below 0x80 is ASCII, below 0xe0 starts two bytes, below 0xf0 three and the rest four; the
    // min keeps a short final character from stepping past the end.
    std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    return std::min(length, text.size() - i);
}

}  // namespace

std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return !is_continuation(c); }));
}

std::size_t byte_offset_of_char(std::string_view text, std::size_t index) {
    std::size_t i = 0;
    for (std::size_t n = 0; i < text.size() && n < index; ++n) i += char_length(text, i);
    return i;
}

std::size_t byte_to_display(std::string_view text, bool masked, std::size_t byte_offset) {
    if (!masked) return byte_offset;
    // Example: masked "aé" with byte offset 3 counts two characters, giving display offset 6.
    return kBulletBytes * char_count(text.substr(0, std::min(byte_offset, text.size())));
}

std::size_t display_to_byte(std::string_view text, bool masked, std::size_t display_offset) {
    if (!masked) return display_offset;
    // Division rounds down, so display offset 4, inside the second bullet, maps to character 1 and
    // to that character's start byte.
    return byte_offset_of_char(text, display_offset / kBulletBytes);
}

std::size_t utf8_to_utf16(std::string_view text, std::size_t byte_offset) {
    std::size_t bytes = 0;
    std::size_t units = 0;
    while (bytes < text.size() && bytes < byte_offset) {
        const std::size_t length = char_length(text, bytes);
        bytes += length;
        // A four-byte character takes a surrogate pair in UTF-16. Example: "a😀" with byte offset 5
        // gives 1 + 2 = 3 units.
        units += length == 4 ? 2 : 1;
    }
    return units;
}

std::size_t utf16_to_utf8(std::string_view text, std::size_t utf16_offset) {
    std::size_t bytes = 0;
    std::size_t units = 0;
    while (bytes < text.size() && units < utf16_offset) {
        const std::size_t length = char_length(text, bytes);
        bytes += length;
        // The walk stops only once the unit sum reaches the offset, so an offset between the two
        // halves of a pair lands after the whole character.
        units += length == 4 ? 2 : 1;
    }
    return bytes;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t byte_offset) {
    if (byte_offset >= text.size()) return text.size();
    while (byte_offset > 0 && is_continuation(text[byte_offset])) --byte_offset;
    return byte_offset;
}

}  // namespace launcher_ui::text_offsets
