// Reading large arrays of records in runs: the records, their order and every verdict are the
// ones a plain `Reader` gives, whatever the runs' bounds and the order in which they end.
#include "json/split_reader.hpp"
#include "support/job_runners.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace launcher_core::json {
namespace {

// The smallest record: id must be present and n may be left out. Each Item holds a one-element
// list of these, and the reader is expected to leave that list uncut.
struct Part {
    std::string id;
    std::uint32_t n = 0;

    bool operator==(const Part&) const = default;

    // The description names each member and says whether it may be missing. Both from_json and the
    // split reader are driven by it, so the two readings are judged by one schema.
    static constexpr auto json_record() {
        return json::record("Part", json::required("id", &Part::id), json::defaulted("n", &Part::n));
    }
};

// An element of the large list under test. name is required, so an element without it makes the
// whole reading fail.
struct Item {
    std::string name;
    std::vector<Part> parts;

    bool operator==(const Item&) const = default;

    static constexpr auto json_record() {
        return json::record("Item", json::required("name", &Item::name), json::defaulted("parts", &Item::parts));
    }
};

// items is the only list long enough to be cut. tags comes after it, so reading must carry on
// correctly once the cut list is done.
struct Doc {
    std::string title;
    std::vector<Item> items;
    std::vector<std::string> tags;

    bool operator==(const Doc&) const = default;

    static constexpr auto json_record() {
        return json::record("Doc", json::required("title", &Doc::title), json::required("items", &Doc::items),
                            json::defaulted("tags", &Doc::tags));
    }
};

// Every split reading is repeated with each runner, so no verdict can depend on how the runs' jobs
// are carried out.
const RunJobs kRunners[] = {launcher_test::run_jobs_backwards, launcher_test::run_jobs_on_threads};

// Builds count Item objects joined by commas. Item i is named "item i" and has one part whose id
// is "p" followed by i and whose n is i. A non-empty middle goes in front of item count/2, so with
// count 9 it becomes the fifth of ten elements.
std::string items_text(std::size_t count, const std::string& middle = "") {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // The comma after middle is always right, because an item still follows it. With count 0
        // the loop never runs and middle is dropped.
        if (i == count / 2 && !middle.empty()) text += middle + ",";
        text += R"({"name":"item )" + std::to_string(i) + R"(","parts":[{"id":"p)" + std::to_string(i) +
                R"(","n":)" + std::to_string(i) + "}]}" + (i + 1 < count ? "," : "");
    }
    return text;
}

// Puts the list between a title and a tags array, so text on both sides of the cut list must be
// read.
std::string doc_text(const std::string& items) { return R"({"title":"t","items":[)" + items + R"(],"tags":["a","b","c"]})"; }

TEST(SplitReader, ReadsWhatAPlainReaderReadsAndFailsWhereItFails) {
    // These two texts differ by one level of nesting inside an unknown member, and the case names
    // put one within the limit and one beyond it. The split reader must draw that line where the
    // plain reader does.
    const std::string deep_ok = R"({"name":"deep","x":)" + std::string(124, '[') + std::string(124, ']') + "}";
    const std::string too_deep = R"({"name":"deep","x":)" + std::string(125, '[') + std::string(125, ']') + "}";
    struct Case {
        const char* name;
        std::string text;
    };
    // Readable and broken texts are mixed. Each fault sits among ordinary elements inside the
    // list, not at its brackets.
    const Case cases[] = {
        {"records of different sizes", doc_text(items_text(23, R"({"name":"big","parts":[{"id":"a"},{"id":"b"},{"id":"c"}]})"))},
        {"strings that look like brackets and escapes",
         doc_text(items_text(9, R"({"name":"a],[{\"b\\","parts":[{"id":"}{,\u005d\"","n":1}]},{"name":"\\"})"))},
        {"unknown members holding arrays and objects",
         doc_text(items_text(9, R"({"x":[1,{"y":[2,"]"]}],"name":"u","z":{"w":[[]]}})"))},
        {"whitespace around elements", R"({"title":"t","items":[ {"name":"a"} ,
            {"name":"b"}	,{"name":"c"}
            ,{"name":"d"} ],"tags":[]})"},
        {"records in array form", doc_text(R"(["a",[["p",1]]],["b"],["c",[]],{"name":"d"})")},
        {"nesting just within the limit", doc_text(items_text(6, deep_ok))},
        {"nesting beyond the limit inside an element", doc_text(items_text(6, too_deep))},
        {"an element of the wrong type", doc_text(items_text(9, "5"))},
        {"an element missing a field", doc_text(items_text(9, R"({"parts":[]})"))},
        {"a field given twice in an element", doc_text(items_text(9, R"({"name":"a","name":"b"})"))},
        {"a record's array form with too many elements", doc_text(items_text(9, R"(["a",[],3])"))},
        {"an empty element", doc_text(items_text(4) + ",," + items_text(4))},
        {"a trailing comma", doc_text(items_text(6) + ",")},
        {"the list given twice", R"({"title":"t","items":[)" + items_text(5) + R"(],"items":[)" + items_text(4) + "]}"},
        {"the document ends inside the list", R"({"title":"t","items":[)" + items_text(5)},
    };
    for (const Case& c : cases) {
        // The plain reading is the reference. The split reading must succeed exactly when it does,
        // and must then give an equal Doc.
        const auto plain = from_json<Doc>(c.text);
        // Only the third option, max_runs, changes between rounds; the second option stays at 2.
        for (const std::size_t max_runs : {2, 3, 7}) {
            for (std::size_t runner = 0; runner < std::size(kRunners); ++runner) {
                const SplitOptions options{kRunners[runner], 2, max_runs};
                SplitReader in(c.text, options);
                Doc doc;
                // finish is reached only when the codec read succeeded, because && short-circuits.
                // A failure in either step counts as a failed reading.
                const bool read = Codec<Doc>::read(in, doc) && in.finish();
                const std::string where = std::string(c.name) + ", " + std::to_string(max_runs) + " runs, runner " +
                                          std::to_string(runner);
                // A mismatch in verdict ends the test here, and where names the case, the run
                // bound and the runner.
                ASSERT_EQ(read, plain.has_value()) << where;
                if (!read) continue;
                EXPECT_EQ(doc, *plain) << where;
                // The list of items is cut; the small lists inside its elements are not.
                ASSERT_EQ(in.splits().size(), 1u) << where;
                // open and close are offsets into the original text, so they must land on the
                // items list's own brackets.
                EXPECT_EQ(c.text[in.splits().front().open], '[') << where;
                EXPECT_EQ(c.text[in.splits().front().close], ']') << where;
            }
        }
    }
}

// Two lists of items with a required string between them, so the second list lies ahead while the
// first is still being read.
struct Pair {
    std::vector<Item> first;
    std::string between;
    std::vector<Item> second;

    bool operator==(const Pair&) const = default;

    static constexpr auto json_record() {
        return json::record("Pair", json::required("first", &Pair::first), json::required("between", &Pair::between),
                            json::required("second", &Pair::second));
    }
};

// The list after a cut one is cut while that one is read; what is read stays the plain reading.
TEST(SplitReader, TheNextListIsCutAheadAndReadTheSame) {
    struct Case {
        const char* name;
        std::string text;
        // The number of splits expected after a good reading. In the broken case it is never
        // checked, because a failed reading skips that check.
        std::size_t cut;
    };
    const std::string second = R"("second":[)" + items_text(7) + "]";
    const Case cases[] = {
        {"next to each other", R"({"first":[)" + items_text(8) + R"(],"between":"x",)" + second + "}", 2},
        {"brackets in a string between them",
         R"({"first":[)" + items_text(8) + R"(],"between":"[1,2,3],[",)" + second + "}", 2},
        {"a small list of another kind between them",
         R"({"first":[)" + items_text(8) + R"(],"unknown":[[1],[2],[3]],"between":"x",)" + second + "}", 2},
        {"further than the look-ahead",
         R"({"first":[)" + items_text(8) + R"(],"between":")" + std::string(5000, 'x') + R"(",)" + second + "}", 2},
        {"the second list broken", R"({"first":[)" + items_text(8) + R"(],"between":"x","second":[)" + items_text(7) + ",]}", 0},
    };
    for (const Case& c : cases) {
        const auto plain = from_json<Pair>(c.text);
        for (std::size_t runner = 0; runner < std::size(kRunners); ++runner) {
            // The second option rises to 5, which is still below both lists' lengths of 8 and 7.
            const SplitOptions options{kRunners[runner], 5, 3};
            SplitReader in(c.text, options);
            Pair pair;
            const bool read = Codec<Pair>::read(in, pair) && in.finish();
            const std::string where = std::string(c.name) + ", runner " + std::to_string(runner);
            ASSERT_EQ(read, plain.has_value()) << where;
            if (!read) continue;
            EXPECT_EQ(pair, *plain) << where;
            // Two splits are expected even where a three-element unknown list lies between the
            // lists, and even where 5000 bytes separate them. So a list that is not found ahead is
            // still cut when the reader reaches its bracket.
            EXPECT_EQ(in.splits().size(), c.cut) << where;
        }
    }
}

// The cut found ahead is the one made at the list's bracket.
TEST(SplitReader, ACutMadeAheadIsTheCutAtTheBracket) {
    // The text opens with a closing bracket, as if just after a cut list. A bracketed string and a
    // one-element list come before list c. rfind finds c's bracket because it is the last '[' in
    // the text.
    const std::string text = R"(],"a":"[x,y]","b":[1],"c":[1,2,3,4,5,6])";
    const std::size_t bracket = text.rfind('[');
    // Searching from offset 1 with a 4096 window must skip the string and the small list and
    // settle on c, whose six elements meet the size of 4 given here.
    const auto ahead = cut_next_array(text, 1, 4096, 4, 3);
    ASSERT_TRUE(ahead.has_value());
    const auto at_bracket = cut_array(text, bracket, 4, 3);
    ASSERT_TRUE(at_bracket.has_value());
    // The list found ahead must match a direct cut at the bracket: the same bounds, and the same
    // begin, end and count for every run.
    EXPECT_EQ(ahead->open, bracket);
    EXPECT_EQ(ahead->close, at_bracket->close);
    ASSERT_EQ(ahead->runs.size(), at_bracket->runs.size());
    for (std::size_t i = 0; i < ahead->runs.size(); ++i) {
        EXPECT_EQ(ahead->runs[i].begin, at_bracket->runs[i].begin);
        EXPECT_EQ(ahead->runs[i].end, at_bracket->runs[i].end);
        EXPECT_EQ(ahead->runs[i].count, at_bracket->runs[i].count);
    }
    // A window of bracket - 1 starting at offset 1 stops just short of c's bracket.
    EXPECT_FALSE(cut_next_array(text, 1, bracket - 1, 4, 3).has_value());  // beyond the window
    EXPECT_FALSE(cut_next_array(text, 1, 4096, 7, 3).has_value());         // no list that large
}

// Five items are fewer than the 6 passed as the second option, so no split is made. The result
// must still equal the plain reading.
TEST(SplitReader, SmallArraysAreReadAsAPlainReaderReadsThem) {
    const std::string text = doc_text(items_text(5));
    const SplitOptions options{kRunners[0], 6, 4};
    SplitReader in(text, options);
    Doc doc;
    ASSERT_TRUE(Codec<Doc>::read(in, doc) && in.finish());
    EXPECT_EQ(doc, from_json<Doc>(text).value());
    EXPECT_TRUE(in.splits().empty());
}

}  // namespace
}  // namespace launcher_core::json
