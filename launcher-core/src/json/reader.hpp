// The pull reader over JSON bytes: one JSON document, read token by token, straight into the
// caller's values. No tree is built unless the caller builds one (see `json::Value`).
//
// `Reader` and `ValueReader` (json/value_reader.hpp) are the two *sources* the record codecs are
// written against; both offer the same members, so one codec serves text and parsed values:
//
//   Kind peek();                                 kind of the next value (`Kind::invalid`: none there)
//   bool read_null(); read_bool(bool&); read_number(Number&);
//   bool read_string_view(std::string_view&);    valid until the next call on the source
//   bool read_string(std::string&);
//   bool skip_value();
//   bool begin_array(ArrayFrame&);   Next next_element(ArrayFrame&);  bool end_array(ArrayFrame&);
//   bool end_array_of_fields(ArrayFrame&);       a record's array form: refuses further elements
//   bool begin_object(ObjectFrame&); Next next_key(ObjectFrame&, std::string_view& key);
//   bool end_object(ObjectFrame&);
//   bool fail(std::string_view message);         records the error, returns false
//   bool invalid_type(std::string_view expected) reads the next value to describe it, then fails
//
// A member that fails records the error and returns false (or `Next::error`); the caller then stops
// and passes the false up. The first error recorded is the one reported.
// `next_element`/`next_key` return `Next::end` at the closing bracket without consuming it;
// `end_array`/`end_object` consume it.
//
// Errors of this reader carry the 1-based line and the 1-based byte column of the token they are
// about: the offending byte for malformed text, the value for a wrong type or range, the key for a
// duplicate or unknown field, the closing bracket for a missing field or a short array, the first
// extra byte for trailing characters, and the end of the text for a premature end.
#pragma once

#include "error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher_core::json {

// The kind of the next value, as far as its first byte tells.
enum class Kind : std::uint8_t { null, boolean, number, string, array, object, invalid };

// The kind of a value that starts with `c`.
constexpr Kind kind_of_first_byte(char c) {
    switch (c) {
        case 'n': return Kind::null;
        case 't':
        case 'f': return Kind::boolean;
        case '"': return Kind::string;
        case '[': return Kind::array;
        case '{': return Kind::object;
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return Kind::number;
        default: return Kind::invalid;
    }
}

// Result of stepping through an array or object.
enum class Next : std::uint8_t { item, end, error };

// A JSON number as held: unsigned when a non-negative integer fits in 64 bits ("-0" included),
// signed when a negative integer fits, floating point otherwise (a fraction, an exponent, an integer
// out of range).
struct Number {
    enum class Tag : std::uint8_t { u64, i64, f64 };
    Tag tag = Tag::u64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;

    static Number of_u64(std::uint64_t v) { return {Tag::u64, v, 0, 0.0}; }
    static Number of_i64(std::int64_t v) { return {Tag::i64, 0, v, 0.0}; }
    static Number of_f64(double v) { return {Tag::f64, 0, 0, v}; }
};

// "integer `5`", "integer `-5`" or "floating point `1.5`", for messages about a number found.
std::string found_number(const Number& number);

// Arrays and objects nest at most this deep; the one that opens the next level is refused.
inline constexpr std::uint32_t kMaxDepth = 127;

class Reader {
public:
    static constexpr bool kFromBytes = true;

    struct ArrayFrame {
        bool first = true;
    };
    struct ObjectFrame {
        bool first = true;
    };

    // `text` must outlive the reader; string views handed out may point into it.
    explicit Reader(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), token_(text.data()) {}

    // A reader of a run of array elements cut out of a larger text, `text` being elements
    // separated by commas that lie `depth` arrays and objects deep in that text (see
    // `next_in_run`), so that the depth limit applies to them as it does in the whole.
    Reader(std::string_view text, std::uint32_t depth) : Reader(text) { depth_ = depth; }

    Kind peek() {
        skip_whitespace();
        token_ = p_;
        return p_ == end_ ? Kind::invalid : kind_of_first_byte(*p_);
    }

    bool read_null();
    bool read_bool(bool& out);
    bool read_number(Number& out);
    bool read_string_view(std::string_view& out);
    bool read_string(std::string& out);
    bool skip_value();

    bool begin_array(ArrayFrame& frame);
    Next next_element(ArrayFrame& frame);
    bool end_array(ArrayFrame& frame);
    bool end_array_of_fields(ArrayFrame& frame);

    // `next_element` for a reader of a run of elements: the end of the text ends the run.
    Next next_in_run(ArrayFrame& frame);

    bool begin_object(ObjectFrame& frame);
    Next next_key(ObjectFrame& frame, std::string_view& key);
    bool end_object(ObjectFrame& frame);

    // After the document: only whitespace may follow ("trailing characters").
    bool finish();

    bool fail(std::string_view message) { return fail_at(token_, message); }
    bool invalid_type(std::string_view expected);

    // Overwrites the reader's own copy of the last string that held an escape with zeros, its
    // whole storage included. Codecs of secret text call it once they have taken their copy (or
    // failed); that copy is the only one the reader makes of a string's content.
    void wipe_scratch() noexcept;

    bool failed() const { return failed_; }
    const JsonError& error() const { return error_; }

    // How many bytes of the text have been consumed: after `peek`, where the next value starts;
    // after a value is read, where it ends.
    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
    // The text being read.
    std::string_view text() const { return std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)); }
    // How many arrays and objects are open around the position.
    std::uint32_t depth() const { return depth_; }

protected:
    // Moves the position forward to `offset`, over a value that was read by other means.
    void skip_to(std::size_t offset) { p_ = token_ = begin_ + offset; }

private:
    void skip_whitespace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool fail_at(const char* at, std::string_view message);
    bool expect_literal(std::string_view literal);
    bool read_string_slow(const char* start, std::string_view& out);
    void reserve_scratch(std::size_t size);
    bool read_unicode_escape(std::uint32_t& code_point);
    bool read_float(const char* start, Number& out);
    bool enter();

    const char* begin_;
    const char* p_;
    const char* end_;
    const char* token_;  // start of the token the next error is about
    std::uint32_t depth_ = 0;
    bool failed_ = false;
    std::string scratch_;  // unescaped text of the last string that held an escape
    JsonError error_;
};

}  // namespace launcher_core::json
