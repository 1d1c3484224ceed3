// The rules for paths and names taken from signed metadata (relative manifest paths, channel
// names), and the conversions between path text and paths.
#pragma once

#include "error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher_core {

// Checks a relative '/'-separated path from a manifest or signed metadata: printable ASCII, at
// most 1024 bytes, no empty, ".", ".." or Windows-illegal segment, no reserved device name (also
// with spaces before its dot, which Windows drops), no short-name alias ('~' and a digit).
// Returns the same segments as a relative path, or `CoreError::InvalidPath` with the reason.
Result<std::filesystem::path> validate_manifest_path(std::string_view text);

// The verdict of `validate_manifest_path` alone, with the same error, without building the path:
// for checking the many paths of a release manifest.
Result<void> check_manifest_path(std::string_view text);

// Checks a release channel name: 1 to 32 bytes of 'a'-'z', '0'-'9' and '-', starting and ending
// with a letter or digit. Returns the name, or `CoreError::InvalidChannelName` with the reason.
Result<std::string> validate_channel_name(std::string_view text);

// The path that UTF-8 `text` names (on Windows the text is not read in the ANSI code page).
std::filesystem::path path_from_utf8(std::string_view text);

// The path without a leading "\\?\", else the path unchanged.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

}  // namespace launcher_core
