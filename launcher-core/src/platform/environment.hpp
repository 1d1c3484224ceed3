// The process environment, as the core reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher_core::platform {

// The raw bytes of an environment variable, or none when it is not set. The value is not
// checked: it may be empty or not valid UTF-8 (the caller decides what it accepts).
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace launcher_core::platform
