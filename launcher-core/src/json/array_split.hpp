// The cuts of a large array into runs of whole elements, shared by the reading of a document in
// runs (json/split_reader.hpp) and the making of its canonical text over the same runs
// (json/canonical.hpp), and the way both run the work of the runs.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace launcher_core::json {

// Runs every job, possibly at the same time as the others, and returns once all have ended; a
// job that throws does not stop the others, and the first exception is rethrown at the end.
using RunJobs = std::function<void(std::span<const std::function<void()>> jobs)>;

// One run of elements of a cut array: from the first byte of its first element to the comma or
// bracket after its last (whitespace included), holding `count` elements.
struct ElementRun {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t count = 0;
};

// Where an array of a text was cut: the offsets of its brackets and its runs, in text order.
struct ArraySplit {
    std::size_t open = 0;
    std::size_t close = 0;
    std::vector<ElementRun> runs;
};

// The runs of the array whose `[` is at `open` in `text`, at most `max_runs` of roughly equal
// size in bytes, found without checking the text (strings and their escapes, nesting); none
// for an array of fewer than `min_elements` elements or a text that ends before the array does.
std::optional<ArraySplit> cut_array(std::string_view text, std::size_t open, std::size_t min_elements,
                                    std::size_t max_runs);

// The cuts of the first array from `from` on that `cut_array` cuts, looking only at arrays that
// open within `window` bytes of `from` and outside strings; none when there is no such array.
// For a text that `from` enters outside any string, the cuts are the ones `cut_array` gives at
// that array's bracket, so that a cut made ahead of need can be taken in its place.
std::optional<ArraySplit> cut_next_array(std::string_view text, std::size_t from, std::size_t window,
                                         std::size_t min_elements, std::size_t max_runs);

// How a document is read in runs: which arrays are cut, into how many runs, and what runs them.
struct SplitOptions {
    RunJobs run;                     // runs the reading of the runs of one array
    std::size_t min_elements = 4096; // smaller arrays are read as `Reader` reads them
    std::size_t max_runs = 8;
};

}  // namespace launcher_core::json
