/*
 * Turns the text of the filter variable into a log filter and installs it for the process.
 * `parse_log_filter` cuts the text at each comma, trims each piece and reads it as a bare level, a
 * bare target or "target=level", using the three helpers above it. `install_log_subscriber` reads
 * the environment and falls back to a default-constructed filter when the variable is unset or its
 * text is refused.
 */
#include "app/log_setup.hpp"

#include "platform/environment.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace launcher_ui {

using launcher_core::LogFilter;
using launcher_core::LogLevel;

namespace {

// The bytes go through unsigned char because `isspace` is undefined for negative values, which
// bytes above 0x7F would give as plain char.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.remove_suffix(1);
    return text;
}

std::optional<LogLevel> parse_level(std::string_view text) {
    // Only a lowered copy is compared, so "WARN", "Warn" and "warn" all give Warn.
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "trace") return LogLevel::Trace;
    if (lower == "debug") return LogLevel::Debug;
    if (lower == "info") return LogLevel::Info;
    if (lower == "warn") return LogLevel::Warn;
    if (lower == "error") return LogLevel::Error;
    if (lower == "off") return LogLevel::Off;
    return std::nullopt;
}

bool is_target(std::string_view text) {
    // Letters, digits, '_' and ':' only, so "launcher_ui::view" is a target but "a.b" or "a b" is
    // not, and an empty name never is.
    return !text.empty() && std::ranges::all_of(text, [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '_' || c == ':';
    });
}

}  // namespace

std::optional<LogFilter> parse_log_filter(std::string_view text) {
    LogFilter filter;
    // Set only by a non-blank directive, so text such as " , ," gives no filter.
    bool any = false;
    while (true) {
        // On the last piece `find` gives npos and `substr(0, npos)` takes the rest of the text.
        const auto comma = text.find(',');
        const std::string_view directive = trim(text.substr(0, comma));
        if (!directive.empty()) {
            any = true;
            const auto eq = directive.find('=');
            if (eq == std::string_view::npos) {
                if (auto level = parse_level(directive)) {
                    // A later bare level replaces an earlier one: "warn,debug" leaves the default
                    // at Debug.
                    filter.default_level = *level;
                } else if (is_target(directive)) {
                    filter.directives.push_back({std::string(directive), LogLevel::Trace});
                } else {
                    return std::nullopt;
                }
            } else {
                // The split is at the first '=', and the level part is not trimmed: "view=debug"
                // gives target "view" at Debug, while "view= debug" or "a=b=c" has a level text
                // that `parse_level` refuses, so the whole filter is refused.
                const auto target = directive.substr(0, eq);
                const auto level = parse_level(directive.substr(eq + 1));
                if (!is_target(target) || !level) return std::nullopt;
                filter.directives.push_back({std::string(target), *level});
            }
        }
        if (comma == std::string_view::npos) break;
        // A trailing comma leaves an empty last piece, which is skipped rather than refused.
        text.remove_prefix(comma + 1);
    }
    if (!any) return std::nullopt;
    return filter;
}

void install_log_subscriber() {
    const auto text = launcher_core::platform::environment_variable(kLogFilterVariable);
    std::optional<LogFilter> filter;
    if (text) filter = parse_log_filter(*text);
    launcher_core::set_log_filter(filter.value_or(LogFilter{}));
}

}  // namespace launcher_ui
