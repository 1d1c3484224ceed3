// The command line: options, values, the decimal rule and what the self-test reports of it.
#include "app/launch_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher_ui {
namespace {

using Args = std::vector<std::string>;

// Shorthand so each case reads as a plain argument list.
LaunchOptions parse(const Args& args) { return parse_launch_options(args); }

TEST(DecimalRule, AcceptsDigitsWithOneOptionalPlusAndNamesTheFirstFault) {
    // A set value means the text must parse to it; otherwise error names the expected fault. The
    // default InvalidDigit is read only when value is empty.
    struct Case {
        std::string text;
        std::optional<std::uint64_t> value;
        DecimalError error = DecimalError::InvalidDigit;
    };
    // The boundary pair: 18446744073709551615 is the largest u64 and parses, and one more is
    // TooLarge. Leading zeros and one plus sign are accepted. A minus (even on zero), whitespace,
    // an exponent, a hex prefix or a non-ASCII digit is InvalidDigit.
    const std::vector<Case> cases{
        {"0", 0},
        {"25", 25},
        {"+25", 25},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ULL},
        {"", std::nullopt, DecimalError::Empty},
        {"+", std::nullopt, DecimalError::InvalidDigit},
        {"++1", std::nullopt, DecimalError::InvalidDigit},
        {"-5", std::nullopt, DecimalError::InvalidDigit},
        {"-0", std::nullopt, DecimalError::InvalidDigit},
        {" 5", std::nullopt, DecimalError::InvalidDigit},
        {"5 ", std::nullopt, DecimalError::InvalidDigit},
        {"1e3", std::nullopt, DecimalError::InvalidDigit},
        {"0x10", std::nullopt, DecimalError::InvalidDigit},
        {"١", std::nullopt, DecimalError::InvalidDigit},  // a digit, but not an ASCII one
        {"18446744073709551616", std::nullopt, DecimalError::TooLarge},
        {"99999999999999999999999", std::nullopt, DecimalError::TooLarge},
        // Read left to right: the overflow comes before the bad character.
        {"99999999999999999999x", std::nullopt, DecimalError::TooLarge},
        {"x99999999999999999999", std::nullopt, DecimalError::InvalidDigit},
    };
    for (const auto& c : cases) {
        // The result is either the value or an error(), checked through has_value().
        auto parsed = parse_decimal_u64(c.text);
        if (c.value) {
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(*parsed, *c.value) << c.text;
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.text;
            EXPECT_EQ(parsed.error(), c.error) << c.text;
        }
    }
}

TEST(DecimalRule, ThirtyTwoBitValuesStopAtTheirOwnWidth) {
    // 4294967295 is the largest u32. One more is TooLarge, with or without a plus, so the 32-bit
    // parse checks its own width rather than cutting down a u64.
    EXPECT_EQ(parse_decimal_u32("4294967295"), 4294967295U);
    EXPECT_EQ(parse_decimal_u32("4294967296"), std::unexpected(DecimalError::TooLarge));
    EXPECT_EQ(parse_decimal_u32("+4294967296"), std::unexpected(DecimalError::TooLarge));
    // These fixed texts reappear inside the self-test messages checked at the end of this file.
    EXPECT_EQ(decimal_error_text(DecimalError::Empty), "cannot parse integer from empty string");
    EXPECT_EQ(decimal_error_text(DecimalError::InvalidDigit), "invalid digit found in string");
    EXPECT_EQ(decimal_error_text(DecimalError::TooLarge), "number too large to fit in target type");
}

TEST(LaunchOptions, NoArgumentsLeaveEveryFieldAbsent) {
    // Every optional field stays empty and every flag false when nothing is passed.
    const auto options = parse({});
    EXPECT_FALSE(options.config_path);
    EXPECT_FALSE(options.smoke_exit_ms);
    EXPECT_FALSE(options.print_launcher_version || options.self_test || options.staff_signin);
    EXPECT_FALSE(options.expect_launcher_version);
    EXPECT_FALSE(options.finish_self_update);
    EXPECT_FALSE(options.self_update_ready_marker);
    EXPECT_FALSE(options.self_update_version);
}

TEST(LaunchOptions, ReadsEveryOption) {
    // Value options each take the next argument and flags take none, so the two kinds can be mixed
    // in any order.
    const auto options = parse({"--config", "a/launcher.toml", "--smoke-exit-ms", "100", "--print-launcher-version",
                                "--self-test", "--staff-signin", "--expect-launcher-version", "2",
                                "--finish-self-update", "1234", "--self-update-ready-marker", "m.json",
                                "--self-update-version", "3"});
    EXPECT_EQ(options.config_path, std::filesystem::path("a/launcher.toml"));
    EXPECT_EQ(options.smoke_exit_ms, 100U);
    EXPECT_TRUE(options.print_launcher_version && options.self_test && options.staff_signin);
    // The field is an optional holding an expected: present once the option appears, holding
    // either the number or the reason it failed.
    ASSERT_TRUE(options.expect_launcher_version);
    EXPECT_EQ(*options.expect_launcher_version, 2U);
    EXPECT_EQ(options.finish_self_update, 1234U);
    EXPECT_EQ(options.self_update_ready_marker, std::filesystem::path("m.json"));
    EXPECT_EQ(options.self_update_version, 3U);
}

TEST(LaunchOptions, ValuesRepeatsAndUnknownArguments) {
    // A value option at the end is ignored and keeps what an earlier one set.
    EXPECT_FALSE(parse({"--config"}).config_path);
    EXPECT_EQ(parse({"--config", "a", "--config"}).config_path, std::filesystem::path("a"));
    EXPECT_FALSE(parse({"--finish-self-update"}).finish_self_update);
    // The later of two values wins; an unparsable one clears the earlier.
    EXPECT_EQ(parse({"--config", "a", "--config", "b"}).config_path, std::filesystem::path("b"));
    EXPECT_FALSE(parse({"--smoke-exit-ms", "100", "--smoke-exit-ms", "x"}).smoke_exit_ms);
    // An empty value also fails to parse, as DecimalError::Empty, and so clears the earlier 3.
    EXPECT_FALSE(parse({"--self-update-version", "3", "--self-update-version", ""}).self_update_version);
    // Numeric values follow the decimal rule: +25 is 25, -5 is refused, and 4294967296 is refused
    // just as parse_decimal_u32 refuses it.
    EXPECT_EQ(parse({"--smoke-exit-ms", "+25"}).smoke_exit_ms, 25U);
    EXPECT_FALSE(parse({"--finish-self-update", "-5"}).finish_self_update);
    EXPECT_FALSE(parse({"--finish-self-update", "4294967296"}).finish_self_update);
    // A value is taken whatever it looks like, also when it looks like an option.
    const auto swallowed = parse({"--config", "--self-test"});
    EXPECT_EQ(swallowed.config_path, std::filesystem::path("--self-test"));
    EXPECT_FALSE(swallowed.self_test);
    // Names match byte for byte; anything else is ignored.
    const auto ignored = parse({"--Self-Test", "--self-test=1", "-self-test", "game", "--unknown", "5"});
    EXPECT_FALSE(ignored.self_test);
    EXPECT_FALSE(ignored.smoke_exit_ms);
}

TEST(LaunchOptions, ExpectedVersionKeepsTheSelfTestsReason) {
    // Unlike the other value options, a bad expected version is not dropped. The field keeps the
    // reason text that the self-test reports.
    struct Case {
        Args args;
        std::string error;
    };
    // The reason quotes the raw value and appends decimal_error_text of the fault. A missing value
    // has its own text, and it even replaces an earlier valid 2.
    const std::vector<Case> cases{
        {{"--expect-launcher-version"}, "missing value after --expect-launcher-version"},
        {{"--expect-launcher-version", "abc"}, "'abc' is not a valid u64: invalid digit found in string"},
        {{"--expect-launcher-version", ""}, "'' is not a valid u64: cannot parse integer from empty string"},
        {{"--expect-launcher-version", "+"}, "'+' is not a valid u64: invalid digit found in string"},
        {{"--expect-launcher-version", "18446744073709551616"},
         "'18446744073709551616' is not a valid u64: number too large to fit in target type"},
        {{"--expect-launcher-version", "2", "--expect-launcher-version"},
         "missing value after --expect-launcher-version"},
    };
    for (const auto& c : cases) {
        const auto options = parse(c.args);
        ASSERT_TRUE(options.expect_launcher_version);
        ASSERT_FALSE(options.expect_launcher_version->has_value());
        EXPECT_EQ(options.expect_launcher_version->error(), c.error);
    }
    // A later valid value replaces an earlier error.
    const auto fixed = parse({"--expect-launcher-version", "x", "--expect-launcher-version", "+3"});
    ASSERT_TRUE(fixed.expect_launcher_version && fixed.expect_launcher_version->has_value());
    // Two dereferences: the optional, then the expected.
    EXPECT_EQ(**fixed.expect_launcher_version, 3U);
}

}  // namespace
}  // namespace launcher_ui
