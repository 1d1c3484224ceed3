#include "utf8.hpp"

namespace launcher_core::utf8 {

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
    char32_t cp = s[0] & (0xff >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (s[i] & 0x3f);
    return cp;
}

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

}  // namespace launcher_core::utf8
