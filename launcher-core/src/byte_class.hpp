// Byte classes shared by the validators, and ASCII case folding. Each class tests one byte;
// `every_byte` applies one to a whole text (the empty text passes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher_core {

constexpr bool is_ascii_alnum(char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
}
constexpr bool is_decimal_digit(char b) { return b >= '0' && b <= '9'; }
constexpr bool is_control_byte(char b) { return static_cast<unsigned char>(b) < 0x20 || b == 0x7F; }
constexpr bool is_visible_ascii(char b) { return b >= 0x21 && b <= 0x7E; }
constexpr bool is_printable_ascii(char b) { return b >= 0x20 && b <= 0x7E; }
constexpr bool is_pack_name_byte(char b) { return is_ascii_alnum(b) || b == '-' || b == '.' || b == '_'; }
constexpr bool is_hex_digit(char b) {
    return is_decimal_digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}
// The value of one hex digit of either case; none for any other character.
constexpr std::optional<std::uint8_t> hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}
constexpr bool is_host_byte(char b) { return is_ascii_alnum(b) || b == '-' || b == '.' || b == ':' || b == '_'; }
constexpr bool is_txn_id_byte(char b) { return is_ascii_alnum(b) || b == '-' || b == '_'; }
constexpr bool is_lower_hex_digit(char b) { return is_decimal_digit(b) || (b >= 'a' && b <= 'f'); }
constexpr bool is_lower_alnum(char b) { return (b >= 'a' && b <= 'z') || is_decimal_digit(b); }

constexpr bool every_byte(std::string_view text, bool (*test)(char)) {
    for (char b : text) {
        if (!test(b)) return false;
    }
    return true;
}

constexpr char ascii_lower(char b) { return (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b; }
constexpr char ascii_upper(char b) { return (b >= 'a' && b <= 'z') ? static_cast<char>(b - 'a' + 'A') : b; }

// `text` with its ASCII letters in lower case; every other byte as it is.
inline std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& b : out) b = ascii_lower(b);
    return out;
}

// Equal when ASCII letters are folded to one case; every other byte compares as it is.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// A prefix test on bytes, ASCII letters folded; a text too short is no match.
constexpr bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace launcher_core
