// Hex forms of the account secrets: lower case out, either case in, exact lengths only.
#include "account/hex32.hpp"

#include "support/zeroing_check.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace launcher_core {
namespace {

// Byte i holds i * 8 + 7, so the 32 bytes run 0x07, 0x0f, 0x17 up to 31 * 8 + 7 = 255 (0xff), and
// every hex digit 0 to f appears as a high nibble somewhere in the text.
std::array<std::uint8_t, 32> counting_bytes() {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 8 + 7);
    return bytes;
}

TEST(Hex32, EncodesLowerCaseAndDecodesEitherCaseBack) {
    const auto bytes = counting_bytes();
    const SecretString text = hex32_encode(bytes);
    EXPECT_EQ(text, "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");

    std::string upper(text.view());
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The lower-case text and its upper-case copy must both decode to the same bytes and re-encode
    // to the one lower-case text, so the encoded form does not depend on the case that came in.
    for (const std::string_view form : {text.view(), std::string_view(upper)}) {
        const auto back = hex32_decode(form);
        ASSERT_TRUE(back.has_value()) << form;
        EXPECT_TRUE(std::equal(back->begin(), back->end(), bytes.begin(), bytes.end())) << form;
        // A span of fixed extent 32 over the decoded buffer is what the encoder takes, so the
        // decoded result is fed straight back in.
        EXPECT_EQ(hex32_encode(std::span<const std::uint8_t, 32>(back->data(), 32)), text);
    }
}

TEST(Hex32, RefusesWrongLengthsAndCharactersWithoutLeavingBytes) {
    const std::string good(64, 'a');
    // The check is made before the loop, so the block counts below cover only these nine decodes.
    launcher_test::ZeroingCheck check;
    // Five inputs have a wrong length (0, 63, 65, 62, 66); the other four are exactly 64 bytes but
    // hold a non-hex letter, a "0x" prefix, a space, or a two-byte UTF-8 character in place of two
    // digits.
    for (const std::string& bad : {std::string(), std::string(63, 'a'), std::string(65, 'a'), std::string(62, 'a'),
                                   std::string(66, 'a'), good.substr(0, 63) + "g", "0x" + good.substr(2),
                                   good.substr(0, 31) + " " + good.substr(32), good.substr(0, 40) + "\xc3\xa9" +
                                   good.substr(42)}) {
        EXPECT_FALSE(hex32_decode(bad).has_value()) << bad;
    }
    // Each refusal that got past the length check dropped a scratch buffer, and wiped it.
    EXPECT_EQ(check.freed_blocks(), 4U);
    EXPECT_EQ(check.dirty_blocks(), 0U);
}

TEST(Hex16, DecodesExactlyThirtyTwoCharacters) {
    // The mixed-case pair "Aa" sits at index 10 and decodes to 0xaa, so case is ignored here as
    // well.
    const auto id = hex16_decode("00112233445566778899AaBbCcDdEeFf");
    ASSERT_TRUE(id.has_value());
    ASSERT_EQ(id->size(), 16U);
    EXPECT_EQ((*id)[0], 0x00);
    EXPECT_EQ((*id)[10], 0xaa);
    EXPECT_EQ((*id)[15], 0xff);
    EXPECT_FALSE(hex16_decode(std::string(31, '1')).has_value());
    EXPECT_FALSE(hex16_decode(std::string(33, '1')).has_value());
    // A 64-character text, valid for the 32-byte decoder, is refused here, so neither decoder
    // accepts the other's form.
    EXPECT_FALSE(hex16_decode(std::string(64, '1')).has_value());
}

}  // namespace
}  // namespace launcher_core
