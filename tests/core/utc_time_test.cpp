// RFC 3339 times: reading with any offset, holding in UTC, and the two written forms.
#include "utc_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

namespace launcher_core {
namespace {

// An accepted input and the exact text to_rfc3339 must write for it.
struct Written {
    std::string_view input;
    std::string_view json_form;
};

// Offsets are subtracted into UTC: 19:00+07:00 becomes 12:00Z, 00:30+07:00 falls back a day to
// 04-30 17:30, and -00:30 adds half an hour. Fractions are written in groups of three digits with
// trailing zero groups dropped: .5 gives .500, .120000 gives .120, all zeros give none, and digits
// past nine are cut off.
TEST(UtcTimeRead, AcceptedFormsAreHeldInUtc) {
    const Written cases[] = {
        {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
        {"2024-05-01t12:00:00z", "2024-05-01T12:00:00Z"},
        {"2024-05-01 12:00:00UTC", "2024-05-01T12:00:00Z"},
        {"2024-05-01T19:00:00+07:00", "2024-05-01T12:00:00Z"},
        {"2024-05-01T00:30:00+07:00", "2024-04-30T17:30:00Z"},
        {"2024-05-01T12:00:00-00:30", "2024-05-01T12:30:00Z"},
        {"2024-05-01T12:00:00-00:00", "2024-05-01T12:00:00Z"},
        {"2024-05-01T12:00:00.5Z", "2024-05-01T12:00:00.500Z"},
        {"2024-05-01T12:00:00.000001Z", "2024-05-01T12:00:00.000001Z"},
        {"2024-05-01T12:00:00.120000Z", "2024-05-01T12:00:00.120Z"},
        {"2024-05-01T12:00:00.123456789Z", "2024-05-01T12:00:00.123456789Z"},
        {"2024-05-01T12:00:00.1234567891Z", "2024-05-01T12:00:00.123456789Z"},
        {"2024-05-01T12:00:00.000000000Z", "2024-05-01T12:00:00Z"},
        {"2024-05-01T12:00:00Z \t\n", "2024-05-01T12:00:00Z"},
        {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
        {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
    };
    for (const auto& c : cases) {
        const auto time = UtcTime::parse_rfc3339(c.input);
        ASSERT_TRUE(time.has_value()) << c.input << ": " << time.error();
        EXPECT_EQ(time->to_rfc3339(), c.json_form) << c.input;
        // Reading the written form again must give an equal value, so to_rfc3339 loses nothing the
        // parser kept.
        const auto again = UtcTime::parse_rfc3339(time->to_rfc3339());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *time) << c.input;
    }
}

// A space before Z is refused, yet whitespace after Z is allowed (see the accepted cases). An
// offset that moves the time outside years 0 through 9999 is out of range: one minute before year
// 0, or one after the end of 9999.
TEST(UtcTimeRead, RefusedFormsNameTheReason) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "premature end of input"},
        {"2024-05-01", "premature end of input"},
        {"2024-05-01T12:00:00", "premature end of input"},
        {"2024-05-01T12:00:00.", "premature end of input"},
        {"2024-05-01T12:00:00+07", "premature end of input"},
        {"2024-05-01X12:00:00Z", "input contains invalid characters"},
        {"2024-5-01T12:00:00Z", "input contains invalid characters"},
        {"2024-05-01T12:00:00+0700", "input contains invalid characters"},
        {"2024-05-01T12:00:00.Z", "input contains invalid characters"},
        {"2024-05-01T12:00:00 Z", "input contains invalid characters"},
        {"2024-13-01T00:00:00Z", "input is out of range"},
        {"2023-02-29T00:00:00Z", "input is out of range"},
        {"2024-05-01T24:00:00Z", "input is out of range"},
        {"2024-05-01T23:59:60Z", "input is out of range"},
        {"2024-05-01T12:00:00+24:00", "input is out of range"},
        {"0000-01-01T00:00:00+00:01", "input is out of range"},
        {"9999-12-31T23:59:59-00:01", "input is out of range"},
        {"2024-05-01T12:00:00Zx", "trailing input"},
        {"2024-05-01T12:00:00Z 1", "trailing input"},
    };
    for (const auto& [input, reason] : cases) {
        const auto time = UtcTime::parse_rfc3339(input);
        ASSERT_FALSE(time.has_value()) << input;
        EXPECT_EQ(time.error(), reason) << input;
    }
}

// Times before the epoch floor their seconds and keep a positive fraction: 23:59:59.5 on the last
// day of 1969 is second -1 plus 500,000,000 nanoseconds.
TEST(UtcTimeValue, UnixPartsOrderAndErrorForm) {
    const auto early = UtcTime::parse_rfc3339("1969-12-31T23:59:59.5Z");
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->unix_seconds(), -1);
    EXPECT_EQ(early->subsec_nanos(), 500'000'000U);

    const UtcTime noon = UtcTime::from_unix(1'714'564'800, 0);
    EXPECT_EQ(noon.to_rfc3339(), "2024-05-01T12:00:00Z");
    // The error text writes the offset as +00:00 rather than Z.
    EXPECT_EQ(noon.to_error_text(), "2024-05-01T12:00:00+00:00");
    EXPECT_EQ(UtcTime::from_unix(1'714'564'800, 1).to_error_text(), "2024-05-01T12:00:00.000000001+00:00");
    EXPECT_LT(noon, UtcTime::from_unix(1'714'564'800, 1));
    // Nanoseconds of a second or more carry into the seconds, so 0 s plus 1.5e9 ns equals 1 s plus
    // 5e8 ns.
    EXPECT_EQ(UtcTime::from_unix(0, 1'500'000'000), UtcTime::from_unix(1, 500'000'000));
    EXPECT_EQ(UtcTime().to_rfc3339(), "1970-01-01T00:00:00Z");
}

// The clock is read between two system clock readings, compared in whole seconds, so the check
// holds whatever the fraction.
TEST(UtcTimeValue, NowIsTheSystemClock) {
    const auto before = std::chrono::system_clock::now();
    const UtcTime now = UtcTime::now();
    const auto after = std::chrono::system_clock::now();
    const auto seconds = [](auto tp) {
        return std::chrono::duration_cast<std::chrono::seconds>(tp.time_since_epoch()).count();
    };
    EXPECT_GE(now.unix_seconds(), seconds(before));
    EXPECT_LE(now.unix_seconds(), seconds(after));
    EXPECT_LT(now.subsec_nanos(), 1'000'000'000U);
}

}  // namespace
}  // namespace launcher_core
