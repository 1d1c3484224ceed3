// The canonical form that signatures are made over: key order, compact writing, the few escapes,
// and numbers, all independent of how the received text was laid out.
#include "trust/canonical.hpp"

#include "json/canonical.hpp"
#include "json/canonical_reference.hpp"
#include "json/record.hpp"
#include "support/job_runners.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <span>
#include <string>
#include <thread>
#include <vector>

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

// Ways to run the jobs of the runs of a cut array: one after the other, backwards (a result
// that depends on which run ends first shows), and each on its own thread.
const json::RunJobs kRunners[] = {launcher_test::run_jobs_in_order, launcher_test::run_jobs_backwards,
                                  launcher_test::run_jobs_on_threads};

// The cuts of the arrays that open at the last byte of each marker (their first occurrence),
// in the markers' order; an array that cannot be cut is left out.
std::vector<json::ArraySplit> cuts_at(const std::string& text, const std::vector<std::string>& markers,
                                      std::size_t max_runs) {
    std::vector<json::ArraySplit> splits;
    for (const std::string& marker : markers) {
        const std::size_t open = text.find(marker) + marker.size() - 1;
        if (auto split = json::cut_array(text, open, 2, max_runs)) splits.push_back(std::move(*split));
    }
    return splits;
}

// The canonical text made with arrays cut into runs, each run written over its own bytes and
// the runs then closed up, is the one made in one pass, byte for byte: whatever the runs'
// bounds, their order of ending, and texts that look like brackets or outgrow their bytes.
TEST(CanonicalForm, ArraysCutIntoRunsGiveTheSameBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> arrays;  // each ends with the `[` of an array to cut
    };
    const Case cases[] = {
        {"records with keys out of order",
         R"({"files":[{"b":1,"a":2},{"d":{"y":0,"x":1},"c":[3]},{"a":0}, {"z":9} ,{"m":[]}]})", {R"("files":[)"}},
        {"strings that look like brackets, commas and escapes",
         R"({"f":["a],[\"b", "}{", "x,]", "\\", "\"", "\\\"],", "[\u005d", ",", "{\"k\":[1,2]}"], "a": 0})",
         {R"("f":[)"}},
        {"nested arrays and objects in elements",
         R"([[1,[2,[3,{"b":[4,{"d":1,"c":2}],"a":5}]]],{"x":[[],[[]],{}]},[{"q":[{"s":1,"r":2}]}],7,[8]])", {"["}},
        {"unicode and escaped keys in elements",
         "{\"u\":[{\"\xc3\xa9\":1,\"e\":2},{\"\\u00e9\":3,\"\\u0041\":4,\"A\":5},\"\xf0\x9f\x98\x80\","
         "\"\\ud83d\\ude00\",{\"\\n\":0,\"\":1}]}",
         {R"("u":[)"}},
        {"a key given twice in one element", R"({"l":[{"k":1,"k":2},{"a":1,"b":0,"a":{"z":1,"y":2}},{"k":3}]})",
         {R"("l":[)"}},
        {"numbers that outgrow their text in every run",
         "[1E5,2E5,3E5,4E5,5E5,6E5,7E5,1e22,-0,0.1e1,123456789012345678901234567890,18446744073709551616]", {"["}},
        {"numbers that outgrow their text in one run only",
         R"(["aaaaaaaaaaaaaaaa","bbbbbbbbbbbbbbbbbbbb","cccccccccccccc",1E5,1E5,1E5,1E5,"d","e","f","g"])", {"["}},
        {"a run that outgrows its bytes by one, with no room before it and a run in place after it",
         R"([1E5 ,"bbbbb","ccccc","ddddd","eeeee","fffff"])", {"["}},
        {"the output already spilled before the array",
         R"({"a":1E5,"b":[{"y":"1","x":2},{"w":-0,"v":1.0},"s",[1E5,2]],"c":0})", {R"("b":[)"}},
        {"whitespace of every kind around elements",
         "{ \"w\" : [ \n 1 ,\t\"a b\" ,\r\n {\"b\" : 1 , \"a\" : 2} , [ ] , null , true ] }", {R"("w" : [)"}},
        {"three arrays cut, in objects sorted after them",
         R"({"z":[{"b":1,"a":2},{"c":3},{"e":5,"d":4}],"m":{"k":[3,2,1,"x"],"j":0},"a":[true,false,null]})",
         {R"("z":[)", R"("k":[)", R"("a":[)"}},
    };
    for (const Case& c : cases) {
        const std::string expected = canonical_of(c.text);
        for (const std::size_t max_runs : {2, 3, 5}) {
            const std::vector<json::ArraySplit> splits = cuts_at(c.text, c.arrays, max_runs);
            ASSERT_EQ(splits.size(), c.arrays.size()) << c.name;
            for (std::size_t runner = 0; runner < std::size(kRunners); ++runner) {
                std::string text = c.text;
                std::string spill;
                auto made = json::canonicalize_read_text_in_place(std::span(text.data(), text.size()), spill, splits,
                                                                  kRunners[runner]);
                ASSERT_TRUE(made.has_value()) << c.name << ", " << max_runs << " runs, runner " << runner;
                EXPECT_EQ(*made, expected) << c.name << ", " << max_runs << " runs, runner " << runner;
            }
        }
    }
}

// The canonical text given to sinks while it is made in runs is, byte for byte, the text made
// (and the one made from the parsed value), whatever order the runs end in; where the cut
// arrays do not come out in their text order, each once, it says so instead, and the text made
// is still the canonical one.
TEST(CanonicalForm, StreamedTextIsTheCanonicalTextInOrder) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> arrays;  // each ends with the `[` of an array to cut
        bool whole;                       // whether the sinks can be given the text as made
    };
    const Case cases[] = {
        {"keys out of order at the top, around the arrays",
         R"({"z":0,"files":[{"a":1},{"b":2},{"c":3},{"d":4}],"b":{"y":1,"x":[2]},"a":"\u00e9"})", {R"("files":[)"}, true},
        {"keys out of order inside the records, nested, in a run's first and last element",
         R"({"f":[{"z":{"q":1,"p":{"n":0,"m":1}},"a":0},{"k":1},{"j":2},{"b":[1,{"d":1,"c":2}],"a":-0}]})",
         {R"("f":[)"}, true},
        {"escapes, control bytes and numbers that outgrow their text",
         R"({"\u0001":["\u0001\u0002","a\"\\\/",1E5,-0,0.1e1,1e22,"\ud83d\ude00"],"\u0000":2})",
         {R"("\u0001":[)"}, true},
        {"several arrays cut, the objects around them reordered",
         R"({"m":{"k":[3,2,1,"x"],"j":0,"a":[1,2,3]},"c":{"z":[{"y":1,"x":2},4,5],"b":1},"d":0})",
         {R"("k":[)", R"("a":[)", R"("z":[)"}, false},
        {"several arrays cut, in canonical order",
         R"({"c":{"z":[{"y":1,"x":2},4,5],"b":1},"m":{"j":0,"k":[3,2,1,"x"]},"n":{"a":[1,2,3]}})",
         {R"("z":[)", R"("k":[)", R"("a":[)"}, true},
        {"an array cut that a key given twice drops", R"({"a":[1,2,3,4],"b":0,"a":5})", {R"("a":[)"}, false},
        {"two arrays cut under one key given twice", R"({"a":[1,2,3,4],"a":[5,6,7]})", {R"("a":[)", R"(],"a":[)"},
         false},
        {"a key given twice elsewhere", R"({"b":0,"a":[1,2,3,4],"b":1})", {R"("a":[)"}, true},
        {"the whole document an array cut", R"([{"b":1,"a":2},"\u0001",3,[4]])", {"["}, true},
        {"more than a mebibyte of text around the arrays cut",
         R"({"b":")" + std::string(std::size_t{1} << 20, 'x') + R"(","a":[1,2,3]})", {R"("a":[)"}, false},
    };
    for (const Case& c : cases) {
        const std::string expected = canonical_of(c.text);
        for (const std::size_t max_runs : {2, 3}) {
            const std::vector<json::ArraySplit> splits = cuts_at(c.text, c.arrays, max_runs);
            ASSERT_EQ(splits.size(), c.arrays.size()) << c.name;
            for (std::size_t runner = 0; runner < std::size(kRunners); ++runner) {
                const std::string where = std::string(c.name) + ", " + std::to_string(max_runs) + " runs, runner " +
                                          std::to_string(runner);
                std::string text = c.text;
                std::string spill;
                std::string first;
                std::string second;
                json::CanonicalStreams streams;
                streams.sinks.emplace_back([&](std::string_view piece) { first += piece; });
                streams.sinks.emplace_back([&](std::string_view piece) { second += piece; });
                auto made = json::canonicalize_read_text_in_place(std::span(text.data(), text.size()), spill, splits,
                                                                  kRunners[runner], &streams);
                ASSERT_TRUE(made.has_value()) << where;
                EXPECT_EQ(*made, expected) << where;
                EXPECT_EQ(streams.whole, c.whole) << where;
                if (streams.whole) {
                    EXPECT_EQ(first, expected) << where;
                    EXPECT_EQ(second, expected) << where;
                }
            }
        }
    }
}

// A run that does not hold whole elements fails the canonical text rather than giving other
// bytes, and neither reads nor writes outside the text.
TEST(CanonicalForm, ARunThatIsNotWholeElementsFails) {
    const std::string good = R"([{"b":1,"a":2},{"c":3},{"d":4}])";
    const auto split = json::cut_array(good, 0, 2, 3);
    ASSERT_TRUE(split.has_value());
    ASSERT_EQ(split->runs.size(), 3u);
    for (const std::string& text : {std::string(R"([{"b":1,"a":2},tru    ,{"d":4}])"),
                                    std::string(R"([{"b":1,"a":2},{"c",3},{"d":4}])")}) {
        ASSERT_EQ(text.size(), good.size());
        std::string buffer = text;
        std::string spill;
        auto made = json::canonicalize_read_text_in_place(std::span(buffer.data(), buffer.size()), spill,
                                                          std::span(&*split, 1), kRunners[0]);
        EXPECT_FALSE(made.has_value()) << text;
    }
}

// The runs of an array hold its elements in order, each whole; a small array, or a text that
// ends inside the array, is not cut.
TEST(CanonicalForm, ArraysAreCutBetweenWholeElements) {
    const std::string text = R"(x [ "a,]", {"k":[1,2]} , [3,"]"],"\\",4 ] y)";
    const auto split = json::cut_array(text, 2, 2, 3);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->open, 2u);
    EXPECT_EQ(text.substr(split->close), "] y");
    ASSERT_EQ(split->runs.size(), 3u);
    std::size_t elements = 0;
    std::string joined;
    for (const json::ElementRun& run : split->runs) {
        joined += (joined.empty() ? "" : ",") + text.substr(run.begin, run.end - run.begin);
        elements += run.count;
    }
    EXPECT_EQ(elements, 5u);
    // Between the runs lie only their commas and whitespace.
    const auto without_spaces = [](std::string value) {
        std::erase(value, ' ');
        return value;
    };
    EXPECT_EQ(without_spaces(joined), without_spaces(R"("a,]", {"k":[1,2]} , [3,"]"],"\\",4 )"));
    for (std::size_t i = 0; i + 1 < split->runs.size(); ++i) EXPECT_EQ(text[split->runs[i].end], ',');
    EXPECT_EQ(split->runs.back().end, split->close);

    EXPECT_FALSE(json::cut_array(text, 2, 6, 3).has_value());            // fewer elements than asked
    EXPECT_FALSE(json::cut_array(R"([1,"2,3])", 0, 2, 3).has_value());  // ends inside a string
    EXPECT_FALSE(json::cut_array(R"([1,[2,3])", 0, 2, 3).has_value());  // ends inside an element
    EXPECT_FALSE(json::cut_array("[1,2", 0, 2, 3).has_value());
    EXPECT_FALSE(json::cut_array(R"("\)", 0, 2, 3).has_value());        // not an array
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
