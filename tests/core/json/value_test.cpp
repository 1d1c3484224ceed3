// The ordered value kept for `signed`, and its canonical form.
#include "json/value.hpp"

#include "json/canonical.hpp"
#include "json/record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher_core::json {
namespace {

// Returns the keys in the order the object holds them, which is what the ordering tests compare.
std::vector<std::string> keys_of(const Value& value) {
    std::vector<std::string> keys;
    for (const auto& member : value.as_object()) keys.push_back(member.first);
    return keys;
}

// A repeated key stays where it first appeared and takes its last value. Here b keeps first place
// holding [3], and a keeps second place holding "last" rather than the earlier object.
TEST(ValueObjects, RepeatedKeyKeepsFirstPositionAndLastValue) {
    const auto value = from_json<Value>(R"({"b":1,"a":{"y":1,"x":2},"b":[3],"c":null,"a":"last"})");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(keys_of(*value), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(to_compact_json(*value), R"({"b":[3],"a":"last","c":null})");
}

TEST(ValueObjects, LargeObjectsMergeRepeatsTheSameWay) {
    std::string text = "{";
    // Forty entries over twenty keys: entry i writes k(i mod 20) = i, so k3 gets 3 and then 23. A
    // distinct key z closes the object.
    for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
    text += "\"z\":0}";
    const auto value = from_json<Value>(text);
    ASSERT_TRUE(value.has_value());
    ASSERT_EQ(value->as_object().size(), 21U);
    for (int i = 0; i < 20; ++i) {
        const auto& member = value->as_object().members()[static_cast<std::size_t>(i)];
        EXPECT_EQ(member.first, "k" + std::to_string(i));
        // Each kept value is the second one, i + 20, held at the key's first position.
        EXPECT_EQ(member.second.as_u64(), static_cast<std::uint64_t>(i + 20));
    }
    EXPECT_EQ(value->as_object().members().back().first, "z");
}

TEST(ValueObjects, InsertOrAssignKeepsPosition) {
    Object object;
    object.insert_or_assign("b", Value(1));
    object.insert_or_assign("a", Value(2));
    // Reassigning b replaces its value in place, so b still comes before a.
    object.insert_or_assign("b", Value("x"));
    EXPECT_EQ(to_compact_json(Value(object)), R"({"b":"x","a":2})");
    ASSERT_NE(object.find("a"), nullptr);
    EXPECT_EQ(object.find("a")->as_u64(), 2U);
    EXPECT_EQ(object.find("missing"), nullptr);
}

TEST(ValueObjects, KeyOrderSurvivesPrettyWriteAndRead) {
    const std::string text = R"({"z":{"b":1,"a":-2,"m":[{"y":true,"x":1.5}]},"a":"\u0041","k":[]})";
    const auto value = from_json<Value>(text);
    ASSERT_TRUE(value.has_value());
    const std::string pretty = to_pretty_json(*value);
    EXPECT_EQ(pretty, R"({
  "z": {
    "b": 1,
    "a": -2,
    "m": [
      {
        "y": true,
        "x": 1.5
      }
    ]
  },
  "a": "A",
  "k": []
})");
    const auto back = from_json<Value>(pretty);
    ASSERT_TRUE(back.has_value());
    // Reading the pretty text back gives an equal value and the same canonical form.
    EXPECT_EQ(*back, *value);
    EXPECT_EQ(canonical_json(*back), canonical_json(*value));
}

TEST(ValueCanonical, SortsKeysRecursivelyInByteOrderAndIsCompact) {
    const auto value = from_json<Value>(
        "{ \"b\" : [ {\"z\":1, \"y\":2}, 3 ], \"a\" : {\"\xc3\xa9\":1, \"z\":2, \"Z\":3}, \"B\": \"\\u0041\\t/\\u007f\" }");
    ASSERT_TRUE(value.has_value());
    // Keys sort by bytes. "B" comes before "a", "Z" before "z", and the key starting with byte
    // 0xC3 comes after every ASCII key. The tab stays escaped, while 0x7F and "/" are written raw.
    EXPECT_EQ(canonical_json(*value), "{\"B\":\"A\\t/\x7f\",\"a\":{\"Z\":3,\"z\":2,\"\xc3\xa9\":1},\"b\":[{\"y\":2,\"z\":1},3]}");
    // Held order is untouched by canonicalisation.
    EXPECT_EQ(keys_of(*value), (std::vector<std::string>{"b", "a", "B"}));
}

TEST(ValueCanonical, DifferentSpellingsOfOneValueAgree) {
    const auto a = from_json<Value>(R"({"n":-5,"s":"\u00e9A","x":[true,false,null],"f":0.5})");
    const auto b = from_json<Value>("{\"f\":5e-1,\"x\":[true,false,null],\"s\":\"\xc3\xa9\\u0041\",\"n\":-5,\"n\":-5}");
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(canonical_json(*a), canonical_json(*b));
    EXPECT_EQ(canonical_json(*a), "{\"f\":0.5,\"n\":-5,\"s\":\"\xc3\xa9" "A\",\"x\":[true,false,null]}");
}

TEST(ValueCopy, IsDeepAndComparesByContent) {
    const auto original = from_json<Value>(R"({"a":[1,{"b":"c"}]})");
    ASSERT_TRUE(original.has_value());
    Value copy = *original;
    EXPECT_EQ(copy, *original);
    copy.as_object().insert_or_assign("a", Value("changed"));
    EXPECT_NE(copy, *original);
    EXPECT_EQ(to_compact_json(*original), R"({"a":[1,{"b":"c"}]})");
    // Signed and unsigned 5 compare equal, and -5 is held as i64. An integer never equals a float
    // of the same magnitude.
    EXPECT_EQ(Value(5), Value(std::uint64_t{5}));
    EXPECT_EQ(Value(-5).type(), Value::Type::i64);
    EXPECT_NE(Value(1), Value(1.0));
}

}  // namespace
}  // namespace launcher_core::json
