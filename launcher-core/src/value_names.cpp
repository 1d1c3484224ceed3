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

std::string unknown_variant(std::string_view variant, std::initializer_list<std::string_view> expected) {
    std::string names;
    if (expected.size() > 2) names = "one of ";
    std::size_t i = 0;
    for (const std::string_view name : expected) {
        if (i > 0) names += (expected.size() == 2) ? " or " : ", ";
        names += fmt::format("`{}`", name);
        ++i;
    }
    if (expected.size() == 0) return fmt::format("unknown variant `{}`, there are no variants", variant);
    return fmt::format("unknown variant `{}`, expected {}", variant, names);
}

}  // namespace launcher_core::value_names
