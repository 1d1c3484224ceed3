// The reference ways to the canonical text (json/canonical.hpp), which read and check the whole
// text as they go: the tests and the fuzzer hold the launcher's faster paths to their bytes.
#pragma once

#include "error.hpp"
#include "json/reader.hpp"

#include <span>
#include <string>
#include <string_view>

namespace launcher_core::json {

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

}  // namespace launcher_core::json
