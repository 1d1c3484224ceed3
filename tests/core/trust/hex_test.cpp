// Hex decoding of keys and signatures (either case) and the strict lowercase rule of key ids,
// public keys and digests.
#include "trust/hex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher_core {
namespace {

// Both letter cases decode: "AbCdEF" gives 0xab 0xcd 0xef, and empty text gives an empty byte
// vector.
TEST(DecodeHex, DecodesEitherCase) {
    struct Case {
        std::string text;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"", {}},
        {"00ff7f", {0x00, 0xff, 0x7f}},
        {"AbCdEF", {0xab, 0xcd, 0xef}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_hex(c.text), c.bytes) << c.text;
}

// Each failure reports a single reason; the length is checked before any digit, so "zz0" reports
// an odd count rather than the 'z'.
TEST(DecodeHex, NamesTheFirstFault) {
    struct Case {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"abc", "Odd number of digits"},
        {"zz0", "Odd number of digits"},  // length is looked at before the digits
        {"zz", "Invalid character 'z' at position 0"},
        {"0g", "Invalid character 'g' at position 1"},
        {"00 1", "Invalid character ' ' at position 2"},
        {"0x12", "Invalid character 'x' at position 1"},
        {"00\n0", "Invalid character '\\n' at position 2"},
        {std::string("0\0", 2), "Invalid character '\\0' at position 1"},
        {"\xc3\xa9", "Invalid character '\\u{c3}' at position 0"},
        {"\x7f" "0", "Invalid character '\\u{7f}' at position 0"},
        {"'0", "Invalid character '\\'' at position 0"},
    };
    for (const Case& c : cases) {
        auto decoded = decode_hex(c.text);
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error(), c.reason) << c.text;
    }
}

// A value passes only when its length equals the count asked for and every byte is 0-9 or a-f; an
// empty value passes when 0 characters are asked for.
TEST(RequireLowerHex, AcceptsOnlyExactLengthLowercaseDigits) {
    const std::string digest(64, 'a');
    struct Case {
        std::string value;
        std::size_t length;
        bool ok;
    };
    const Case cases[] = {
        {"0123456789abcdef", 16, true},
        {digest, 64, true},
        {"", 0, true},
        {digest.substr(0, 63), 64, false},
        {digest + "0", 64, false},
        {digest.substr(0, 63) + "A", 64, false},
        {"0123456789ABCDEF", 16, false},
        {"0123456789abcdeg", 16, false},
        {"0123456789abcde ", 16, false},
        // Each byte just outside the two ranges, and bytes far from them, anywhere in the text.
        {"/" + digest.substr(1), 64, false},
        {digest.substr(0, 20) + ":" + digest.substr(21), 64, false},
        {digest.substr(0, 40) + "`" + digest.substr(41), 64, false},
        {"g" + digest.substr(1), 64, false},
        {digest.substr(0, 63) + "\xb0", 64, false},
        {std::string("\0", 1) + digest.substr(1), 64, false},
    };
    // The label only shapes the error text, which the next test checks, so here only pass or fail
    // is compared.
    for (const Case& c : cases) {
        auto result = require_lower_hex(c.value, c.length, "file.sha256");
        EXPECT_EQ(result.has_value(), c.ok) << c.value;
    }
}

// The detail names the label and the count asked for, 16, not the value's own length of 4.
TEST(RequireLowerHex, NamesLabelAndLength) {
    auto result = require_lower_hex("ABCD", 16, "root.roles.snapshot.keyids");
    ASSERT_FALSE(result.has_value());
    const auto* error = result.error().get_if<CoreError::InvalidManifest>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->detail, "invalid hex in root.roles.snapshot.keyids: expected 16 lowercase hex characters");
}

}  // namespace
}  // namespace launcher_core
