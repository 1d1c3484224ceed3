/*
 * Builds the readers' error texts with fmt: descriptions of a value found, phrases for what was
 * expected, and the sentences joining them. Each function returns a new string; the found_*
 * results and the header's constants are the parts invalid_type and invalid_value take, and
 * unknown_field and unknown_variant share one joiner for the accepted names.
 */
#include "value_names.hpp"

#include <fmt/format.h>

#include <cmath>

namespace launcher_core::value_names {

std::string record(std::string_view name) { return fmt::format("struct {}", name); }

std::string enumeration(std::string_view name) { return fmt::format("enum {}", name); }

std::string found_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }

std::string found_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }

std::string found_float(double value) {
    // A whole number keeps a ".0" so that it is visibly a float ("1.0", not "1").
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e16) {
        return fmt::format("floating point `{:.1f}`", value);
    }
    return fmt::format("floating point `{}`", value);
}

// Only the quote, the backslash and ASCII control bytes are escaped; bytes from 0x80 up pass
// through unchanged, so the text keeps whatever encoding the input had.
std::string found_string(std::string_view value) {
    std::string out = "string \"";
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

// fmt writes a bool as true or false.
std::string found_bool(bool value) { return fmt::format("boolean `{}`", value); }

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::uint64_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string duplicate_field(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

std::string record_with_elements(std::string_view name, std::size_t count) {
    return fmt::format("struct {} with {} elements", name, count);
}

namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names) {
    // Both callers return before calling this with an empty list.
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    // Three or more names: "one of `a`, `b`, `c`".
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

}  // namespace

std::string unknown_field(std::string_view field, std::span<const std::string_view> expected) {
    // An empty list of accepted names gets its own sentence instead of an empty "expected".
    if (expected.empty()) return fmt::format("unknown field `{}`, there are no fields", field);
    return fmt::format("unknown field `{}`, expected {}", field, expected_names(expected));
}

std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
    if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", variant);
    return fmt::format("unknown variant `{}`, expected {}", variant, expected_names(expected));
}

}  // namespace launcher_core::value_names
