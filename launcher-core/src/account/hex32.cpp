/*
 * Converts between secret bytes and hex text. Encoding writes two lower-case digits per byte, high
 * nibble first. Both decoders share one exact-length parser that yields nothing unless every pair
 * of characters is hex.
 */
#include "account/hex32.hpp"

#include "byte_class.hpp"

#include <cstddef>

namespace launcher_core {

namespace {

// `text` as exactly `size` bytes. The scratch buffer wipes itself when it is dropped on failure.
std::optional<SecretBytes> decode_exact(std::string_view text, std::size_t size) {
    if (text.size() != 2 * size) return std::nullopt;
    SecretBytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        const auto high = hex_digit_value(text[2 * i]);
        const auto low = hex_digit_value(text[2 * i + 1]);
        if (!high || !low) return std::nullopt;
        // The pair "3c" gives 3 * 16 + 12 = 60.
        bytes[i] = static_cast<std::uint8_t>(*high * 16 + *low);
    }
    return bytes;
}

}  // namespace

SecretString hex32_encode(std::span<const std::uint8_t, 32> bytes) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    SecretString text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        // For byte 0x3c, shifting right by four picks digit 3, and masking with 0x0f picks digit
        // 12, which is 'c'.
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

std::optional<SecretBytes> hex32_decode(std::string_view text) { return decode_exact(text, 32); }

std::optional<SecretBytes> hex16_decode(std::string_view text) { return decode_exact(text, 16); }

}  // namespace launcher_core
