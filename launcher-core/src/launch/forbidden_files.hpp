// The search of a game's data folder for files the client must not start with.
#pragma once

#include "error.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core {

// Searches `folder` and every folder below it (links followed) for a file whose name ends with
// one of `forbidden`, ASCII letters compared without case. The first match, in listing order,
// gives `CoreError::InvalidLaunchState` {component, "forbidden file '<path>' found in Data
// directory"}. A folder already searched (reached again through a link) is not searched twice.
// Failures: `CoreError::IoPath` when a folder cannot be listed, `CoreError::Io` when reading its
// next entry fails.
Result<void> scan_forbidden_data_files(const std::filesystem::path& folder, const std::vector<std::string>& forbidden,
                                       std::string_view component);

}  // namespace launcher_core
