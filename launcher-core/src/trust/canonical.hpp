// The canonical form of a signed payload: what an ed25519 signature of the update metadata is
// made over. Never the bytes of the file and never the signatures: only the `signed` value, with
// the keys of every object in ascending byte order of their UTF-8 encodings, written compactly
// (see json/writer.hpp for the escapes: only the quotation mark, the backslash and bytes below
// 0x20; every other character as its UTF-8 bytes, so an escape in the received text is not kept).
#pragma once

#include "error.hpp"
#include "json/value.hpp"

#include <string>

namespace launcher_core {

// The same value with every object's members sorted by key, at every depth. Arrays keep their
// order; null, booleans, numbers and strings are unchanged. Cannot fail.
json::Value canonicalize_json(const json::Value& value);

// The canonical bytes of an envelope's `signed` value. Fails with `CoreError::Json` only for a
// floating-point number that is not finite, which no parsed document holds.
Result<std::string> canonical_signed_bytes(const json::Value& signed_value);

}  // namespace launcher_core
