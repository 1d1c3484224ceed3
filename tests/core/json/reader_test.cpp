// The pull reader: malformed text with its positions, the nesting limit, strings and numbers.
#include "json/reader.hpp"

#include "json/record.hpp"
#include "json/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace launcher_core::json {
namespace {

// Parses the text as a generic Value and returns "ok" on success, otherwise the JSON error
// rendered as text, so each case can compare one string holding both the message and its line and
// column.
std::string parse_error(std::string_view text) {
    const auto value = from_json<Value>(text);
    if (value) return "ok";
    return value.error().get_if<CoreError::Json>()->error.to_string();
}

// One malformed input: name becomes the generated test name, text is fed to the reader, and error
// is the full expected message with its position.
struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view error;
};

// Prints only the name, so gtest does not dump raw control or invalid UTF-8 bytes from text into a
// report.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class MalformedText : public testing::TestWithParam<Case> {};

// The whole message is compared, so a drift of one column in the reported position fails the case.
TEST_P(MalformedText, FailsAtTheOffendingByte) { EXPECT_EQ(parse_error(GetParam().text), GetParam().error); }

INSTANTIATE_TEST_SUITE_P(
    Reader, MalformedText,
    testing::Values(
        Case{"Empty", "", "EOF while parsing a value at line 1 column 1"},
        Case{"OnlyWhitespace", " \n ", "EOF while parsing a value at line 2 column 2"},
        Case{"NotAValue", "  @", "expected value at line 1 column 3"},
        Case{"TrailingCommaInArray", "[1,]", "trailing comma at line 1 column 4"},
        Case{"TrailingCommaInObject", R"({"a":1 , })", "trailing comma at line 1 column 10"},
        Case{"MissingComma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        Case{"MissingCommaInObject", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        Case{"MissingColon", R"({"a" 1})", "expected `:` at line 1 column 6"},
        Case{"KeyNotString", "{1:2}", "key must be a string at line 1 column 2"},
        Case{"UnclosedArray", "[1,\n2", "EOF while parsing a list at line 2 column 2"},
        Case{"UnclosedObject", R"({"a":1)", "EOF while parsing an object at line 1 column 7"},
        Case{"UnterminatedString", "\"abc", "EOF while parsing a string at line 1 column 5"},
        Case{"ControlCharacterInString", "\"a\tb\"",
             "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Case{"BadEscape", R"("a\x")", "invalid escape at line 1 column 4"},
        Case{"BadHexEscape", R"("\u12g4")", "invalid hex escape at line 1 column 6"},
        Case{"LoneLeadingSurrogate", R"("\ud800x")", "lone surrogate in hex escape at line 1 column 2"},
        Case{"LoneTrailingSurrogate", R"("\udc00")", "lone surrogate in hex escape at line 1 column 2"},
        Case{"InvalidUtf8", "\"a\xff\"", "invalid UTF-8 in string at line 1 column 3"},
        Case{"EncodedSurrogateUtf8", "\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        Case{"OverlongUtf8", "\"\xc0\xaf\"", "invalid UTF-8 in string at line 1 column 2"},
        Case{"TruncatedUtf8", "\"\xe2\x82\"", "invalid UTF-8 in string at line 1 column 2"},
        Case{"LeadingZero", "01", "invalid number at line 1 column 2"},
        Case{"BareMinus", "-x", "invalid number at line 1 column 2"},
        Case{"FractionWithoutDigits", "1.e5", "invalid number at line 1 column 3"},
        Case{"ExponentWithoutDigits", "[1e+]", "invalid number at line 1 column 5"},
        Case{"NumberTooLarge", "[0, -1e400]", "number out of range at line 1 column 5"},
        Case{"BadLiteral", "[nul]", "invalid literal at line 1 column 5"},
        Case{"TruncatedLiteral", "tru", "EOF while parsing a value at line 1 column 4"},
        Case{"TrailingCharacters", "{} x", "trailing characters at line 1 column 4"},
        Case{"SecondDocumentOnLaterLine", "1\n  2", "trailing characters at line 2 column 3"},
        Case{"TrailingCommaOnLaterLine", "{\n  \"a\": [1,\n  ]\n}", "trailing comma at line 3 column 3"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Depth 127 is accepted and the 128th opening bracket is refused. An array level is one byte, so
// it fails at column 128. An object level is the five bytes {"k":, so 127 levels fill 635 columns
// and the 128th `{` sits at column 636.
TEST(ReaderDepth, RefusesTheLevelAfter127) {
    // Builds the given number of opening levels around a 0, followed by as many closing bytes.
    // Each object level supplies its own key, so the object is valid apart from its depth.
    const auto nested = [](std::size_t levels, char open, char close) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) text += open == '{' ? "{\"k\":" : "[";
        text += "0";
        text += std::string(levels, close);
        return text;
    };
    EXPECT_EQ(parse_error(nested(127, '[', ']')), "ok");
    EXPECT_EQ(parse_error(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(parse_error(nested(127, '{', '}')), "ok");
    EXPECT_EQ(parse_error(nested(128, '{', '}')), "recursion limit exceeded at line 1 column 636");
    // Far deeper input fails the same way instead of exhausting the stack.
    EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(ReaderStrings, EscapesAndUtf8AreDecoded) {
    const auto value = from_json<Value>(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "é中😀", "\u0000", "plain"])");
    ASSERT_TRUE(value.has_value());
    const auto& items = value->as_array();
    EXPECT_EQ(items[0].as_string(), "\"\\/\b\f\n\r\t");
    EXPECT_EQ(items[1].as_string(), "é中😀");
    EXPECT_EQ(items[2].as_string(), "é中😀");
    EXPECT_EQ(items[3].as_string(), std::string(1, '\0'));
    EXPECT_EQ(items[4].as_string(), "plain");
}

TEST(ReaderStrings, LongStringsCrossTheWordScanBoundaries) {
    // Special bytes at every offset modulo 8 must still be seen.
    for (std::size_t at = 0; at < 24; ++at) {
        // The 30-byte body is longer than three 8-byte words, and at runs from 0 to 23, so the
        // marker lands on every offset within each word.
        std::string body(30, 'x');
        // The opening quote is column 1, so body[at] sits at column at + 2.
        body[at] = '\x01';
        EXPECT_EQ(parse_error("\"" + body + "\""),
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                      std::to_string(at + 2));
        // An inner quote closes the string early, so the first leftover x at column at + 3 is
        // reported as trailing characters.
        body[at] = '"';
        EXPECT_EQ(parse_error("\"" + body + "\""), "trailing characters at line 1 column " + std::to_string(at + 3));

        std::string escaped(30, 'x');
        // Puts a two-byte escape and then a two-byte UTF-8 sequence at the offset, so both can
        // straddle a word boundary.
        escaped.replace(at, 1, "\\n\xc3\xa9");
        const auto value = from_json<Value>("\"" + escaped + "\"");
        ASSERT_TRUE(value.has_value()) << at;
        std::string expected(30, 'x');
        expected.replace(at, 1, "\n\xc3\xa9");
        EXPECT_EQ(value->as_string(), expected) << at;
    }
}

// One numeric literal with the Value kind it must produce and its numeric value.
struct NumberCase {
    std::string_view text;
    Value::Type type;
    double value;  // compared after conversion to double
};

// A plain non-negative integer is u64 and a negative one is i64. Integers past those ranges fall
// back to f64 instead of failing. Any fraction or exponent gives f64, "-0" is u64 zero, and 1e-400
// underflows to 0.0 without error.
TEST(ReaderNumbers, KindFollowsTheText) {
    const NumberCase cases[] = {
        {"0", Value::Type::u64, 0.0},
        {"18446744073709551615", Value::Type::u64, 18446744073709551615.0},
        {"18446744073709551616", Value::Type::f64, 18446744073709551616.0},
        {"-1", Value::Type::i64, -1.0},
        {"-9223372036854775808", Value::Type::i64, -9223372036854775808.0},
        {"-9223372036854775809", Value::Type::f64, -9223372036854775809.0},
        {"-0", Value::Type::u64, 0.0},
        {"-0.0", Value::Type::f64, 0.0},
        {"1.0", Value::Type::f64, 1.0},
        {"1E2", Value::Type::f64, 100.0},
        {"2.5e-1", Value::Type::f64, 0.25},
        {"1e-400", Value::Type::f64, 0.0},
    };
    for (const auto& c : cases) {
        const auto value = from_json<Value>(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        ASSERT_EQ(value->type(), c.type) << c.text;
        double got = 0;
        switch (value->type()) {
            case Value::Type::u64: got = static_cast<double>(value->as_u64()); break;
            case Value::Type::i64: got = static_cast<double>(value->as_i64()); break;
            default: got = value->as_f64(); break;
        }
        EXPECT_EQ(got, c.value) << c.text;
    }
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign of the zero is checked separately.
    EXPECT_TRUE(std::signbit(from_json<Value>("-0.0")->as_f64()));
}

// Each text is read, written compactly, and read again. The kind must be unchanged, and f64 values
// must match bit for bit.
TEST(ReaderNumbers, WrittenNumbersReadBackToTheSameValue) {
    const std::string_view texts[] = {"0.1", "1.0", "-0", "-0.0", "5e-324", "1.7976931348623157e308",
                                      "18446744073709551616", "-9223372036854775809", "123456789.125", "1e-7",
                                      "2.5E+10", "100000000000000000000000", "0.30000000000000004", "42",
                                      "-42", "18446744073709551615"};
    for (const auto text : texts) {
        const auto first = from_json<Value>(text);
        ASSERT_TRUE(first.has_value()) << text;
        const std::string written = to_compact_json(*first);
        const auto second = from_json<Value>(written);
        ASSERT_TRUE(second.has_value()) << written;
        ASSERT_EQ(first->type(), second->type()) << text << " -> " << written;
        if (first->type() == Value::Type::f64) {
            const double a = first->as_f64();
            const double b = second->as_f64();
            // The byte comparison tells -0.0 apart from 0.0, which == cannot do.
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << text << " -> " << written;
        } else {
            EXPECT_EQ(*first, *second) << text << " -> " << written;
        }
        // Writing the reread value must reproduce the same text, so the written form is stable
        // after one round.
        EXPECT_EQ(to_compact_json(*second), written) << text;
    }
}

}  // namespace
}  // namespace launcher_core::json
