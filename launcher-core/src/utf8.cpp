/*
 * Builds validation, decoding, encoding, lossy repair and white-space trimming on the header's
 * check_sequence and sequence_length, which classify the sequence at the front of a view. Each
 * loop consumes whole sequences with remove_prefix or remove_suffix, so the trimmed results are
 * slices of the caller's text.
 */
#include "utf8.hpp"

namespace launcher_core::utf8 {

// Empty text is valid; any ill-formed or truncated sequence makes the whole text invalid.
bool is_valid(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = sequence_length(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

char32_t decode(std::string_view text, std::size_t length) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    if (length == 1) return s[0];
    // The lead byte keeps its low 7 - length bits (masks 0x1f, 0x0f, 0x07) and each continuation
    // adds six: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = s[0] & (0xff >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (s[i] & 0x3f);
    return cp;
}

// The encoded length follows the ranges 0x80, 0x800 and 0x10000; the lead byte's high bits
// announce it.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

std::string lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const SequenceCheck check = check_sequence(text);
        // A complete sequence is copied as is; otherwise one U+FFFD replaces the lead byte with
        // its well-formed continuations, or a single stray byte, so E2 82 41 becomes U+FFFD then
        // "A".
        if (check.expected != 0 && check.valid == check.expected) {
            out.append(text.substr(0, check.expected));
            text.remove_prefix(check.expected);
        } else {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(check.valid == 0 ? 1 : check.valid);
        }
    }
    return out;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = sequence_length(text);
        if (length == 0 || !is_white_space(decode(text, length))) break;
        text.remove_prefix(length);
    }
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        // Step back over continuation bytes to the start of the last sequence.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const std::string_view last = text.substr(start);
        const std::size_t length = sequence_length(last);
        // If the bytes from there are not exactly one well-formed sequence, trimming stops, as in
        // trim_start.
        if (length != last.size() || !is_white_space(decode(last, length))) break;
        text.remove_suffix(last.size());
    }
    return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace launcher_core::utf8
