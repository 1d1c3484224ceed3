// The JSON writer: compact or pretty text into a growing memory buffer (it starts at 128 bytes).
//
// Compact: no whitespace at all, "," between members and elements, ":" after a key.
// Pretty: every member or element on a line of its own, indented by two spaces per level, a key
// followed by ": ", a closing bracket on its own line at the indent of the line that opened it,
// "[]" and "{}" for empty containers, and no line break after the last closing bracket.
// Strings escape only the quotation mark (\"), the backslash (\\) and the bytes below 0x20 (\b, \t,
// \n, \f, \r, else \u00 and two lowercase hex digits); every other byte is written as it is.
//
// The caller keeps the calls well nested (a key before each member value, matched begin/end);
// the writer itself cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace launcher_core::json {

class Writer {
public:
    enum class Style : std::uint8_t { compact, pretty };

    explicit Writer(Style style = Style::compact);

    void begin_object();
    void key(std::string_view key);
    void end_object();
    void begin_array();
    void end_array();

    void null();
    void boolean(bool value);
    void u64(std::uint64_t value);
    void i64(std::int64_t value);
    // The shortest text that reads back as the same double, always with a "." or an exponent;
    // a value that is not finite (never read from JSON) is written as null.
    void f64(double value);
    void string(std::string_view value);

    // Makes room for `bytes` of text at once, so that the buffer is not moved while it is
    // written (a writer of secret text sizes it up front and then wipes the one buffer).
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline_and_indent();

    std::string out_;
    Style style_;
    std::uint32_t depth_ = 0;
    bool first_ = true;      // nothing written yet in the innermost open container
    bool after_key_ = false;  // the next value is a member's value
};

// Appends `value` to `out` as a JSON string with the escapes above.
void append_json_string(std::string& out, std::string_view value);

// Append numbers to `out` exactly as `u64`, `i64` and `f64` write them.
void append_json_u64(std::string& out, std::uint64_t value);
void append_json_i64(std::string& out, std::int64_t value);
void append_json_f64(std::string& out, double value);

}  // namespace launcher_core::json
