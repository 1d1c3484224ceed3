/*
 * Parses the launcher's command line in one pass into LaunchOptions, with the strict decimal
 * readers it uses. Unknown arguments are skipped, and a later repeat of an option overwrites the
 * earlier one. Options taking a value consume the next argument whatever it is, so "--config
 * --self-test" makes "--self-test" the path. Numeric values that fail to parse leave the option
 * empty, except for --expect-launcher-version, which keeps an error text.
 */
#include "app/launch_options.hpp"

#include <fmt/format.h>

#include <limits>

namespace launcher_ui {

namespace {

template <class T>
std::expected<T, DecimalError> parse_decimal(std::string_view text) {
    // Accepts one optional leading '+' and then only digits: "+" alone and "-1" are InvalidDigit,
    // and leading zeros are allowed ("007" gives 7).
    if (text.empty()) return std::unexpected(DecimalError::Empty);
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::unexpected(DecimalError::InvalidDigit);
    T value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::unexpected(DecimalError::InvalidDigit);
        const auto digit = static_cast<T>(c - '0');
        // Checked before multiplying so the value never wraps: for u32, 4294967295 passes, while
        // 4294967296 fails on its last digit as (max - 6) / 10 = 429496728 is below 429496729.
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::unexpected(DecimalError::TooLarge);
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

constexpr std::string_view kExpectVersion = "--expect-launcher-version";

}  // namespace

std::string_view decimal_error_text(DecimalError error) {
    switch (error) {
        case DecimalError::Empty: return "cannot parse integer from empty string";
        case DecimalError::InvalidDigit: return "invalid digit found in string";
        case DecimalError::TooLarge: return "number too large to fit in target type";
    }
    // Reached only for a value outside the three enumerators.
    return "invalid digit found in string";
}

std::expected<std::uint64_t, DecimalError> parse_decimal_u64(std::string_view text) {
    return parse_decimal<std::uint64_t>(text);
}

std::expected<std::uint32_t, DecimalError> parse_decimal_u32(std::string_view text) {
    return parse_decimal<std::uint32_t>(text);
}

LaunchOptions parse_launch_options(std::span<const std::string> args) {
    LaunchOptions options;
    auto number = [](const std::string& text) -> std::optional<std::uint64_t> {
        auto parsed = parse_decimal_u64(text);
        return parsed ? std::optional(*parsed) : std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Whether a following argument exists to be taken as this option's value.
        const bool has_value = i + 1 < args.size();
        if (arg == "--config") {
            if (has_value) options.config_path = std::filesystem::path(args[++i]);
        } else if (arg == "--smoke-exit-ms") {
            if (has_value) options.smoke_exit_ms = number(args[++i]);
        } else if (arg == "--print-launcher-version") {
            options.print_launcher_version = true;
        } else if (arg == "--self-test") {
            options.self_test = true;
        } else if (arg == "--staff-signin") {
            options.staff_signin = true;
        } else if (arg == kExpectVersion) {
            if (!has_value) {
                // A missing value is recorded as an error rather than ignored, unlike the other
                // value options.
                options.expect_launcher_version = std::unexpected(fmt::format("missing value after {}", kExpectVersion));
                continue;
            }
            const std::string& value = args[++i];
            auto parsed = parse_decimal_u64(value);
            if (parsed) {
                options.expect_launcher_version = *parsed;
            } else {
                options.expect_launcher_version = std::unexpected(
                    fmt::format("'{}' is not a valid u64: {}", value, decimal_error_text(parsed.error())));
            }
        } else if (arg == "--finish-self-update") {
            if (!has_value) continue;
            auto parsed = parse_decimal_u32(args[++i]);
            // A value that fails to parse overwrites an earlier successful one with empty.
            options.finish_self_update = parsed ? std::optional(*parsed) : std::nullopt;
        } else if (arg == "--self-update-ready-marker") {
            if (has_value) options.self_update_ready_marker = std::filesystem::path(args[++i]);
        } else if (arg == "--self-update-version") {
            if (has_value) options.self_update_version = number(args[++i]);
        }
    }
    return options;
}

}  // namespace launcher_ui
