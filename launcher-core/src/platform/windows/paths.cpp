#include "platform/paths.hpp"

#include "platform/environment.hpp"

namespace launcher_core::platform {

std::optional<std::string> local_app_data_text() {
    // The variable is the only source: set but blank means "no folder".
    return environment_variable("LOCALAPPDATA");
}

}  // namespace launcher_core::platform
