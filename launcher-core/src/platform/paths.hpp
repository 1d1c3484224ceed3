// Well-known per-user folders, as the operating system names them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace launcher_core::platform {

// The text that names the per-user local application data folder, unchecked and untrimmed
// (it may be empty, blank or not valid UTF-8; the caller decides what it accepts).
// Here: the value of LOCALAPPDATA whenever that variable is set, also when it is empty;
// otherwise XDG_DATA_HOME when it holds an absolute path; otherwise "$HOME/.local/share"
// when HOME is set and not empty; otherwise none.
std::optional<std::string> local_app_data_text();

// A path's text for messages and name checks: its bytes unchanged where the system names files
// in bytes; UTF-8 where it names them in UTF-16 (Windows; a lone surrogate becomes U+FFFD).
std::string path_text(const std::filesystem::path& path);

// A path's UTF-8 text, or none when it has no UTF-8 form (bytes that are not UTF-8; a lone
// UTF-16 surrogate on Windows). Used where a lossy text would silently name another path.
std::optional<std::string> path_utf8(const std::filesystem::path& path);

}  // namespace launcher_core::platform
