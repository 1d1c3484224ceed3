#include "platform/environment.hpp"

#include <cstdlib>

namespace launcher_core::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str())) return std::string(value);
    return std::nullopt;
}

}  // namespace launcher_core::platform
