#include "trust/hex.hpp"

#include "byte_class.hpp"

#include <fmt/format.h>

namespace launcher_core {

namespace {

// The offending byte as a quoted character: printable ASCII as itself, the usual escapes, and
// any other byte by its code point (the byte read as Latin-1), e.g. '\u{c3}'.
std::string quoted_character(unsigned char byte) {
    switch (byte) {
        case '\0': return "'\\0'";
        case '\t': return "'\\t'";
        case '\n': return "'\\n'";
        case '\r': return "'\\r'";
        case '\'': return "'\\''";
        case '\\': return "'\\\\'";
        default: break;
    }
    if (byte >= 0x20 && byte < 0x7f) return fmt::format("'{}'", static_cast<char>(byte));
    return fmt::format("'\\u{{{:x}}}'", byte);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::unexpected<std::string>("Odd number of digits");
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto high = hex_digit_value(text[i]);
        if (!high) {
            return std::unexpected(
                fmt::format("Invalid character {} at position {}", quoted_character(static_cast<unsigned char>(text[i])), i));
        }
        const auto low = hex_digit_value(text[i + 1]);
        if (!low) {
            return std::unexpected(fmt::format("Invalid character {} at position {}",
                                               quoted_character(static_cast<unsigned char>(text[i + 1])), i + 1));
        }
        out.push_back(static_cast<std::uint8_t>(*high * 16 + *low));
    }
    return out;
}

namespace {

// Whether every byte is one of 0-9 and a-f. Tested without a branch per byte: the digits of a hash
// come in random order, and a test that branches on each one mispredicts about every other byte,
// which counts with the hundreds of thousands of hashes of a large release manifest.
bool all_lower_hex(std::string_view value) {
    bool ok = true;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        ok &= (static_cast<unsigned char>(byte - '0') < 10) | (static_cast<unsigned char>(byte - 'a') < 6);
    }
    return ok;
}

}  // namespace

Result<void> require_lower_hex(std::string_view value, std::size_t length, std::string_view label) {
    if (value.size() == length && all_lower_hex(value)) return {};
    return fail(CoreError::InvalidManifest{
        fmt::format("invalid hex in {}: expected {} lowercase hex characters", label, length)});
}

}  // namespace launcher_core
