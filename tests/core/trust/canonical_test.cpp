// The canonical form that signatures are made over: key order, compact writing, the few escapes,
// and numbers, all independent of how the received text was laid out.
#include "trust/canonical.hpp"

#include "json/canonical.hpp"
#include "json/record.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <string>

namespace launcher_core {
namespace {

json::Value parse(std::string_view text) {
    auto value = json::from_json<json::Value>(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : json::Value();
}

std::string canonical_of(std::string_view text) {
    auto bytes = canonical_signed_bytes(parse(text));
    EXPECT_TRUE(bytes.has_value());
    return bytes ? *bytes : std::string();
}

TEST(CanonicalForm, WritesEachDocumentInItsOneCanonicalText) {
    struct Case {
        const char* name;
        const char* text;
        const char* canonical;
    };
    const Case cases[] = {
        {"keys sorted at every depth", R"({"b":1,"a":{"z":[3,{"y":1,"x":2}],"m":null}})",
         R"({"a":{"m":null,"z":[3,{"x":2,"y":1}]},"b":1})"},
        {"byte order: upper case first, non-ASCII last", "{\"\xc3\xa9\":1,\"a\":2,\"B\":3,\"\":4}",
         "{\"\":4,\"B\":3,\"a\":2,\"\xc3\xa9\":1}"},
        {"whitespace dropped", " {\n  \"a\" : [ 1 , true , false ] ,\t\"b\" : \"x y\" }\n",
         R"({"a":[1,true,false],"b":"x y"})"},
        {"escapes of the text are not kept", R"(["\u0041","\u00e9","\/","\u007f","\ud83d\ude00"])",
         "[\"A\",\"\xc3\xa9\",\"/\",\"\x7f\",\"\xf0\x9f\x98\x80\"]"},
        {"only quote, backslash and control bytes are escaped",
         R"(["\"\\","\b\t\n\f\r","\u0000\u001f\u000b"])",
         R"(["\"\\","\b\t\n\f\r","\u0000\u001f\u000b"])"},
        {"escaped keys sort by their bytes", R"({"\u0062":1,"a":2})", R"({"a":2,"b":1})"},
        {"a repeated key signs its last value where it first stood", R"({"v":1,"a":0,"v":2})", R"({"a":0,"v":2})"},
        {"integers in decimal", "[0,-1,18446744073709551615,-9223372036854775808,-0]",
         "[0,-1,18446744073709551615,-9223372036854775808,0]"},
        {"floats in their shortest form", "[1.5,1.0,0.1,1e300,-2.5e-8,18446744073709551616]",
         "[1.5,1.0,0.1,1e+300,-2.5e-08,18446744073709551616.0]"},
        {"scalars unchanged", R"("text")", R"("text")"},
    };
    for (const Case& c : cases) EXPECT_EQ(canonical_of(c.text), c.canonical) << c.name;
}

TEST(CanonicalForm, FloatTextReadsBackAsTheSameDouble) {
    for (double d : {0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, -123456.789, 2.0e22}) {
        auto bytes = canonical_signed_bytes(json::Value(d));
        ASSERT_TRUE(bytes.has_value());
        auto back = json::from_json<json::Value>(*bytes);
        ASSERT_TRUE(back.has_value()) << *bytes;
        ASSERT_EQ(back->type(), json::Value::Type::f64) << *bytes;
        EXPECT_EQ(back->as_f64(), d) << *bytes;
    }
}

TEST(CanonicalForm, CanonicalizedValueWritesTheCanonicalBytesInItsOwnOrder) {
    const json::Value value = parse(R"({"b":[{"d":1,"c":2}],"a":"\u00e9"})");
    const json::Value canonical = canonicalize_json(value);
    // The canonical value keeps its members already sorted, so writing it as held gives the
    // canonical text.
    json::Writer out(json::Writer::Style::compact);
    json::write_value(out, canonical);
    EXPECT_EQ(out.text(), "{\"a\":\"\xc3\xa9\",\"b\":[{\"c\":2,\"d\":1}]}");
    EXPECT_EQ(canonical_signed_bytes(value).value(), out.text());
    EXPECT_EQ(canonicalize_json(canonical), canonical);
    // The input is left as received.
    EXPECT_EQ(value.as_object().members().front().first, "b");
}

// The canonical text made straight from text (into a new string, over the text itself, and over
// a text already read, without checking it again) is the one made from the parsed value, byte
// for byte; a text that is not JSON fails the same way.
TEST(CanonicalForm, FromTextEqualsFromParsedValue) {
    // Strings of every length around the eight bytes scanned at a time, ending in plain bytes, an
    // escape or a non-ASCII character.
    std::string lengths = "[";
    for (std::size_t n = 0; n < 20; ++n) {
        lengths += "\"" + std::string(n, 'x') + "\",\"" + std::string(n, 'y') + "\\n\",\"" + std::string(n, 'z') +
                   "\xc3\xa9\",";
    }
    lengths += "{\"" + std::string(9, 'k') + "\":1,\"" + std::string(8, 'k') + "\\u0041\":2}]";
    const std::string cases[] = {
        lengths,
        // integers around the digits that always fit, and the same values written as floats
        "[999999999999999999,-999999999999999999,1000000000000000000,-1000000000000000000,"
        "9223372036854775807,-9223372036854775807,-0,0,-0.0,0e0,-0e0,0.0,10,-10,100e-2]",
        R"({"size":-0,"b":[-0,{"z":-0}],"a":1.0E+2})",
        // key order, at every depth, and keys that differ only in their last byte or length
        R"({"b":1,"a":{"z":[3,{"y":1,"x":2}],"m":null},"ab":0,"aa":[],"a0":{}})",
        R"({"version":1,"schema_version":2,"components":{"patch":{},"client":{"files":[{"size":1,"path":"x"}]}}})",
        // a key repeated in one object counts once, with its last value, at every depth
        R"({"v":1,"a":0,"v":2})",
        R"({"v":{"b":1,"a":2},"w":[{"k":1,"k":{"z":0,"y":1}}],"v":{"d":[1,2],"c":3}})",
        R"({"z":1,"y":2,"z":3,"y":4,"x":5,"z":6})",
        // escapes: kept only where the canonical form escapes, and keys sorted by their bytes
        R"(["\u0041","\u00e9","\/","\u007f","\ud83d\ude00","\"\\","\b\t\n\f\r","\u0000\u001f\u000b"])",
        R"({"\u0062":1,"a":2,"\"":3,"\\":4,"\u0001":5,"\n":6,"\u00e9":7,"e\u0301":8,"":9})",
        "{\"\xc3\xa9\":1,\"a\":2,\"B\":3,\"\":4,\"\xf0\x9f\x98\x80\":5,\"\xef\xbf\xbf\":6}",
        R"({"a\u0000b":1,"a":2,"a\u0000":3,"a\"":4,"a!":5})",
        // numbers: integers as written, floats in their shortest form, some longer than written
        "[0,-1,18446744073709551615,-9223372036854775808,-0,-9223372036854775809,18446744073709551616]",
        "[1.5,1.0,0.1,1e300,-2.5e-8,1E5,1e0,1e22,0.1e1,1e-400,-1e-400,5e-324,123456789012345678901234567890]",
        R"({"n":1E5,"m":{"b":2E10,"a":-0.0}})",
        "[          1E5, 2]",
        // whitespace of every kind, literals, empty containers, deep nesting
        " {\n  \"a\" : [ 1 , true , false , null ] ,\t\"b\" : \"x y\" , \"c\":{ } , \"d\":[ ]}\r\n",
        R"([[[[[[[[[[{"b":[{"d":{"f":1,"e":2}}],"a":0}]]]]]]]]]])",
        R"("text")", "17", "null", "true",
        R"([{"b":1,"a":2},{"d":3,"c":4},[{"f":5,"e":6}]])",
    };
    for (const std::string& text : cases) {
        const std::string expected = canonical_of(text);
        auto from_text = json::canonical_json_of_text(text);
        ASSERT_TRUE(from_text.has_value()) << text;
        EXPECT_EQ(*from_text, expected) << text;

        std::string buffer = text;
        std::string spill;
        auto in_place = json::canonicalize_in_place(std::span(buffer.data(), buffer.size()), spill);
        ASSERT_TRUE(in_place.has_value()) << text;
        EXPECT_EQ(*in_place, expected) << text;

        std::string read = text;
        std::string read_spill;
        auto without_checks = json::canonicalize_read_text_in_place(std::span(read.data(), read.size()), read_spill);
        ASSERT_TRUE(without_checks.has_value()) << text;
        EXPECT_EQ(*without_checks, expected) << text;
    }
}

TEST(CanonicalForm, FromTextFailsAsTheValueReaderFails) {
    const std::string cases[] = {
        "", "{", R"({"a":1,})", R"({"a" 1})", R"({1:2})", "[1,]", "[1 2]", "01", "1.", "-", "1e400", "tru",
        R"("\x")", R"("\ud800")", R"("\u12")", "\"\x01\"", "\"\xc3\"", "\"\xed\xa0\x80\"", R"({"a":1} x)",
        R"({"a":[1,{"b":nul}]})", std::string(128, '[') + std::string(128, ']'),
    };
    for (const std::string& text : cases) {
        auto value = json::from_json<json::Value>(text);
        ASSERT_FALSE(value.has_value()) << text;
        auto from_text = json::canonical_json_of_text(text);
        ASSERT_FALSE(from_text.has_value()) << text;
        EXPECT_EQ(core_error_to_string(from_text.error()), core_error_to_string(value.error())) << text;
    }
}

TEST(CanonicalForm, NonFiniteNumberHasNoCanonicalForm) {
    json::Value::Array elements;
    elements.emplace_back(1);
    elements.emplace_back(std::numeric_limits<double>::infinity());
    auto bytes = canonical_signed_bytes(json::Value(std::move(elements)));
    ASSERT_FALSE(bytes.has_value());
    EXPECT_TRUE(bytes.error().is<CoreError::Json>());
}

}  // namespace
}  // namespace launcher_core
