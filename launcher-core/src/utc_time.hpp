// An instant in UTC with nanosecond precision: the times of signed metadata and of the release
// manifest (`issued_utc`, `expires_utc`).
//
// Read from RFC 3339 text with any UTC offset ("t" or a space may stand for "T", "UTC" for the
// offset; white space may follow it) and held in UTC; written with "Z", or with "+00:00" in the
// texts of error messages, and with a fraction of the second only when there is one (3 digits for
// whole milliseconds, 6 for whole microseconds, else 9).
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace launcher_core {

class UtcTime {
public:
    // 1970-01-01T00:00:00Z.
    constexpr UtcTime() = default;

    // Seconds since 1970-01-01T00:00:00Z (negative before) and the nanoseconds past that second;
    // nanoseconds of a second or more carry into the seconds.
    static constexpr UtcTime from_unix(std::int64_t seconds, std::uint32_t nanos) {
        UtcTime time;
        time.seconds_ = seconds + static_cast<std::int64_t>(nanos / kNanosPerSecond);
        time.nanos_ = nanos % kNanosPerSecond;
        return time;
    }

    // The current time of the system clock.
    static UtcTime now();

    // Reads RFC 3339 text. The instant must lie in the years 0000 to 9999 once taken to UTC; a
    // leap second (second 60) is refused as out of range. On failure, the reason: "input contains
    // invalid characters", "premature end of input", "input is out of range" or "trailing input".
    static std::expected<UtcTime, std::string_view> parse_rfc3339(std::string_view text);

    std::int64_t unix_seconds() const { return seconds_; }
    std::uint32_t subsec_nanos() const { return nanos_; }

    // "2024-05-01T12:00:00.500Z": the form written into JSON.
    std::string to_rfc3339() const;
    // "2024-05-01T12:00:00.500+00:00": the form shown in error messages.
    std::string to_error_text() const;

    friend constexpr auto operator<=>(const UtcTime&, const UtcTime&) = default;

private:
    static constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

    std::string format(std::string_view offset) const;

    std::int64_t seconds_ = 0;
    std::uint32_t nanos_ = 0;
};

}  // namespace launcher_core
