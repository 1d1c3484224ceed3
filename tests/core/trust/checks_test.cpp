// The validity window of a document (expiry and issue time with the clock-skew allowance) and
// the size-then-hash check of a referenced metadata file.
#include "trust/checks.hpp"

#include "crypto.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <string>

namespace launcher_core {
namespace {

// Parses an RFC 3339 text, offsets such as +02:00 included, and takes value(), so a malformed time
// in a case table fails the test at once instead of quietly becoming a default time.
UtcTime at(std::string_view text) { return UtcTime::parse_rfc3339(text).value(); }

// Adds only to the sub-second part and rebuilds the time with the same seconds. Every caller adds
// 1 to a whole-second time, so the nanoseconds stay far below one second.
UtcTime plus_nanos(UtcTime time, std::uint32_t nanos) {
    return UtcTime::from_unix(time.unix_seconds(), time.subsec_nanos() + nanos);
}

// 300 seconds and 0 nanoseconds. The {0, 1} case below shows that the second field counts
// nanoseconds.
const ClockSkewAllowance kFiveMinutes{300, 0};

// The bound is inclusive. With expiry 12:00:00 and 300 s allowed, 12:05:00 passes and
// 12:05:00.000000001 fails, so the comparison must carry nanoseconds and use "not after" rather
// than "before".
TEST(CheckNotExpired, ComparesNowWithExpiryPlusAllowanceToTheNanosecond) {
    const UtcTime expires = at("2024-05-01T12:00:00Z");
    struct Case {
        const char* name;
        UtcTime now;
        ClockSkewAllowance skew;
        bool ok;
    };
    // from_setting_secs(-5) must behave like no allowance at all. The last case adds the largest
    // seconds count plus 999999999 ns to the expiry, so the sum must saturate or widen, not wrap
    // into a time that rejects.
    const Case cases[] = {
        {"before expiry", at("2024-05-01T11:00:00Z"), kFiveMinutes, true},
        {"inside the allowance", at("2024-05-01T12:04:59.999999999Z"), kFiveMinutes, true},
        {"exactly expiry plus allowance", at("2024-05-01T12:05:00Z"), kFiveMinutes, true},
        {"one nanosecond later", plus_nanos(at("2024-05-01T12:05:00Z"), 1), kFiveMinutes, false},
        {"no allowance, exactly expiry", expires, {}, true},
        {"no allowance, one nanosecond later", plus_nanos(expires, 1), {}, false},
        {"nanoseconds of the allowance count", plus_nanos(expires, 1), {0, 1}, true},
        {"from a setting", at("2024-05-01T12:00:10Z"), ClockSkewAllowance::from_setting_secs(10), true},
        {"negative setting allows nothing", plus_nanos(expires, 1), ClockSkewAllowance::from_setting_secs(-5), false},
        {"allowance past the end of time", at("9999-12-31T23:59:59Z"),
         {std::numeric_limits<std::uint64_t>::max(), 999'999'999}, true},
    };
    // The name "root" is only used in error text; here only whether a value came back is checked.
    for (const Case& c : cases) {
        EXPECT_EQ(check_not_expired("root", expires, c.now, c.skew).has_value(), c.ok) << c.name;
    }
}

// Both times are reported in UTC with a numeric +00:00 offset, whatever offset they were given in:
// 14:00:00+02:00 becomes 12:00:00+00:00. The single nanosecond of "now" is written out with all
// nine digits.
TEST(CheckNotExpired, ReportsBothTimesWithTheNumericOffset) {
    auto result = check_not_expired("snapshot", at("2024-05-01T14:00:00+02:00"),
                                    at("2024-05-01T12:05:00.000000001Z"), kFiveMinutes);
    ASSERT_FALSE(result.has_value());
    const auto* error = result.error().get_if<CoreError::MetadataExpired>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->name, "snapshot");
    EXPECT_EQ(error->expires, "2024-05-01T12:00:00+00:00");
    EXPECT_EQ(error->now, "2024-05-01T12:05:00.000000001+00:00");
    EXPECT_EQ(core_error_to_string(result.error()),
              "metadata 'snapshot' expired at 2024-05-01T12:00:00+00:00 (now 2024-05-01T12:05:00.000000001+00:00)");
}

// The mirror of the expiry check: the issue time may be at most now plus the allowance, inclusive.
// 12:00:00 + 300 s = 12:05:00 passes and 12:05:01 fails.
TEST(CheckNotFromFuture, AllowsIssueTimesUpToNowPlusAllowance) {
    const UtcTime now = at("2024-05-01T12:00:00Z");
    struct Case {
        const char* name;
        UtcTime issued;
        ClockSkewAllowance skew;
        bool ok;
    };
    const Case cases[] = {
        {"issued in the past", at("2024-04-01T00:00:00Z"), kFiveMinutes, true},
        {"exactly now plus allowance", at("2024-05-01T12:05:00Z"), kFiveMinutes, true},
        {"one second later", at("2024-05-01T12:05:01Z"), kFiveMinutes, false},
        {"one nanosecond after now, no allowance", plus_nanos(now, 1), {}, false},
        {"huge allowance", at("9999-12-31T23:59:59Z"), {std::numeric_limits<std::uint64_t>::max(), 0}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_not_from_future("release", c.issued, now, c.skew).has_value(), c.ok) << c.name;
    }

    // Half a second is written as .500 here, while one nanosecond above took nine digits, so the
    // fraction is written at the precision the value needs.
    auto result = check_not_from_future("release", at("2024-05-01T12:05:01.5Z"), now, kFiveMinutes);
    ASSERT_FALSE(result.has_value());
    const auto* error = result.error().get_if<CoreError::MetadataFromFuture>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->name, "release");
    EXPECT_EQ(error->issued, "2024-05-01T12:05:01.500+00:00");
    EXPECT_EQ(error->now, "2024-05-01T12:00:00+00:00");
}

// Any hex case of the digest must match, so an upper-cased copy is built byte by byte from the
// lower-case one.
TEST(CheckSizeAndHash, ComparesSizeFirstThenDigestIgnoringCase) {
    const std::string bytes = "snapshot bytes";
    const std::string digest = sha256_hex(bytes);
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    EXPECT_TRUE(check_size_and_hash("snapshot.json", bytes, bytes.size(), digest).has_value());
    EXPECT_TRUE(check_size_and_hash("snapshot.json", bytes, bytes.size(), upper).has_value());

    // A wrong size is reported even when the digest is also wrong.
    auto size = check_size_and_hash("snapshot.json", bytes, bytes.size() + 1, "not a digest");
    ASSERT_FALSE(size.has_value());
    const auto* size_error = size.error().get_if<CoreError::SizeMismatch>();
    ASSERT_NE(size_error, nullptr);
    EXPECT_EQ(size_error->what, "snapshot.json");
    EXPECT_EQ(size_error->expected, bytes.size() + 1);
    EXPECT_EQ(size_error->got, bytes.size());

    // The error keeps the expected digest exactly as given and puts the computed digest in got.
    const std::string wrong = "A" + digest.substr(1);
    auto hash = check_size_and_hash("release.json", bytes, bytes.size(), wrong);
    ASSERT_FALSE(hash.has_value());
    const auto* hash_error = hash.error().get_if<CoreError::HashMismatch>();
    ASSERT_NE(hash_error, nullptr);
    EXPECT_EQ(hash_error->what, "release.json");
    EXPECT_EQ(hash_error->expected, wrong);
    EXPECT_EQ(hash_error->got, digest);

    // A digest with extra characters is no match.
    EXPECT_FALSE(check_size_and_hash("x", bytes, bytes.size(), digest + "0").has_value());
    // Empty bytes with size 0 pass against the digest of empty input, so an empty file is not
    // treated as missing.
    EXPECT_TRUE(check_size_and_hash("empty", std::string_view(), 0, sha256_hex(std::string_view())).has_value());
}

}  // namespace
}  // namespace launcher_core
