#include "platform/paths.hpp"

#include "utf8.hpp"

#include <cstdlib>

namespace launcher_core::platform {

std::optional<std::string> local_app_data_text() {
    // LOCALAPPDATA is the Windows name of this folder. When it is set at all it is the only
    // source, so a blank value means "no folder" exactly as it would on Windows.
    if (const char* value = std::getenv("LOCALAPPDATA")) return std::string(value);
    // The XDG base-directory rules ignore a relative XDG_DATA_HOME.
    if (const char* value = std::getenv("XDG_DATA_HOME"); value != nullptr && value[0] == '/') {
        return std::string(value);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        std::string text(home);
        if (text.back() != '/') text += '/';
        return text + ".local/share";
    }
    return std::nullopt;
}

std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
    if (!utf8::is_valid(path.native())) return std::nullopt;
    return path.native();
}

}  // namespace launcher_core::platform
