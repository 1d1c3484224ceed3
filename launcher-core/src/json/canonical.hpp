// The canonical text of a JSON value, over which signatures are made: the compact form of the
// writer with the keys of every object, at every depth, in ascending byte order. Arrays keep their
// order; strings, numbers and literals are written as the writer writes them. A key that a text
// repeats inside one object counts once, with its last value (as `json::Value` holds it).
//
// The launcher's ways to those bytes: from a parsed `Value`, and over a text already read whole,
// for documents too large to hold twice; the latter never builds a `Value` and gives exactly the
// bytes that the value read from that text would give. The reference ways that tests and the
// fuzzer hold them to are in json/canonical_reference.hpp.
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

// Overwrites `text`, which a `Reader` has already read whole without error (not checked again),
// with its canonical text, and returns that text: the front of `text` (the rest is left over),
// or `spill` in the one case where the canonical text outgrows the written one at some point (a
// floating-point number written in fewer characters than its canonical form, such as 1E5 for
// 100000.0). Only the tokens whose canonical text differs from the written one are read through
// a `Reader`; the rest are found and moved. The same bytes as `canonicalize_in_place`
// (json/canonical_reference.hpp) for every such text. Given any other text it fails or gives
// wrong bytes, but reads and writes nothing outside `text` and `spill`.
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
