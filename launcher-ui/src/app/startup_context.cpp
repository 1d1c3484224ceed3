/*
 * Builds the pieces the window-open step gathers from the command line and the system. The config
 * path is anchored first, then the settings path is resolved and loaded; relaunch arguments and
 * the ready marker are read from the same options. The display check picks the GUI platform, and
 * `build_runtime` makes the asynchronous runtime, turning thrown errors into text.
 */
#include "app/startup_context.hpp"

#include "error.hpp"
#include "platform/process.hpp"

#include <exception>

namespace launcher_ui {

namespace fs = std::filesystem;

void anchor_config_path(LaunchOptions& options, const fs::path& start_folder) {
    // Absent, already absolute, or no start folder: left as it is; "cfg/l.toml" with start folder
    // "/opt/l" becomes "/opt/l/cfg/l.toml".
    if (!options.config_path || options.config_path->is_absolute() || start_folder.empty()) return;
    options.config_path = start_folder / *options.config_path;
}

fs::path resolve_settings_path(const LaunchOptions& options, const std::optional<fs::path>& executable) {
    if (options.config_path) return *options.config_path;
    // "/opt/l/launcher" gives "/opt/l/launcher.toml"; a bare "launcher" has no parent path and
    // falls through to the relative name.
    if (executable && executable->has_parent_path()) return executable->parent_path() / "launcher.toml";
    return "launcher.toml";
}

std::vector<std::string> relaunch_args(const LaunchOptions& options) {
    std::vector<std::string> args;
    if (options.config_path) {
        args.emplace_back("--config");
        // The path goes through `path_argument` to become the text of a single argument.
        args.push_back(launcher_core::platform::path_argument(*options.config_path));
    }
    if (options.staff_signin) args.emplace_back("--staff-signin");
    return args;
}

std::optional<ReadyMarkerRequest> ready_marker_request(const LaunchOptions& options) {
    if (!options.self_update_ready_marker || !options.self_update_version) return std::nullopt;
    return ReadyMarkerRequest{*options.self_update_ready_marker, *options.self_update_version};
}

LoadedSettings load_launcher_settings(const fs::path& settings_path) {
    // The built-in list is attached on both branches, so even the defaults after a failed load
    // carry the mirrors.
    const auto builtin = launcher_core::builtin_mirror_list();
    auto loaded = launcher_core::LauncherSettings::load(settings_path);
    if (loaded) return {loaded->with_builtin_mirrors(builtin), std::nullopt};
    // The error text is what tells a caller that the defaults stand in.
    return {launcher_core::LauncherSettings::defaults().with_builtin_mirrors(builtin),
            launcher_core::core_error_to_string(loaded.error())};
}

GuiPlatform choose_gui_platform(bool display_available, bool platform_named, bool smoke) {
    // A named platform or a display always gives Native; only without both does the smoke flag
    // choose Offscreen over NoDisplay.
    if (platform_named || display_available) return GuiPlatform::Native;
    return smoke ? GuiPlatform::Offscreen : GuiPlatform::NoDisplay;
}

std::expected<std::shared_ptr<launcher_core::runtime::Runtime>, std::string> build_runtime(
    std::optional<std::size_t> blocking_threads_at_start) {
    // Construction failures arrive as exceptions; any std::exception becomes its `what()` text in
    // the error.
    try {
        launcher_core::runtime::Runtime::Options options;
        options.workers = 2;
        options.blocking_threads_at_start = blocking_threads_at_start;
        return std::make_shared<launcher_core::runtime::Runtime>(options);
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace launcher_ui
