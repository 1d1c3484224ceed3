// The canonical text of a JSON value, over which signatures are made: the compact form of the
// writer with the keys of every object, at every depth, in ascending byte order. Arrays keep their
// order; strings, numbers and literals are written as the writer writes them. A key that a text
// repeats inside one object counts once, with its last value (as `json::Value` holds it).
//
// Three ways to the same bytes: from a parsed `Value`; from text into a new string; and from text
// over the text itself, for documents too large to hold twice. The two from text never build a
// `Value` and give exactly the bytes that the value read from that text would give.
#pragma once

#include "error.hpp"
#include "json/array_split.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core::json {

std::string canonical_json(const Value& value);

// Reads the next value of `in` and appends its canonical text to `out`. It calls the reader
// exactly as `read_value` does, so it fails where that fails, with the same error recorded in
// `in`; `out` then holds a partial text.
bool append_canonical_json(Reader& in, std::string& out);

// The canonical text of the one JSON document in `text` (whitespace around it allowed);
// `CoreError::Json` with the reader's message and position when `text` is not one.
Result<std::string> canonical_json_of_text(std::string_view text);

// Overwrites `text`, which holds one JSON document, with its canonical text, and returns that
// text: the front of `text` (the rest is left over), or `spill` in the one case where the
// canonical text outgrows the written one at some point (a floating-point number written in
// fewer characters than its canonical form, such as 1E5 for 100000.0). Meant for a text that a
// `Reader` has already read whole without error; any other text fails with `CoreError::Json`
// and is left partly overwritten.
Result<std::string_view> canonicalize_in_place(std::span<char> text, std::string& spill);

// The same for a text that a `Reader` has already read whole without error, which is not
// checked again: only the tokens whose canonical text differs from the written one are read
// through a `Reader`, the rest are found and moved. The same bytes as `canonicalize_in_place`
// for every such text. Given any other text it fails or gives wrong bytes, but reads and writes
// nothing outside `text` and `spill`.
Result<std::string_view> canonicalize_read_text_in_place(std::span<char> text, std::string& spill);

// Receivers of the canonical text while it is made in runs, piece by piece in order, so that
// their work on it (hashing) goes on beside the making of the later runs. Each sink is called by
// one thread at a time.
struct CanonicalStreams {
    std::vector<std::function<void(std::string_view piece)>> sinks;
    // Set once the text is made: true when every sink was given exactly the returned bytes. False
    // when the text's shape did not allow it (the arrays cut into runs come out in another
    // order, or one of them goes with a key given twice, or the text around them is large): the
    // sinks were then given a part of the bytes or none, and their work must be done again over
    // the returned text.
    bool whole = false;
};

// The same, with the elements of the arrays that a `SplitReader` cut (json/split_reader.hpp;
// `splits` in text order, their offsets within `text`) written in the same runs, each run on its
// own thread by `run`. The same bytes: the canonical text of an array is its elements' texts,
// each made alone, between commas. With `streams`, the bytes are also given to its sinks as
// they become known, each run's as soon as it and the runs before it are made.
Result<std::string_view> canonicalize_read_text_in_place(std::span<char> text, std::string& spill,
                                                         std::span<const ArraySplit> splits, const RunJobs& run,
                                                         CanonicalStreams* streams = nullptr);

}  // namespace launcher_core::json
