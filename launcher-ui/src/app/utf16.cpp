/*
 * Converts UTF-8 to UTF-16, decoding one sequence at a time and writing surrogate pairs above the
 * Basic Multilingual Plane.
 */
#include "app/utf16.hpp"

#include "utf8.hpp"

namespace launcher_ui {

std::optional<std::u16string> utf16_from_utf8(std::string_view text) {
    std::u16string out;
    // Enough for the whole result, since no sequence gives more UTF-16 units than it has bytes.
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = launcher_core::utf8::sequence_length(text);
        // A zero length marks a malformed sequence and refuses the whole text.
        if (length == 0) return std::nullopt;
        const char32_t cp = launcher_core::utf8::decode(text, length);
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // U+1F600: 0x1F600 - 0x10000 = 0xF600, high unit 0xD800 + 0x3D = 0xD83D, low unit
            // 0xDC00 + 0x200 = 0xDE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace launcher_ui
