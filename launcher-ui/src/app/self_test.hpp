// "--self-test": the start-up checks without a window, run by a launcher that is about to
// replace the current one (and by hand). Writes nothing and takes no lock.
#pragma once

#include "app/launch_options.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace launcher_ui {

// The first failing check's message, or none when all pass: the expected version (its parse
// error, then equality with this launcher's), the settings file (without built-in mirrors), the
// trust root text `root_json` (present, then self-verified), and the asynchronous runtime
// (built, one empty task run to its end, dropped).
std::optional<std::string> self_test_failure(const LaunchOptions& options, const std::filesystem::path& settings_path,
                                             std::string_view root_json);

// The process exit code of the self-test: 0, or 1 after writing "self-test failed: {}" and a
// line end to the standard error.
int run_self_test(const LaunchOptions& options, const std::filesystem::path& settings_path);

}  // namespace launcher_ui
