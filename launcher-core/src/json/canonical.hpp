// The canonical text of a JSON value, over which signatures are made: the compact form of the
// writer with the keys of every object, at every depth, in ascending byte order. Arrays keep their
// order; strings, numbers and literals are written as the writer writes them.
#pragma once

#include "json/value.hpp"

#include <string>

namespace launcher_core::json {

std::string canonical_json(const Value& value);

}  // namespace launcher_core::json
