/*
 * Parses JSON text as a pull reader: a caller peeks at the kind of the next value, reads scalars
 * one at a time or walks arrays and objects through begin, next and end calls on a frame, and
 * calls finish when the document should be over. Only the first failure is recorded, with a
 * 1-based line and column, and every later call returns false or Next::error. A string without
 * escapes comes back as a view into the text; one with escapes is decoded into scratch_, so its
 * view lasts only until the next escaped string is read. Nesting is counted in depth_, raised by
 * enter and lowered by end_array and end_object. Numbers come out as an unsigned integer, a signed
 * integer or a double.
 */
#include "json/reader.hpp"

#include "byte_class.hpp"
#include "json/byte_scan.hpp"
#include "secret.hpp"
#include "utf8.hpp"
#include "value_names.hpp"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace launcher_core::json {

namespace {

// Error texts for fail_at and fail; the EOF forms are used where the text ends while a token or a
// closing bracket is still expected.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 in string";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidHexEscape = "invalid hex escape";
constexpr std::string_view kLoneSurrogate = "lone surrogate in hex escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidLiteral = "invalid literal";
constexpr std::string_view kExpectedCommaOrBracket = "expected `,` or `]`";
constexpr std::string_view kExpectedCommaOrBrace = "expected `,` or `}`";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the magnitude of a number text (already checked against the JSON grammar) is below 1,
// i.e. whether an out-of-range conversion underflowed rather than overflowed.
bool magnitude_below_one(std::string_view text) {
    // The decimal power of the first nonzero mantissa digit is integer_digits - 1 - first_nonzero
    // + exponent; "1e-400" gives 1-1-0-400 = -400 (underflow), "1e400" gives 400 (overflow), and
    // "0.005" gives 1-1-3+0 = -3.
    std::size_t i = 0;
    if (text[i] == '-') ++i;
    std::int64_t integer_digits = 0;
    std::int64_t first_nonzero = -1;  // index among all mantissa digits
    std::int64_t index = 0;
    for (; i < text.size() && is_digit(text[i]); ++i, ++index, ++integer_digits) {
        if (first_nonzero < 0 && text[i] != '0') first_nonzero = index;
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]); ++i, ++index) {
            if (first_nonzero < 0 && text[i] != '0') first_nonzero = index;
        }
    }
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        // The text already passed the grammar, so a sign or a digit follows the 'e' and this index
        // is in range.
        if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
        for (; i < text.size(); ++i) {
            // Digits past the cap are dropped, so a very long exponent cannot overflow; a value
            // near a billion still decides the sign of the sum.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    // A mantissa of only zeros is zero, whatever its exponent, so it counts as below one.
    if (first_nonzero < 0) return true;
    return integer_digits - 1 - first_nonzero + exponent < 0;
}

}  // namespace

// Formats a number for a type error by its tag, so 5 and -5 are quoted as integers and 1.5 as a
// float.
std::string found_number(const Number& number) {
    switch (number.tag) {
        case Number::Tag::u64: return value_names::found_unsigned(number.u);
        case Number::Tag::i64: return value_names::found_signed(number.i);
        case Number::Tag::f64: break;
    }
    return value_names::found_float(number.f);
}

bool Reader::fail_at(const char* at, std::string_view message) {
    if (failed_) return false;
    failed_ = true;
    std::uint64_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < at; ++q) {
        if (*q == '\n') {
            ++line;
            line_start = q + 1;
        }
    }
    error_ = JsonError{std::string(message), line, static_cast<std::uint64_t>(at - line_start) + 1};
    return false;
}

// Running out of text gives the EOF message and a wrong byte gives an invalid literal at that
// byte: "nul" at the end of the text fails with EOF, "nulL" fails at the 'L'.
bool Reader::expect_literal(std::string_view literal) {
    for (const char c : literal) {
        if (p_ == end_) return fail_at(p_, kEofValue);
        if (*p_ != c) return fail_at(p_, kInvalidLiteral);
        ++p_;
    }
    return true;
}

bool Reader::read_null() {
    if (peek() != Kind::null) return invalid_type(value_names::kFoundNull);
    return expect_literal("null");
}

// After peek reports a boolean, p_ stands on its first byte, so 't' picks true and any other byte
// false; expect_literal then checks the whole word.
bool Reader::read_bool(bool& out) {
    if (peek() != Kind::boolean) return invalid_type(value_names::kBoolean);
    out = *p_ == 't';
    return expect_literal(out ? "true" : "false");
}

// An integer without fraction or exponent that fits u64 or i64 stays an integer; anything else,
// including one too large, is converted as a double over the same text.
bool Reader::read_number(Number& out) {
    if (peek() != Kind::number) return invalid_type("a number");
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (p_ == end_) return fail_at(p_, kEofValue);
    // A leading zero may not be followed by another digit, so "01" fails at the '1' while "0",
    // "0.5" and "0e3" go on.
    if (*p_ == '0') {
        ++p_;
        if (p_ != end_ && is_digit(*p_)) return fail_at(p_, kInvalidNumber);
    } else if (is_digit(*p_)) {
        for (; p_ != end_ && is_digit(*p_); ++p_) {
            const auto digit = static_cast<std::uint64_t>(*p_ - '0');
            // Flags when magnitude * 10 + digit would pass the u64 maximum; scanning continues,
            // and the flag makes the whole token a double. 18446744073709551616, one past the u64
            // maximum, goes this way.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
            magnitude = magnitude * 10 + digit;
        }
    } else {
        return fail_at(p_, kInvalidNumber);
    }
    bool is_float = overflow;
    if (p_ != end_ && *p_ == '.') {
        is_float = true;
        ++p_;
        if (p_ == end_ || !is_digit(*p_)) return fail_at(p_, kInvalidNumber);
        while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        is_float = true;
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_ || !is_digit(*p_)) return fail_at(p_, kInvalidNumber);
        while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (is_float) return read_float(start, out);
    if (!negative || magnitude == 0) {
        out = Number::of_u64(magnitude);  // "-0" is the integer 0
    } else if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        out = Number::of_i64(static_cast<std::int64_t>(0 - magnitude));
    } else {
        return read_float(start, out);
    }
    return true;
}

// Converts the whole token from start to p_, which the grammar checks in read_number have already
// bounded.
bool Reader::read_float(const char* start, Number& out) {
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(start, p_, value, std::chars_format::general);
    // An out-of-range result becomes a signed zero when the number is tiny ("-1e-400" gives -0.0)
    // and fails at the token's start when it is huge.
    if (ec == std::errc::result_out_of_range) {
        const std::string_view text(start, static_cast<std::size_t>(p_ - start));
        if (!magnitude_below_one(text)) return fail_at(start, kNumberOutOfRange);
        value = *start == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != p_) {
        return fail_at(start, kInvalidNumber);
    }
    out = Number::of_f64(value);
    return true;
}

// The returned view excludes the quotation marks and points into the text itself, so it lives as
// long as the text does.
bool Reader::read_string_view(std::string_view& out) {
    if (peek() != Kind::string) return invalid_type(value_names::kString);
    const char* start = ++p_;
    for (;;) {
        while (end_ - p_ >= 8 && !byte_scan::needs_attention(byte_scan::load_word(p_))) p_ += 8;
        if (p_ == end_) return fail_at(p_, kEofString);
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            out = std::string_view(start, static_cast<std::size_t>(p_ - start));
            ++p_;
            return true;
        }
        if (c == '\\') return read_string_slow(start, out);
        if (c < 0x20) return fail_at(p_, kControlInString);
        if (c < 0x80) {
            ++p_;
            continue;
        }
        // A byte of 0x80 or above must start a whole valid UTF-8 sequence, which is stepped over
        // in one move; a length of 0 marks invalid UTF-8 at that byte.
        const std::size_t length = utf8::sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
        if (length == 0) return fail_at(p_, kInvalidUtf8);
        p_ += length;
    }
}

// The string holds an escape: its text is built in `scratch_`, from `start` (just after the opening
// quotation mark); `p_` stands on the first backslash.
bool Reader::read_string_slow(const char* start, std::string_view& out) {
    // The unescaped text is never longer than the escaped one, so a block of the escaped length
    // (up to the closing quotation mark) takes all of it: the text is never moved while it is
    // built, and no outgrown copy of a secret is left behind in freed memory.
    const char* close = p_;
    // Finds the closing quotation mark, stepping over the byte after each backslash so that \"
    // does not end the scan; if the text ends first, close stops at end_ and the size is still an
    // upper bound.
    while (close != end_ && *close != '"') {
        if (*close == '\\' && ++close == end_) break;
        ++close;
    }
    reserve_scratch(static_cast<std::size_t>(close - start));
    // The bytes before the first backslash need no decoding and are copied as they stand.
    scratch_.assign(start, p_);
    while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            ++p_;
            // The view points into scratch_, which the next escaped string overwrites; callers
            // that keep the text must copy it, as read_string does.
            out = scratch_;
            return true;
        }
        if (c == '\\') {
            const char* escape = p_++;
            if (p_ == end_) return fail_at(p_, kEofString);
            switch (*p_++) {
                case '"': scratch_ += '"'; break;
                case '\\': scratch_ += '\\'; break;
                case '/': scratch_ += '/'; break;
                case 'b': scratch_ += '\b'; break;
                case 'f': scratch_ += '\f'; break;
                case 'n': scratch_ += '\n'; break;
                case 'r': scratch_ += '\r'; break;
                case 't': scratch_ += '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!read_unicode_escape(cp)) return false;
                    // A low surrogate may only follow a high one; alone it fails, reported at its
                    // backslash.
                    if (cp >= 0xdc00 && cp <= 0xdfff) return fail_at(escape, kLoneSurrogate);
                    if (cp >= 0xd800 && cp <= 0xdbff) {
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail_at(escape, kLoneSurrogate);
                        p_ += 2;
                        std::uint32_t low = 0;
                        if (!read_unicode_escape(low)) return false;
                        if (low < 0xdc00 || low > 0xdfff) return fail_at(escape, kLoneSurrogate);
                        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                    }
                    utf8::append(scratch_, cp);
                    break;
                }
                // Any other escape letter fails at that letter, one byte after the backslash.
                default: return fail_at(p_ - 1, kInvalidEscape);
            }
            continue;
        }
        if (c < 0x20) return fail_at(p_, kControlInString);
        if (c < 0x80) {
            scratch_ += static_cast<char>(c);
            ++p_;
            continue;
        }
        const std::size_t length = utf8::sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
        if (length == 0) return fail_at(p_, kInvalidUtf8);
        scratch_.append(p_, length);
        p_ += length;
    }
    // The text ended before the closing quotation mark, after at least one escape.
    return fail_at(p_, kEofString);
}

void Reader::reserve_scratch(std::size_t size) {
    // Only ever grows: a request within capacity keeps the current block, so scratch_ is
    // reallocated only for a longer escaped string than any seen before.
    if (size <= scratch_.capacity()) return;
    wipe_string(scratch_);  // the block about to be given back may hold an earlier secret's copy
    scratch_.reserve(size);
}

void Reader::wipe_scratch() noexcept { wipe_string(scratch_); }

// Four hex digits after "\u".
bool Reader::read_unicode_escape(std::uint32_t& code_point) {
    // Builds the value most significant digit first: "00e9" gives 0xe9; a missing digit fails with
    // EOF and a non-hex byte with an invalid hex escape at that byte.
    code_point = 0;
    for (int i = 0; i < 4; ++i) {
        if (p_ == end_) return fail_at(p_, kEofString);
        const auto digit = hex_digit_value(*p_);
        if (!digit) return fail_at(p_, kInvalidHexEscape);
        code_point = code_point * 16 + *digit;
        ++p_;
    }
    return true;
}

bool Reader::read_string(std::string& out) {
    std::string_view view;
    if (!read_string_view(view)) return false;
    // Copies the view, so the result outlives later reads and later escaped strings.
    out.assign(view);
    return true;
}

// Reads and drops one value of any kind; arrays and objects recurse through begin_array and
// begin_object, so the depth limit in enter bounds the recursion.
bool Reader::skip_value() {
    switch (peek()) {
        case Kind::null: return read_null();
        case Kind::boolean: {
            bool ignored = false;
            return read_bool(ignored);
        }
        case Kind::number: {
            Number ignored;
            return read_number(ignored);
        }
        case Kind::string: {
            std::string_view ignored;
            return read_string_view(ignored);
        }
        case Kind::array: {
            ArrayFrame frame;
            if (!begin_array(frame)) return false;
            Next next;
            while ((next = next_element(frame)) == Next::item) {
                if (!skip_value()) return false;
            }
            return next == Next::end && end_array(frame);
        }
        case Kind::object: {
            ObjectFrame frame;
            if (!begin_object(frame)) return false;
            Next next;
            std::string_view key;
            while ((next = next_key(frame, key)) == Next::item) {
                if (!skip_value()) return false;
            }
            return next == Next::end && end_object(frame);
        }
        case Kind::invalid: break;
    }
    return invalid_type("a JSON value");
}

bool Reader::enter() {
    // The check comes before the bracket is consumed, so a too-deep document is reported at the
    // bracket that would pass kMaxDepth.
    if (depth_ >= kMaxDepth) return fail_at(p_, kRecursionLimit);
    ++depth_;
    ++p_;
    return true;
}

bool Reader::begin_array(ArrayFrame& frame) {
    if (peek() != Kind::array) return invalid_type(value_names::kSequence);
    frame.first = true;
    return enter();
}

Next Reader::next_element(ArrayFrame& frame) {
    if (failed_) return Next::error;
    skip_whitespace();
    // token_ marks where the next value starts, the position used for errors about that value.
    token_ = p_;
    if (p_ == end_) return fail_at(p_, kEofList), Next::error;
    if (*p_ == ']') return Next::end;
    if (frame.first) {
        frame.first = false;
        return Next::item;
    }
    if (*p_ != ',') return fail_at(p_, kExpectedCommaOrBracket), Next::error;
    ++p_;
    skip_whitespace();
    token_ = p_;
    // Rejects "[1,]", reported at the closing bracket.
    if (p_ != end_ && *p_ == ']') return fail_at(p_, kTrailingComma), Next::error;
    return Next::item;
}

// Walks elements with no brackets around them: the end of the text is the normal end, depth is
// untouched, and a comma with nothing after it is a trailing comma.
Next Reader::next_in_run(ArrayFrame& frame) {
    if (failed_) return Next::error;
    skip_whitespace();
    token_ = p_;
    if (p_ == end_) return Next::end;
    if (frame.first) {
        frame.first = false;
        return Next::item;
    }
    if (*p_ != ',') return fail_at(p_, kExpectedCommaOrBracket), Next::error;
    ++p_;
    skip_whitespace();
    token_ = p_;
    if (p_ == end_) return fail_at(p_, kTrailingComma), Next::error;
    return Next::item;
}

bool Reader::end_array(ArrayFrame& /*frame*/) {
    skip_whitespace();
    token_ = p_;
    if (p_ == end_) return fail_at(p_, kEofList);
    if (*p_ != ']') return fail_at(p_, kExpectedCommaOrBracket);
    ++p_;
    --depth_;
    return true;
}

// After the expected fields, the next step must be the closing bracket; any further element is
// trailing characters.
bool Reader::end_array_of_fields(ArrayFrame& frame) {
    switch (next_element(frame)) {
        case Next::end: return end_array(frame);
        case Next::item: return fail(kTrailingCharacters);
        case Next::error: break;
    }
    return false;
}

bool Reader::begin_object(ObjectFrame& frame) {
    if (peek() != Kind::object) return invalid_type(value_names::kMap);
    frame.first = true;
    return enter();
}

Next Reader::next_key(ObjectFrame& frame, std::string_view& key) {
    if (failed_) return Next::error;
    skip_whitespace();
    token_ = p_;
    if (p_ == end_) return fail_at(p_, kEofObject), Next::error;
    if (*p_ == '}') return Next::end;
    // From the second key on, a comma must come first, and "{"a":1,}" fails as a trailing comma at
    // the brace.
    if (!frame.first) {
        if (*p_ != ',') return fail_at(p_, kExpectedCommaOrBrace), Next::error;
        ++p_;
        skip_whitespace();
        token_ = p_;
        if (p_ == end_) return fail_at(p_, kEofObject), Next::error;
        if (*p_ == '}') return fail_at(p_, kTrailingComma), Next::error;
    }
    frame.first = false;
    // Checked here so that a bare word or a number in key position is reported as a non-string key
    // rather than as a type error.
    if (*p_ != '"') return fail_at(p_, kKeyMustBeString), Next::error;
    const char* key_start = p_;
    if (!read_string_view(key)) return Next::error;
    skip_whitespace();
    if (p_ == end_) return fail_at(p_, kEofObject), Next::error;
    if (*p_ != ':') return fail_at(p_, kExpectedColon), Next::error;
    ++p_;
    token_ = key_start;  // a duplicate or unknown field is reported at its key
    return Next::item;
}

bool Reader::end_object(ObjectFrame& /*frame*/) {
    skip_whitespace();
    token_ = p_;
    if (p_ == end_) return fail_at(p_, kEofObject);
    if (*p_ != '}') return fail_at(p_, kExpectedCommaOrBrace);
    ++p_;
    --depth_;
    return true;
}

bool Reader::finish() {
    // Only whitespace may follow the document; an earlier failure keeps its own error.
    if (failed_) return false;
    skip_whitespace();
    token_ = p_;
    if (p_ != end_) return fail(kTrailingCharacters);
    return true;
}

// Consumes the scalar that was found so the message can quote it (a string, number or literal); an
// array or object is named by kind only. If that scalar is itself malformed, its own error is
// recorded instead, since fail_at keeps the first.
bool Reader::invalid_type(std::string_view expected) {
    if (failed_) return false;
    std::string found;
    const Kind kind = peek();
    const char* start = token_;
    switch (kind) {
        case Kind::null:
            if (!expect_literal("null")) return false;
            found = value_names::kFoundNull;
            break;
        case Kind::boolean: {
            const bool value = *p_ == 't';
            if (!expect_literal(value ? "true" : "false")) return false;
            found = value_names::found_bool(value);
            break;
        }
        case Kind::number: {
            Number number;
            if (!read_number(number)) return false;
            found = found_number(number);
            break;
        }
        case Kind::string: {
            std::string_view text;
            if (!read_string_view(text)) return false;
            found = value_names::found_string(text);
            break;
        }
        case Kind::array: found = value_names::kFoundSequence; break;
        case Kind::object: found = value_names::kFoundMap; break;
        case Kind::invalid: return fail_at(p_, p_ == end_ ? kEofValue : kExpectedValue);
    }
    // Reported at token_, read before the scalar was consumed.
    return fail_at(start, value_names::invalid_type(found, expected));
}

}  // namespace launcher_core::json
