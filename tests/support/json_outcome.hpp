// Outcomes of record reads as comparable text, so tables of cases can state "ok" or the exact
// message (with its position when read from text).
#pragma once

#include "error.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace launcher_test {

// The JSON facility's own message of a `CoreError::Json`, else the error's English message.
inline std::string json_error(const launcher_core::CoreError& error) {
    const auto* json = error.get_if<launcher_core::CoreError::Json>();
    return json != nullptr ? json->error.to_string() : launcher_core::core_error_to_string(error);
}

// "ok", or the message of the failure.
template <class T>
std::string outcome(const launcher_core::Result<T>& result) {
    return result ? "ok" : json_error(result.error());
}

// Reads `text` as a T straight from the bytes.
template <class T>
std::string read_text(std::string_view text) {
    return outcome(launcher_core::json::from_json<T>(text));
}

// Parses `text` as a value first, the way a payload inside `signed` reaches its reader.
template <class T>
std::string read_value(std::string_view text) {
    const auto value = launcher_core::json::from_json<launcher_core::json::Value>(text);
    if (!value) return "unparsable: " + json_error(value.error());
    return outcome(launcher_core::json::from_value<T>(*value));
}

// A fixture under tests/data/records.
inline std::string record_fixture(std::string_view name) {
    return read_file(std::filesystem::path(ZOKA_TEST_DATA_DIR) / "records" / name);
}

// One row of a read table: the text, and the outcome read from it and from its parsed value.
struct ReadCase {
    std::string_view name;
    std::string text;
    std::string from_text;   // "ok" or the message with its position
    std::string from_value;  // "ok" or the message (no position)
};

// One row of a table read from bytes only.
struct TextCase {
    std::string_view name;
    std::string text;
    std::string outcome;  // "ok" or the message with its position
};

inline void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }
inline void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

// Names parameterised tests after their row.
template <class C>
std::string case_name(const testing::TestParamInfo<C>& info) {
    return std::string(info.param.name);
}

}  // namespace launcher_test
