#include "platform/environment.hpp"

#include "platform/windows/win32.hpp"

namespace launcher_core::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    // The wide environment is the real one; its value comes back as UTF-8.
    const auto value = win32::environment_value(win32::widen(name));
    if (!value) return std::nullopt;
    return win32::narrow(*value);
}

}  // namespace launcher_core::platform
