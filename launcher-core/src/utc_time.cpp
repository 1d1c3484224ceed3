/*
 * Reads and writes RFC 3339 instants. A private Scanner walks the text once, stores the first
 * failure's message and returns false, so parse steps joined with && stop at the first error.
 * parse_rfc3339 reads date, time, optional fraction and offset in that order, rejects trailing
 * text, and only then checks the date and time ranges, converts to UTC seconds and bounds the
 * result to the years 0000 to 9999. format splits the stored seconds into a day and a second of
 * day with floored division and picks the shortest fraction width; the two public writers differ
 * only in the offset suffix.
 */
#include "utc_time.hpp"

#include <fmt/format.h>

#include <chrono>

namespace launcher_core {

namespace {

// The four reasons parse_rfc3339 returns; the header lists these exact texts for callers.
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kTooLong = "trailing input";

constexpr std::int64_t kSecondsPerDay = 86'400;

// Days from 1970-01-01 to a civil date through std::chrono, negative before it, e.g. (1970, 1, 2)
// gives 1; constexpr so the bounds below are fixed at compile time.
constexpr std::int64_t days_from_civil(int year, unsigned month, unsigned day) {
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    return std::chrono::sys_days{date}.time_since_epoch().count();
}

// The instants the reader accepts: the years 0000 to 9999.
constexpr std::int64_t kMinSeconds = days_from_civil(0, 1, 1) * kSecondsPerDay;
// The last second of 9999-12-31: the start of that day in seconds plus 86,399.
constexpr std::int64_t kMaxSeconds = days_from_civil(9999, 12, 31) * kSecondsPerDay + kSecondsPerDay - 1;

// The six ASCII white-space characters allowed after the offset; any other character there,
// non-ASCII white space included, is trailing input.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Cursor over the input text that records why the first failed step failed.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }
    // Reads text_[pos_] without a bound check, so every caller tests at_end() first.
    char peek() const { return text_[pos_]; }
    void advance(std::size_t n = 1) { pos_ += n; }
    std::string_view rest() const { return text_.substr(pos_); }
    std::string_view error() const { return error_; }

    bool fail(std::string_view error) {
        error_ = error;
        return false;
    }

    // Reads exactly `count` ASCII digits, e.g. "2024" with count 4 gives 2024; running out of text
    // fails as too short, any other character as invalid, leaving `out` partly filled.
    bool digits(int count, int& out) {
        out = 0;
        for (int i = 0; i < count; ++i) {
            if (at_end()) return fail(kTooShort);
            const char c = peek();
            if (c < '0' || c > '9') return fail(kInvalid);
            out = out * 10 + (c - '0');
            advance();
        }
        return true;
    }

    bool literal(char expected) {
        if (at_end()) return fail(kTooShort);
        if (peek() != expected) return fail(kInvalid);
        advance();
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::string_view error_;
};

}  // namespace

// Floors to whole seconds so the remainder is always 0 to 999,999,999 nanoseconds, also for clock
// values before the epoch.
UtcTime UtcTime::now() {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    return from_unix(seconds.count(), static_cast<std::uint32_t>((since_epoch - seconds).count()));
}

std::expected<UtcTime, std::string_view> UtcTime::parse_rfc3339(std::string_view text) {
    Scanner in(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Field values are range-checked only after the whole text is read, so "2024-13-01T00:00:00Zx"
    // reports trailing input rather than out of range.
    const bool date_ok = in.digits(4, year) && in.literal('-') && in.digits(2, month) && in.literal('-') &&
                         in.digits(2, day);
    if (!date_ok) return std::unexpected(in.error());
    // A date alone is too short; the separator may be "T", "t" or a space.
    if (in.at_end()) return std::unexpected(kTooShort);
    if (in.peek() != 'T' && in.peek() != 't' && in.peek() != ' ') return std::unexpected(kInvalid);
    in.advance();
    const bool time_ok = in.digits(2, hour) && in.literal(':') && in.digits(2, minute) && in.literal(':') &&
                         in.digits(2, second);
    if (!time_ok) return std::unexpected(in.error());

    std::uint32_t nanos = 0;
    if (!in.at_end() && in.peek() == '.') {
        in.advance();
        int digits = 0;
        while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
            // Digits past the ninth are below a nanosecond and dropped.
            if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(in.peek() - '0');
            ++digits;
            in.advance();
        }
        // A dot needs at least one digit: "00:00:00." at the end is too short, "00:00:00.Z" is
        // invalid.
        if (digits == 0) return std::unexpected(in.at_end() ? kTooShort : kInvalid);
        // Scales the read digits to nanoseconds: ".5" reads 5 with one digit, then eight
        // multiplications by ten give 500,000,000.
        for (; digits < 9; ++digits) nanos *= 10;
    }

    std::int64_t offset_seconds = 0;
    // An offset is required; the fraction loop may have consumed the rest of the text.
    if (in.at_end()) return std::unexpected(kTooShort);
    if (in.peek() == 'Z' || in.peek() == 'z') {
        in.advance();
    } else if (in.rest().starts_with("UTC")) {
        in.advance(3);
    } else if (in.peek() == '+' || in.peek() == '-') {
        const bool negative = in.peek() == '-';
        in.advance();
        int offset_hours = 0, offset_minutes = 0;
        if (!(in.digits(2, offset_hours) && in.literal(':') && in.digits(2, offset_minutes))) {
            return std::unexpected(in.error());
        }
        // Offset fields are bounded here, before the date: "+24:00" is out of range.
        if (offset_hours > 23 || offset_minutes > 59) return std::unexpected(kOutOfRange);
        // "-05:30" gives -19,800 seconds.
        offset_seconds = (offset_hours * 3600 + offset_minutes * 60) * (negative ? -1 : 1);
    } else {
        return std::unexpected(kInvalid);
    }
    while (!in.at_end()) {
        if (!is_space(in.peek())) return std::unexpected(kTooLong);
        in.advance();
    }

    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // date.ok() rejects impossible dates such as February 30 or month 0; second 60 fails here too.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::unexpected(kOutOfRange);
    const std::int64_t local = std::chrono::sys_days{date}.time_since_epoch().count() * kSecondsPerDay +
                               hour * 3600 + minute * 60 + second;
    // Subtracting the offset takes local time to UTC: 12:00 at +02:00 becomes 10:00Z.
    const std::int64_t utc = local - offset_seconds;
    // The bound applies after the offset, so "0000-01-01T00:30:00+01:00" falls before year 0000 in
    // UTC and is refused.
    if (utc < kMinSeconds || utc > kMaxSeconds) return std::unexpected(kOutOfRange);
    return from_unix(utc, nanos);
}

std::string UtcTime::format(std::string_view offset) const {
    // Integer division truncates toward zero, so a negative seconds_ leaves a negative remainder;
    // the correction floors it. Example: -1 gives day -1 and second 86,399, that is
    // 1969-12-31T23:59:59.
    std::int64_t days = seconds_ / kSecondsPerDay;
    std::int64_t second_of_day = seconds_ % kSecondsPerDay;
    if (second_of_day < 0) {
        second_of_day += kSecondsPerDay;
        --days;
    }
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                  second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
    // Whole milliseconds take 3 digits (500,000,000 gives ".500"), whole microseconds 6 (2,000
    // gives ".000002"), anything else 9; zero writes no fraction at all.
    if (nanos_ % 1'000'000 == 0) {
        if (nanos_ != 0) out += fmt::format(".{:03}", nanos_ / 1'000'000);
    } else if (nanos_ % 1'000 == 0) {
        out += fmt::format(".{:06}", nanos_ / 1'000);
    } else {
        out += fmt::format(".{:09}", nanos_);
    }
    out += offset;
    return out;
}

std::string UtcTime::to_rfc3339() const { return format("Z"); }

std::string UtcTime::to_error_text() const { return format("+00:00"); }

}  // namespace launcher_core
