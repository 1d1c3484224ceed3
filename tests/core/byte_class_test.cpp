// The byte classes of the validators and the hex digit values.
#include "byte_class.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace launcher_core {
namespace {

// Each predicate is compared with its expected set over all 256 byte values, so a byte wrongly
// accepted or refused fails the test and reports its number.
TEST(ByteClasses, AcceptExactlyTheirBytes) {
    struct Case {
        const char* name;
        bool (*test)(char);
        std::string accepted;
    };
    // Builds the string of every byte from `from` to `to`, both ends included; for example,
    // range(0x21, 0x7E) yields 94 bytes, '!' through '~'.
    auto range = [](int from, int to) {
        std::string out;
        for (int b = from; b <= to; ++b) out.push_back(static_cast<char>(b));
        return out;
    };
    const std::string digits = "0123456789";
    const std::string lower = range('a', 'z');
    const std::string upper = range('A', 'Z');
    const std::vector<Case> cases = {
        {"is_visible_ascii", is_visible_ascii, range(0x21, 0x7E)},
        {"is_printable_ascii", is_printable_ascii, range(0x20, 0x7E)},
        {"is_pack_name_byte", is_pack_name_byte, digits + lower + upper + "-._"},
        {"is_hex_digit", is_hex_digit, digits + "abcdefABCDEF"},
        {"is_host_byte", is_host_byte, digits + lower + upper + "-.:_"},
        {"is_decimal_digit", is_decimal_digit, digits},
        {"is_txn_id_byte", is_txn_id_byte, digits + lower + upper + "-_"},
        {"is_lower_hex_digit", is_lower_hex_digit, digits + "abcdef"},
        {"is_lower_alnum", is_lower_alnum, digits + lower},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int b = 0; b < 256; ++b) {
            char byte = static_cast<char>(b);
            EXPECT_EQ(c.test(byte), c.accepted.find(byte) != std::string::npos) << "byte " << b;
        }
        // every_byte holds for the empty string and for the whole accepted set. It fails once a
        // single 0x80 byte, which no class accepts, is appended.
        EXPECT_TRUE(every_byte("", c.test));
        EXPECT_TRUE(every_byte(c.accepted, c.test));
        EXPECT_FALSE(every_byte(c.accepted + '\x80', c.test));
    }
}

TEST(HexDigitValue, EitherCaseAndNothingElse) {
    // The rejected characters sit right beside the accepted ranges: '/' and ':' on either side of
    // '0'..'9', and 'g' and 'G' just after 'f' and 'F'. Letters of either case give the same
    // value.
    const std::vector<std::pair<char, std::optional<std::uint8_t>>> cases = {
        {'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
        {'g', std::nullopt}, {'G', std::nullopt}, {'/', std::nullopt}, {':', std::nullopt}, {' ', std::nullopt}};
    for (const auto& [c, value] : cases) EXPECT_EQ(hex_digit_value(c), value) << c;
}

}  // namespace
}  // namespace launcher_core
