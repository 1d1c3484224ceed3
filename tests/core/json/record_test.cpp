// The generic record reader and writer: presence kinds, strict records, object and array forms,
// integer widths and types, null handling, and how reading text and reading a parsed value differ.
#include "json/record.hpp"

#include "support/json_outcome.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core {
namespace {

using launcher_test::json_error;
using launcher_test::read_text;
using launcher_test::read_value;

// A two-field record used as a map value and a nested field. It is also read from the array form,
// as in [4] or [3,true].
struct Inner {
    std::uint32_t a = 0;
    bool flag = false;

    bool operator==(const Inner&) const = default;

    // a must be present, while flag keeps its member initialiser when absent.
    static constexpr auto json_record() {
        return json::record("Inner", json::required("a", &Inner::a), json::defaulted("flag", &Inner::flag));
    }

    // The wrapper form records use for their named operations.
    static Result<Inner> from_json(std::string_view text) { return json::from_json<Inner>(text); }
    // Forwards to the generic pretty writer. The expected layout is in
    // WrappedOperationsReadAndWrite.
    std::string to_pretty_json() const { return json::to_pretty_json(*this); }
};

// One field of each presence kind, in the order required, optional, defaulted, optional-defaulted.
struct Sample {
    std::string name;
    std::optional<std::string> note;
    // A std::map keeps keys in byte order, which fixes the written order, and a repeated key in
    // the input keeps its later entry.
    std::map<std::string, Inner> items;
    // As optional_defaulted, both an absent key and null give nullopt.
    std::optional<Inner> inner;

    bool operator==(const Sample&) const = default;

    static constexpr auto json_record() {
        return json::record("Sample",
                            json::required("name", &Sample::name),
                            json::optional("note", &Sample::note),
                            json::defaulted("items", &Sample::items),
                            json::optional_defaulted("inner", &Sample::inner));
    }
};

// A strict record, which rejects unknown keys when reading text. The tests check that text reading
// fails at the unknown key without reading its value.
struct StrictSample {
    std::string id;
    std::optional<std::int64_t> expires;
    std::optional<std::string> label;
    // This initialiser is the value read when "threshold" is absent.
    std::uint64_t threshold = 7;

    bool operator==(const StrictSample&) const = default;

    // label is marked omitted_when_none, so a none label is left out when writing, while a none
    // expires is written as null. threshold is read as Usize, so its errors name usize.
    static constexpr auto json_record() {
        return json::strict_record("StrictSample",
                                   json::required("id", &StrictSample::id),
                                   json::optional("expires", &StrictSample::expires),
                                   json::optional_defaulted("label", &StrictSample::label).omitted_when_none(),
                                   json::defaulted<json::Usize>("threshold", &StrictSample::threshold));
    }
};

// A single required field v, used to test each integer width in isolation.
template <class T>
struct Box {
    T v{};

    static constexpr auto json_record() { return json::record("Box", json::required("v", &Box::v)); }
};

// Stores a uint64_t but reads it as Usize, so range and type errors say "usize" instead of "u64".
struct UsizeBox {
    std::uint64_t v = 0;

    static constexpr auto json_record() { return json::record("UsizeBox", json::required<json::Usize>("v", &UsizeBox::v)); }
};

// A single UtcTime field, read from RFC 3339 text.
struct Timed {
    UtcTime at;

    static constexpr auto json_record() { return json::record("Timed", json::required("at", &Timed::at)); }
};

// from_text is the outcome of reading the text directly. from_value is the outcome of reading it
// through a parsed value. Those messages have no position, and when the text itself fails to parse
// they carry an "unparsable:" prefix.
struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view from_text;
    std::string_view from_value;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string case_name(const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); }

class SampleRead : public testing::TestWithParam<Case> {};

// Reads the same text both ways, so the cases record where the two paths diverge.
TEST_P(SampleRead, FromTextAndFromValue) {
    const Case& c = GetParam();
    EXPECT_EQ(read_text<Sample>(c.text), c.from_text);
    EXPECT_EQ(read_value<Sample>(c.text), c.from_value);
}

// The paths differ in a few cases. DuplicateOptional fails only on text, because a parsed value
// keeps one entry per key. ArrayTooLong fails on text at the fifth element (column 19) as trailing
// characters, but through a value it is reported as a length error. A missing field is reported at
// the closing brace, as in column 12 of {"note":"x"}.
INSTANTIATE_TEST_SUITE_P(
    Presence, SampleRead,
    testing::Values(
        Case{"OnlyRequired", R"({"name":"n"})", "ok", "ok"},
        Case{"RequiredMissing", R"({"note":"x"})", "missing field `name` at line 1 column 12", "missing field `name`"},
        Case{"RequiredNull", R"({"name":null})", "invalid type: null, expected a string at line 1 column 9",
             "invalid type: null, expected a string"},
        Case{"OptionalNull", R"({"name":"n","note":null})", "ok", "ok"},
        Case{"OptionalDefaultedNull", R"({"name":"n","inner":null})", "ok", "ok"},
        Case{"DefaultedNullFails", R"({"name":"n","items":null})",
             "invalid type: null, expected a map at line 1 column 21", "invalid type: null, expected a map"},
        Case{"DefaultedWrongType", R"({"name":"n","items":[]})",
             "invalid type: sequence, expected a map at line 1 column 21", "invalid type: sequence, expected a map"},
        Case{"DuplicateOptional", R"({"name":"n","note":null,"note":"x"})",
             "duplicate field `note` at line 1 column 25", "ok"},
        Case{"UnknownSkipped", R"({"zz":{"a":[true,null,"s",1.5]},"name":"n"})", "ok", "ok"},
        Case{"KeysCaseSensitive", R"({"Name":"n"})", "missing field `name` at line 1 column 12",
             "missing field `name`"},
        Case{"EscapedKeyMatches", R"({"n\u0061me":"n"})", "ok", "ok"},
        Case{"NestedRecordError", R"({"name":"n","items":{"k":{"flag":true}}})",
             "missing field `a` at line 1 column 38", "missing field `a`"},
        Case{"ArrayRequiredOnly", R"(["n"])",
             "invalid length 1, expected struct Sample with 4 elements at line 1 column 5",
             "invalid length 1, expected struct Sample with 4 elements"},
        Case{"ArrayOptionalPresentAsNull", R"(["n",null])", "ok", "ok"},
        Case{"ArrayAllFields", R"(["n","x",{"k":[1,true]},[2]])", "ok", "ok"},
        Case{"ArrayDefaultedNull", R"(["n",null,null])",
             "invalid type: null, expected a map at line 1 column 11", "invalid type: null, expected a map"},
        Case{"ArrayTooLong", R"(["n",null,{},null,5])", "trailing characters at line 1 column 19",
             "invalid length 5, expected fewer elements in array"},
        Case{"ArrayEmpty", "[]", "invalid length 0, expected struct Sample with 4 elements at line 1 column 2",
             "invalid length 0, expected struct Sample with 4 elements"},
        Case{"NotARecord", "true", "invalid type: boolean `true`, expected struct Sample at line 1 column 1",
             "invalid type: boolean `true`, expected struct Sample"},
        Case{"MapLaterEntryWins", R"({"name":"n","items":{"k":{"a":1},"k":{"a":2}}})", "ok", "ok"},
        Case{"TrailingDocument", R"({"name":"n"} {"name":"m"})", "trailing characters at line 1 column 14",
             "unparsable: trailing characters at line 1 column 14"},
        Case{"WhitespaceAround", " \r\n\t{ \"name\" : \"n\" }\n ", "ok", "ok"},
        Case{"Empty", "", "EOF while parsing a value at line 1 column 1",
             "unparsable: EOF while parsing a value at line 1 column 1"}),
    case_name);

// Same two-path comparison, applied to the strict record.
class StrictRead : public testing::TestWithParam<Case> {};

TEST_P(StrictRead, FromTextAndFromValue) {
    const Case& c = GetParam();
    EXPECT_EQ(read_text<StrictSample>(c.text), c.from_text);
    EXPECT_EQ(read_value<StrictSample>(c.text), c.from_value);
}

// In UnknownKeyFailsAtOnce, the text reader stops at the unknown key's quote in column 11 and
// never reads the unclosed rest. The value path must parse the whole text first, so it hits EOF at
// column 31. In ArrayDefaultedMayBeMissing, -5 fills expires, and the trailing label and threshold
// take their defaults.
INSTANTIATE_TEST_SUITE_P(
    Strict, StrictRead,
    testing::Values(
        Case{"OnlyRequired", R"({"id":"i"})", "ok", "ok"},
        Case{"UnknownKeyFailsAtOnce", R"({"id":"i","x":{"never":"read"})",
             "unknown field `x`, expected one of `id`, `expires`, `label`, `threshold` at line 1 column 11",
             "unparsable: EOF while parsing an object at line 1 column 31"},
        Case{"UnknownKeyFromValue", R"({"id":"i","x":[]})",
             "unknown field `x`, expected one of `id`, `expires`, `label`, `threshold` at line 1 column 11",
             "unknown field `x`, expected one of `id`, `expires`, `label`, `threshold`"},
        Case{"UsizeName", R"({"id":"i","threshold":-1})",
             "invalid value: integer `-1`, expected usize at line 1 column 23",
             "invalid value: integer `-1`, expected usize"},
        Case{"ArrayOptionalMustBePresent", R"(["i"])",
             "invalid length 1, expected struct StrictSample with 4 elements at line 1 column 5",
             "invalid length 1, expected struct StrictSample with 4 elements"},
        Case{"ArrayDefaultedMayBeMissing", R"(["i",-5])", "ok", "ok"},
        Case{"ArrayTooLong", R"(["i",null,null,1,2])", "trailing characters at line 1 column 18",
             "invalid length 5, expected fewer elements in array"}),
    case_name);

// In the array form, ["n",null] needs only name and the optional note. The absent defaulted items
// becomes empty and the absent inner becomes nullopt.
TEST(RecordRead, DefaultsAndNonesAreTakenOnlyWhereAllowed) {
    const auto sample = json::from_json<Sample>(R"(["n",null])");
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(*sample, (Sample{"n", std::nullopt, {}, std::nullopt}));

    // Object keys may come in any order. Nested records may use either form, so "a":[1] gives
    // Inner{1,false} and [3,true] gives Inner{3,true}.
    const auto full = json::from_json<Sample>(R"({"inner":[3,true],"items":{"b":{"a":2},"a":[1]},"note":"x","name":"n"})");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, (Sample{"n", "x", {{"a", Inner{1, false}}, {"b", Inner{2, false}}}, Inner{3, true}}));

    // The struct's member initialiser is the default of an absent defaulted field.
    const auto strict = json::from_json<StrictSample>(R"({"id":"i","label":null})");
    ASSERT_TRUE(strict.has_value());
    // 7 comes from StrictSample's member initialiser, because threshold is absent.
    EXPECT_EQ(strict->threshold, 7U);
    EXPECT_FALSE(strict->label.has_value());
    EXPECT_FALSE(strict->expires.has_value());
}

// The later "k" (a=2) replaces the earlier one, and "K" stays a separate key. The output is sorted
// by bytes: 'K' (0x4B) before 'k' (0x6B) before é, whose first UTF-8 byte is 0xC3.
TEST(RecordRead, MapKeepsLaterEntryAndSortsByBytes) {
    const auto sample = json::from_json<Sample>(R"({"name":"n","items":{"\u00e9":{"a":1},"k":{"a":1},"K":{"a":9},"k":{"a":2}}})");
    ASSERT_TRUE(sample.has_value());
    ASSERT_EQ(sample->items.size(), 3U);
    EXPECT_EQ(sample->items.at("k").a, 2U);
    EXPECT_EQ(json::to_compact_json(sample->items),
              R"({"K":{"a":9,"flag":false},"k":{"a":2,"flag":false},"é":{"a":1,"flag":false}})");
}

// Surrounding whitespace is accepted around the array form. Three elements are more than Inner's
// two fields, so reading fails.
TEST(RecordRead, WrappedOperationsReadAndWrite) {
    const auto inner = Inner::from_json(" [4] ");
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(inner->to_pretty_json(), "{\n  \"a\": 4,\n  \"flag\": false\n}");
    EXPECT_FALSE(Inner::from_json("[4,true,1]").has_value());
}

// The parsed value keeps only the last "a", so from_value yields a=2. The text reader instead
// rejects the repeated key at its quote, which is column 20.
TEST(RecordRead, ParsedValueHoldsLastOfRepeatedKey) {
    const auto value = json::from_json<json::Value>(R"({"a":1,"flag":true,"a":2})");
    ASSERT_TRUE(value.has_value());
    const auto inner = json::from_value<Inner>(*value);
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(*inner, (Inner{2, true}));
    EXPECT_EQ(read_text<Inner>(R"({"a":1,"flag":true,"a":2})"), "duplicate field `a` at line 1 column 20");
}

// The record itself is one level, so the field can hold 126 nested arrays. The 127th '[' follows
// the 16-byte prefix and sits at column 143, where the limit trips.
TEST(RecordRead, NestingLimitCountsTheRecordAsFirstLevel) {
    const auto nested = [](int levels) {
        return R"({"name":"n","x":)" + std::string(static_cast<std::size_t>(levels), '[') +
               std::string(static_cast<std::size_t>(levels), ']') + "}";
    };
    EXPECT_EQ(read_text<Sample>(nested(126)), "ok");
    EXPECT_EQ(read_text<Sample>(nested(127)), "recursion limit exceeded at line 1 column 143");
}

// One literal placed in {"v":...} for an integer field, with the outcome expected from the value
// path.
struct IntCase {
    std::string_view name;
    std::string_view number;
    std::string_view outcome;  // "ok" or the message read from a value
};

void PrintTo(const IntCase& c, std::ostream* out) { *out << c.name; }

// The number starts at column 6, after the five bytes {"v":, so the text-path message is the
// value-path message plus that position.
template <class T>
void check_integer(const IntCase& c) {
    const std::string text = "{\"v\":" + std::string(c.number) + "}";
    const std::string from_value = read_value<T>(text);
    EXPECT_EQ(from_value, c.outcome) << c.number;
    const std::string expected_text = c.outcome == "ok" ? "ok" : std::string(c.outcome) + " at line 1 column 6";
    EXPECT_EQ(read_text<T>(text), expected_text) << c.number;
}

// u32 accepts only integers from 0 to 4294967295, and "-0" reads as 0. An exponent makes the
// literal a float even when the result is integral, so 1e2 is rejected as 100.0.
class U32Range : public testing::TestWithParam<IntCase> {};
TEST_P(U32Range, Reads) { check_integer<Box<std::uint32_t>>(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Integers, U32Range,
    testing::Values(IntCase{"Zero", "0", "ok"}, IntCase{"Max", "4294967295", "ok"},
                    IntCase{"AboveMax", "4294967296", "invalid value: integer `4294967296`, expected u32"},
                    IntCase{"Negative", "-1", "invalid value: integer `-1`, expected u32"},
                    IntCase{"NegativeZeroIsZero", "-0", "ok"},
                    IntCase{"Fraction", "1.0", "invalid type: floating point `1.0`, expected u32"},
                    IntCase{"Exponent", "1e2", "invalid type: floating point `100.0`, expected u32"},
                    IntCase{"String", R"("1")", R"(invalid type: string "1", expected u32)"},
                    IntCase{"Boolean", "false", "invalid type: boolean `false`, expected u32"},
                    IntCase{"Null", "null", "invalid type: null, expected u32"},
                    IntCase{"Array", "[1]", "invalid type: sequence, expected u32"},
                    IntCase{"Object", "{}", "invalid type: map, expected u32"}),
    [](const testing::TestParamInfo<IntCase>& info) { return std::string(info.param.name); });

// A literal past u64 max is parsed as a float, so the error is a type error that shows the float,
// not a range error.
class U64Range : public testing::TestWithParam<IntCase> {};
TEST_P(U64Range, Reads) { check_integer<Box<std::uint64_t>>(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Integers, U64Range,
    testing::Values(IntCase{"Max", "18446744073709551615", "ok"},
                    IntCase{"BeyondIsFloat", "18446744073709551616",
                            "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
                    IntCase{"Negative", "-1", "invalid value: integer `-1`, expected u64"},
                    IntCase{"MostNegative", "-9223372036854775808",
                            "invalid value: integer `-9223372036854775808`, expected u64"}),
    [](const testing::TestParamInfo<IntCase>& info) { return std::string(info.param.name); });

// Above i64 max the literal is still a u64 integer, so it gets a value error. Below i64 min it
// becomes a float, so it gets a type error.
class I64Range : public testing::TestWithParam<IntCase> {};
TEST_P(I64Range, Reads) { check_integer<Box<std::int64_t>>(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Integers, I64Range,
    testing::Values(IntCase{"Min", "-9223372036854775808", "ok"}, IntCase{"Max", "9223372036854775807", "ok"},
                    IntCase{"AboveMax", "9223372036854775808",
                            "invalid value: integer `9223372036854775808`, expected i64"},
                    IntCase{"BelowMinIsFloat", "-9223372036854775809",
                            "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
                    IntCase{"Fraction", "-1.5", "invalid type: floating point `-1.5`, expected i64"}),
    [](const testing::TestParamInfo<IntCase>& info) { return std::string(info.param.name); });

// Same checks as u64, with the messages naming usize.
class UsizeRange : public testing::TestWithParam<IntCase> {};
TEST_P(UsizeRange, Reads) { check_integer<UsizeBox>(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Integers, UsizeRange,
    testing::Values(IntCase{"Max", "18446744073709551615", "ok"},
                    IntCase{"Negative", "-1", "invalid value: integer `-1`, expected usize"},
                    IntCase{"String", R"("2")", R"(invalid type: string "2", expected usize)"}),
    [](const testing::TestParamInfo<IntCase>& info) { return std::string(info.param.name); });

// Values at the edge of each width survive reading and compact writing unchanged.
TEST(RecordRead, IntegerValuesKeepTheirValue) {
    const auto i = json::from_json<Box<std::int64_t>>(R"({"v":-1})");
    ASSERT_TRUE(i.has_value());
    EXPECT_EQ(i->v, -1);
    EXPECT_EQ(json::to_compact_json(*i), R"({"v":-1})");
    const auto u = json::from_json<Box<std::uint64_t>>(R"({"v":18446744073709551615})");
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(json::to_compact_json(*u), R"({"v":18446744073709551615})");
}

// The +07:00 offset is converted to UTC when read, and the half second is written back with three
// fraction digits. A non-string, an out-of-range month and a date without a time each give their
// own message.
TEST(RecordRead, DateTimeFieldsUseTheTimeReader) {
    const auto timed = json::from_json<Timed>(R"({"at":"2024-01-01T07:00:00.5+07:00"})");
    ASSERT_TRUE(timed.has_value());
    EXPECT_EQ(json::to_compact_json(*timed), R"({"at":"2024-01-01T00:00:00.500Z"})");
    EXPECT_EQ(read_text<Timed>(R"({"at":5})"),
              "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 7");
    EXPECT_EQ(read_text<Timed>(R"({"at":"2024-13-01T00:00:00Z"})"), "input is out of range at line 1 column 7");
    EXPECT_EQ(read_value<Timed>(R"({"at":"2024-01-01"})"), "premature end of input");
}

// Fields are written in declaration order, not input or name order, and none optionals are written
// as null.
TEST(RecordWrite, DeclarationOrderNoneAsNullAndOmission) {
    const Sample sample{"n", std::nullopt, {{"k", Inner{1, true}}}, std::nullopt};
    EXPECT_EQ(json::to_compact_json(sample), R"({"name":"n","note":null,"items":{"k":{"a":1,"flag":true}},"inner":null})");
    EXPECT_EQ(json::to_pretty_json(sample), R"({
  "name": "n",
  "note": null,
  "items": {
    "k": {
      "a": 1,
      "flag": true
    }
  },
  "inner": null
})");

    // label is left out while none, because of omitted_when_none, but expires is still written as
    // null. Once both are set, the output reads back to an equal record.
    StrictSample strict{"i", std::nullopt, std::nullopt, 3};
    EXPECT_EQ(json::to_compact_json(strict), R"({"id":"i","expires":null,"threshold":3})");
    strict.label = "L";
    strict.expires = -20;
    EXPECT_EQ(json::to_compact_json(strict), R"({"id":"i","expires":-20,"label":"L","threshold":3})");
    const auto back = json::from_json<StrictSample>(json::to_compact_json(strict));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, strict);
}

// The expected names are joined by count: none gives "there are no fields", one gives "expected
// `a`", two are joined with "or", and three or more are listed after "one of" in the given order.
TEST(ValueNames, UnknownFieldAndVariantJoinTheExpectedNames) {
    constexpr std::string_view kOne[] = {"a"};
    constexpr std::string_view kTwo[] = {"zstd", "none"};
    constexpr std::string_view kThree[] = {"a", "b", "c"};
    EXPECT_EQ(value_names::unknown_field("x", {}), "unknown field `x`, there are no fields");
    EXPECT_EQ(value_names::unknown_field("x", kOne), "unknown field `x`, expected `a`");
    EXPECT_EQ(value_names::unknown_variant("ZSTD", kTwo), "unknown variant `ZSTD`, expected `zstd` or `none`");
    EXPECT_EQ(value_names::unknown_field("x", kThree), "unknown field `x`, expected one of `a`, `b`, `c`");
    EXPECT_EQ(value_names::record_with_elements("ActiveState", 5), "struct ActiveState with 5 elements");
}

}  // namespace
}  // namespace launcher_core
