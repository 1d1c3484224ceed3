#include "platform/paths.hpp"

#include "platform/environment.hpp"
#include "platform/windows/win32.hpp"

namespace launcher_core::platform {

std::optional<std::string> local_app_data_text() {
    // The variable is the only source: set but blank means "no folder".
    return environment_variable("LOCALAPPDATA");
}

std::string path_text(const std::filesystem::path& path) { return win32::narrow(path.native()); }

}  // namespace launcher_core::platform
