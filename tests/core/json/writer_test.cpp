// The writer's two layouts and its string escapes, byte for byte.
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace launcher_core::json {
namespace {

// {"a": [1, [], {}, [true]], "e": {}, "o": {"k": null}, "s": "x"} written with the given style.
std::string sample(Writer::Style style) {
    // An empty array, an empty object and a one-element array sit side by side, so each layout's
    // handling of empties and nesting shows.
    Writer out(style);
    out.begin_object();
    out.key("a");
    out.begin_array();
    out.u64(1);
    out.begin_array();
    out.end_array();
    out.begin_object();
    out.end_object();
    out.begin_array();
    out.boolean(true);
    out.end_array();
    out.end_array();
    out.key("e");
    out.begin_object();
    out.end_object();
    out.key("o");
    out.begin_object();
    out.key("k");
    out.null();
    out.end_object();
    out.key("s");
    out.string("x");
    out.end_object();
    return out.take();
}

TEST(WriterLayout, PrettyIsTwoSpacesPerLevelWithInlineEmpties) {
    // Empty containers stay inline as [] and {}. Every other container breaks the line and indents
    // two spaces per level.
    EXPECT_EQ(sample(Writer::Style::pretty), R"({
  "a": [
    1,
    [],
    {},
    [
      true
    ]
  ],
  "e": {},
  "o": {
    "k": null
  },
  "s": "x"
})");
}

TEST(WriterLayout, CompactHasNoWhitespace) {
    EXPECT_EQ(sample(Writer::Style::compact), R"({"a":[1,[],{},[true]],"e":{},"o":{"k":null},"s":"x"})");
}

TEST(WriterLayout, TopLevelScalarsAndEmptyContainers) {
    Writer pretty_array(Writer::Style::pretty);
    pretty_array.begin_array();
    pretty_array.end_array();
    EXPECT_EQ(pretty_array.take(), "[]");

    Writer scalar(Writer::Style::pretty);
    // Written as -9223372036854775807 - 1 because the literal 9223372036854775808 does not fit a
    // signed 64-bit type, so its negation is not a valid constant.
    scalar.i64(-9223372036854775807 - 1);
    EXPECT_EQ(scalar.take(), "-9223372036854775808");
}

TEST(WriterStrings, EscapeOnlyQuoteBackslashAndControlBytes) {
    Writer out;
    // The first part is sized to 14 and the NUL is appended separately, because a bare literal
    // would end at the NUL.
    out.string(std::string("\"\\/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9 ", 14) + std::string(1, '\0'));
    EXPECT_EQ(out.take(), "\"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9 \\u0000\"");
}

TEST(WriterNumbers, FloatsAlwaysReadAsFloats) {
    Writer out;
    out.begin_array();
    out.f64(1.0);
    out.f64(-0.0);
    out.f64(0.5);
    out.f64(1e20);
    out.f64(18446744073709551616.0);
    out.f64(5e-324);
    out.end_array();
    // Integral values gain ".0", and very large or very small ones use exponent form, so none of
    // them reads back as an integer.
    EXPECT_EQ(out.take(), "[1.0,-0.0,0.5,1e+20,18446744073709551616.0,5e-324]");
}

}  // namespace
}  // namespace launcher_core::json
