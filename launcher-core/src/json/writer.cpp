/*
 * Turns a sequence of calls into JSON text in `out_`. `before_value` chooses what goes in front of
 * each value or key, from `after_key_`, `depth_` and `first_`. Opening a container raises the
 * depth and marks it empty. Closing it lowers the depth and breaks the line only if something was
 * written inside. The free `append_json_*` functions format strings and numbers, and the writer
 * uses them for its own output.
 */
#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace launcher_core::json {

namespace {

constexpr std::size_t kInitialCapacity = 128;

// For each byte: 0 when written as it is, else the letter of its short escape, or 'u' for \u00XX.
constexpr std::array<char, 256> make_escape_table() {
    std::array<char, 256> table{};
    // Every control byte starts as 'u'; the lines below then give five of them a short letter
    // instead.
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

}  // namespace

void append_json_string(std::string& out, std::string_view value) {
    out += '"';
    // Unescaped bytes are copied in runs. Example: "a\nb" appends "a", then "\n" as a backslash
    // and 'n', and finally "b" after the loop.
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char escape = kEscape[static_cast<unsigned char>(value[i])];
        if (escape == 0) continue;
        out.append(value, run, i - run);
        run = i + 1;
        out += '\\';
        if (escape != 'u') {
            out += escape;
            continue;
        }
        constexpr std::string_view kHex = "0123456789abcdef";
        const auto byte = static_cast<unsigned char>(value[i]);
        out += "u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
    }
    out.append(value, run, value.size() - run);
    out += '"';
}

void append_json_u64(std::string& out, std::uint64_t value) {
    // 24 bytes holds the longest value: 20 digits for the largest `uint64_t`, or a sign and 19
    // digits for the smallest `int64_t`.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_json_i64(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_json_f64(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    // Without a precision, `to_chars` gives the shortest text that reads back as the same double.
    // For 1.0 that is "1", which then gets ".0"; 1e300 already has an exponent and is left as it
    // is.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out += text;
    // "1" would read back as an integer.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

Writer::Writer(Style style) : style_(style) { out_.reserve(kInitialCapacity); }

void Writer::newline_and_indent() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void Writer::before_value() {
    // A member's value follows its key's ":" directly, with no comma or line break.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A top-level value has no container, so it needs no separator.
    if (depth_ == 0) return;
    if (!first_) out_ += ',';
    first_ = false;
    if (style_ == Style::pretty) newline_and_indent();
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    ++depth_;
    first_ = true;
}

void Writer::key(std::string_view key) {
    before_value();
    append_json_string(out_, key);
    out_ += style_ == Style::pretty ? ": " : ":";
    // Tells the next value to skip its separator, since the key already took the member's place.
    after_key_ = true;
}

void Writer::end_object() {
    // The depth is lowered first, so the closing bracket is indented like the line that opened the
    // container. An empty container leaves `first_` true and gives "{}".
    --depth_;
    if (!first_ && style_ == Style::pretty) newline_and_indent();
    out_ += '}';
    // The closed container counts as a written value, so a following sibling gets a comma.
    first_ = false;
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    ++depth_;
    first_ = true;
}

void Writer::end_array() {
    --depth_;
    if (!first_ && style_ == Style::pretty) newline_and_indent();
    out_ += ']';
    first_ = false;
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void Writer::u64(std::uint64_t value) {
    before_value();
    append_json_u64(out_, value);
}

void Writer::i64(std::int64_t value) {
    before_value();
    append_json_i64(out_, value);
}

void Writer::f64(double value) {
    before_value();
    append_json_f64(out_, value);
}

void Writer::string(std::string_view value) {
    before_value();
    append_json_string(out_, value);
}

}  // namespace launcher_core::json
