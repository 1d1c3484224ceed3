// The launcher's command line.
//
// Arguments are matched byte for byte against the option names; anything else is ignored. A
// value option takes the next argument whatever it looks like; at the end of the list it is
// ignored, except "--expect-launcher-version", which records an error for the self-test. A
// repeated option replaces the earlier value, and a number that does not parse clears it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace launcher_ui {

// Why a decimal value was refused, in the words the self-test reports.
enum class DecimalError { Empty, InvalidDigit, TooLarge };

// "cannot parse integer from empty string", "invalid digit found in string" or
// "number too large to fit in target type".
std::string_view decimal_error_text(DecimalError error);

// One or more ASCII digits, optionally after a single "+". Read left to right; the first fault
// decides the error (a lone "+" is an invalid digit, like a "-" or any other character).
std::expected<std::uint64_t, DecimalError> parse_decimal_u64(std::string_view text);
std::expected<std::uint32_t, DecimalError> parse_decimal_u32(std::string_view text);

struct LaunchOptions {
    std::optional<std::filesystem::path> config_path;
    std::optional<std::uint64_t> smoke_exit_ms;
    bool print_launcher_version = false;
    bool self_test = false;
    bool staff_signin = false;
    // Absent, the expected version, or the error text the self-test reports.
    std::optional<std::expected<std::uint64_t, std::string>> expect_launcher_version;
    std::optional<std::uint32_t> finish_self_update;  // the previous launcher's process id
    std::optional<std::filesystem::path> self_update_ready_marker;
    std::optional<std::uint64_t> self_update_version;
};

// Parses the arguments that follow the program's own path. Never fails: arguments are taken as
// bytes (a path argument need not be UTF-8 here).
LaunchOptions parse_launch_options(std::span<const std::string> args);

}  // namespace launcher_ui
