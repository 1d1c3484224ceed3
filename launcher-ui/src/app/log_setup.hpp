// The launcher's log filter, from the environment variable ZOKA_LOG.
//
// The text is a comma-separated list of directives: a level alone ("warn") sets the level of
// every target; "target=level" sets it for a target and the targets below it
// ("launcher_ui::view=debug"); a target alone lets everything of it through. Levels are trace,
// debug, info, warn, error and off, in any case. Spaces around a directive are ignored.
#pragma once

#include "log.hpp"

#include <optional>
#include <string_view>

namespace launcher_ui {

inline constexpr std::string_view kLogFilterVariable = "ZOKA_LOG";

// The filter, or none when the text is empty or any directive is malformed.
std::optional<launcher_core::LogFilter> parse_log_filter(std::string_view text);

// Sets the process's filter from ZOKA_LOG, or "info" for every target when it is unset or not
// a valid filter.
void install_log_subscriber();

}  // namespace launcher_ui
