// The source that reads records out of a parsed `json::Value` (a payload inside `signed`).
//
// It offers the members of `json::Reader` (see json/reader.hpp) and differs from it where reading
// a value differs from reading text: errors carry no position (line 0), an object cannot hold a
// key twice, and an array form with more elements than the record has fields fails with
// "invalid length {n}, expected fewer elements in array".
#pragma once

#include "error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace launcher_core::json {

class ValueReader {
public:
    static constexpr bool kFromBytes = false;

    struct ArrayFrame {
        const Value::Array* items = nullptr;
        std::size_t index = 0;
    };
    struct ObjectFrame {
        const Object* object = nullptr;
        std::size_t index = 0;
    };

    // `value` must outlive the reader; string views handed out point into it.
    explicit ValueReader(const Value& value) : current_(&value) {}

    Kind peek() const;
    // The value that the next read takes.
    const Value& current() const { return *current_; }

    bool read_null();
    bool read_bool(bool& out);
    bool read_number(Number& out);
    bool read_string_view(std::string_view& out);
    bool read_string(std::string& out);
    bool skip_value() { return !failed_; }

    bool begin_array(ArrayFrame& frame);
    Next next_element(ArrayFrame& frame);
    bool end_array(ArrayFrame& frame);
    bool end_array_of_fields(ArrayFrame& frame);

    bool begin_object(ObjectFrame& frame);
    Next next_key(ObjectFrame& frame, std::string_view& key);
    bool end_object(ObjectFrame& frame);

    bool fail(std::string_view message);
    bool invalid_type(std::string_view expected);

    bool failed() const { return failed_; }
    const JsonError& error() const { return error_; }

private:
    const Value* current_;
    bool failed_ = false;
    JsonError error_;
};

}  // namespace launcher_core::json
