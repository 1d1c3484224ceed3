// Well-formedness and lossy display of UTF-8 text.
#include "utf8.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace launcher_core
