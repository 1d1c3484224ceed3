// A light scanner over a text already read whole, for the canonical writer's fast path.
// Internal to json/canonical.cpp (namespace `detail`); the interface is json/canonical.hpp.
#pragma once

#include "json/byte_scan.hpp"
#include "json/reader.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace launcher_core::json::detail {

// The members of `Reader` that `CanonicalWriter` calls, over a text that a `Reader` has already
// read whole without error (a signed document's payload, read into records). It only finds where
// each token ends, without checking the text again: most tokens are their own canonical text. The
// few that are not, a string holding an escape and a number other than a short integer, are read
// by a `Reader` over that token, so their values are the ones the reader gives. Bytes a read text
// cannot hold fail rather than being read past.
class ReadTextScanner {
public:
    struct ArrayFrame {
        bool first = true;
    };
    struct ObjectFrame {
        bool first = true;
    };

    explicit ReadTextScanner(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    Kind peek() {
        skip_whitespace();
        return p_ == end_ ? Kind::invalid : kind_of_first_byte(*p_);
    }

    bool read_null() { return literal("null"); }
    bool read_bool(bool& out) {
        skip_whitespace();
        out = p_ != end_ && *p_ == 't';
        return literal(out ? "true" : "false");
    }

    bool read_number(Number& out) {
        skip_whitespace();
        const char* const start = p_;
        const char* q = p_;
        const bool negative = q != end_ && *q == '-';
        if (negative) ++q;
        const char* const digits = q;
        std::uint64_t magnitude = 0;
        for (; q != end_ && *q >= '0' && *q <= '9'; ++q) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*q - '0');
        const auto count = static_cast<std::size_t>(q - digits);
        const bool fraction_or_exponent = q != end_ && (*q == '.' || *q == 'e' || *q == 'E');
        // Up to 18 digits always fit both integer kinds.
        if (count >= 1 && count <= 18 && !fraction_or_exponent && !(count > 1 && *digits == '0')) {
            p_ = q;
            out = !negative || magnitude == 0 ? Number::of_u64(magnitude)
                                               : Number::of_i64(-static_cast<std::int64_t>(magnitude));
            return true;
        }
        while (q != end_ && ((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E' || *q == '+' || *q == '-')) {
            ++q;
        }
        Reader token(std::string_view(start, static_cast<std::size_t>(q - start)));
        if (!token.read_number(out) || !token.finish()) return fail();
        p_ = q;
        return true;
    }

    bool read_string_view(std::string_view& out) {
        skip_whitespace();
        if (p_ == end_ || *p_ != '"') return fail();
        const char* const start = p_ + 1;
        const char* const stop = byte_scan::quote_or_backslash(start, end_);
        if (stop == end_) return fail();
        if (*stop == '"') {
            out = std::string_view(start, static_cast<std::size_t>(stop - start));
            p_ = stop + 1;
            return true;
        }
        Reader token(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
        std::string_view unescaped;
        if (!token.read_string_view(unescaped)) return fail();
        unescaped_.assign(unescaped);
        out = unescaped_;
        p_ += token.offset();
        return true;
    }

    bool begin_array(ArrayFrame& frame) {
        frame.first = true;
        return expect('[');
    }
    Next next_element(ArrayFrame& frame) {
        if (failed_) return Next::error;
        skip_whitespace();
        if (p_ == end_) return fail(), Next::error;
        if (*p_ == ']') return Next::end;
        if (frame.first) {
            frame.first = false;
            return Next::item;
        }
        return expect(',') ? Next::item : Next::error;
    }
    bool end_array(ArrayFrame& /*frame*/) { return expect(']'); }

    bool begin_object(ObjectFrame& frame) {
        frame.first = true;
        return expect('{');
    }
    Next next_key(ObjectFrame& frame, std::string_view& key) {
        if (failed_) return Next::error;
        skip_whitespace();
        if (p_ == end_) return fail(), Next::error;
        if (*p_ == '}') return Next::end;
        if (!frame.first && !expect(',')) return Next::error;
        frame.first = false;
        if (!read_string_view(key) || !expect(':')) return Next::error;
        return Next::item;
    }
    bool end_object(ObjectFrame& /*frame*/) { return expect('}'); }

    bool invalid_type(std::string_view /*expected*/) { return fail(); }

    bool finish() {
        skip_whitespace();
        if (p_ != end_) fail();
        return !failed_;
    }

    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
    std::string_view text() const { return std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)); }
    const JsonError& error() const { return error_; }

    // Moves the position forward to `offset`, over a value written by other means.
    void skip_to(std::size_t offset) { p_ = begin_ + offset; }

    // Past the comma between two elements of a run of elements (the run has no brackets); false
    // at its end.
    bool next_in_run() {
        skip_whitespace();
        if (p_ == end_) return false;
        return expect(',');
    }

private:
    void skip_whitespace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool expect(char c) {
        skip_whitespace();
        if (p_ == end_ || *p_ != c) return fail();
        ++p_;
        return true;
    }

    bool literal(std::string_view word) {
        skip_whitespace();
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
            return fail();
        }
        p_ += word.size();
        return true;
    }

    // Only a text that was not read whole before gets here.
    bool fail() {
        if (!failed_) {
            failed_ = true;
            error_ = JsonError{"the text is not one JSON document", 0, 0};
        }
        return false;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    bool failed_ = false;
    std::string unescaped_;  // the last string that held an escape, unescaped
    JsonError error_;
};

}  // namespace launcher_core::json::detail
