// Well-formedness, lossy display, white space and trimming of UTF-8 text.
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace launcher_core {
namespace {

TEST(Utf8, WellFormednessByByteRange) {
    struct Case { std::string_view text; bool valid; };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},                 // é
        {"\xE1\xBB\x87", true},             // ệ
        {"\xF0\x9F\x98\x80", true},         // U+1F600
        {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
        {"\xC0\xAF", false},                // overlong
        {"\xE0\x80\xAF", false},            // overlong
        {"\xED\xA0\x80", false},            // surrogate
        {"\xF4\x90\x80\x80", false},        // above U+10FFFF
        {"\xC3", false},                    // cut short
        {"\x80", false},                    // lone continuation
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::is_valid(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Utf8, LossyReplacesEachMaximalIllFormedPartOnce) {
    EXPECT_EQ(utf8::lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8::lossy("\xE1\xBB" "x"), "\xEF\xBF\xBD" "x");  // a cut 3-byte sequence is one U+FFFD
    EXPECT_EQ(utf8::lossy("\xE1\xBB\x87"), "\xE1\xBB\x87");
}

TEST(Utf8, AppendAndDecodeAgree) {
    for (const char32_t cp : {U'A', U'\u00E9', U'\u1EC7', U'\U0001F600'}) {
        std::string text;
        utf8::append(text, cp);
        ASSERT_EQ(utf8::sequence_length(text), text.size());
        EXPECT_EQ(utf8::decode(text, text.size()), cp);
    }
}

TEST(Utf8, WhiteSpaceIsUnicodesPropertyAndNothingBesideIt) {
    for (const char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                             U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        EXPECT_TRUE(utf8::is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
    }
    // Neighbours of the ranges, and look-alikes that are not White_Space (zero-width space,
    // Mongolian vowel separator, byte order mark).
    for (const char32_t c : {U'\u0008', U'\u000E', U'\u001F', U'\u0021', U'\u0084', U'\u0086', U'\u009F', U'\u00A1',
                             U'\u1FFF', U'\u200B', U'\u180E', U'\u2027', U'\u202A', U'\u205E', U'\u3001', U'\uFEFF'}) {
        EXPECT_FALSE(utf8::is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
    }
}

TEST(Utf8, TrimRemovesWhiteSpaceUpToTheFirstIllFormedByte) {
    struct Case { std::string_view text; std::string_view start; std::string_view end; std::string_view both; };
    const Case cases[] = {
        {"", "", "", ""},
        {" \t\r\n", "", "", ""},
        {" a b\n", "a b\n", " a b", "a b"},
        {"\xE3\x80\x80" "x" "\xC2\x85\xC2\xA0", "x\xC2\x85\xC2\xA0", "\xE3\x80\x80" "x", "x"},  // U+3000, U+0085, U+00A0
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},        // U+200B stays
        {"\xFF x ", "\xFF x ", "\xFF x", "\xFF x"},      // an ill-formed byte stops the start
        {" x\xE3\x80 ", "x\xE3\x80 ", " x\xE3\x80", "x\xE3\x80"},  // and a cut sequence the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(utf8::trim_start(c.text), c.start);
        EXPECT_EQ(utf8::trim_end(c.text), c.end);
        EXPECT_EQ(utf8::trim(c.text), c.both);
    }
}

}  // namespace
}  // namespace launcher_core
