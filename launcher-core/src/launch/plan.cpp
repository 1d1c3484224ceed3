#include "launch/plan.hpp"

#include "byte_class.hpp"
#include "fs/path_rules.hpp"
#include "fs/safe_join.hpp"
#include "launch/forbidden_files.hpp"
#include "platform/file_info.hpp"
#include "platform/folder_guard.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "update/apply_files.hpp"
#include "update/layout.hpp"
#include "utf8.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace launcher_core {
namespace {

// Looked at through the platform layer, links followed (a marker may lie under the `Data`
// junction), so that a path past Windows' classic length limit is seen as any other.
bool path_exists(const std::filesystem::path& path) { return platform::file_info(path).has_value(); }

bool is_folder(const std::filesystem::path& path) {
    const auto info = platform::file_info(path);
    return info && info->is_directory;
}

bool contains(const std::vector<std::string>& args, std::string_view wanted) {
    return std::ranges::find(args, wanted) != args.end();
}

std::vector<std::string> client_arguments(const LaunchSpec& launch, const LauncherSettings& settings) {
    std::vector<std::string> args = launch.default_args;
    if (!contains(args, "-fl")) args.insert(args.begin(), "-fl");
    args.insert(args.end(), settings.client_extra_args.begin(), settings.client_extra_args.end());
    return args;
}

// Creates the client's log folder below the held install root, so that a folder on the way
// swapped for a link is refused rather than followed (`CoreError::PathEscapesRoot`). Any other
// failure is ignored: the client copes without the folder.
Result<void> create_log_folder(const std::filesystem::path& install_root, const std::filesystem::path& log_folder) {
    auto guard = platform::FolderGuard::hold(install_root);
    if (!guard) return {};
    const auto error = platform::create_folders(log_folder);
    if (platform::is_folder_link_error(error)) return fail(io_path_error(log_folder, error));
    return {};
}

Result<std::vector<std::string>> unity_arguments(const LaunchSpec& launch, const LauncherSettings& settings,
                                                 const std::filesystem::path& install_root,
                                                 const std::filesystem::path& folder) {
    std::vector<std::string> args = launch.default_args;
    const auto log_folder = folder / "LogDirectory";
    if (auto created = create_log_folder(install_root, log_folder); !created) return fail(std::move(created.error()));
    if (!contains(args, "-logfile")) {
        args.emplace_back("-logfile");
        args.push_back(utf8::lossy(platform::path_text(log_folder / "player-windowed.log")));
    }
    args.insert(args.end(), settings.unity_extra_args.begin(), settings.unity_extra_args.end());
    return args;
}

CoreError invalid_state(std::string_view what, std::string reason) {
    return CoreError::InvalidLaunchState{std::string(what), std::move(reason)};
}

bool has_control_byte(std::string_view text) { return std::ranges::any_of(text, is_control_byte); }

// The texts that go onto the command line or into the environment: a NUL cuts a Windows
// command line (dropping the ticket argument that comes last) and adds entries to an
// environment block; no control character belongs there.
Result<void> check_launch_texts(std::string_view component, const std::string& release_version,
                                const std::vector<std::string>& default_args, std::string_view extra_name,
                                const std::vector<std::string>& extra_args) {
    if (has_control_byte(release_version)) {
        return fail(invalid_state(component, "display_version contains a control character"));
    }
    for (std::size_t i = 0; i < default_args.size(); ++i) {
        if (has_control_byte(default_args[i])) {
            return fail(invalid_state(component, fmt::format("default_args[{}] contains a control character", i)));
        }
    }
    for (std::size_t i = 0; i < extra_args.size(); ++i) {
        if (has_control_byte(extra_args[i])) {
            return fail(invalid_state(component, fmt::format("{}[{}] contains a control character", extra_name, i)));
        }
    }
    return {};
}

}  // namespace

std::string_view launch_component_name(ClientKind kind) {
    return kind == ClientKind::client ? "client" : "client-unity";
}

std::string_view launch_kind_label(ClientKind kind) {
    return kind == ClientKind::client ? "Trò chơi" : "Bản đồ họa mới";
}

Result<LaunchPlan> build_launch_plan(const std::filesystem::path& install_root, const ActiveState& active,
                                     const LauncherSettings& settings, ClientKind kind) {
    // Whatever stands at the journal's name is a transaction to finish first; a name that cannot
    // be looked at may hide one, so the game is not started over it.
    const auto journal = transaction_journal_path(install_root);
    auto no_journal = nothing_at(journal);
    if (!no_journal) return fail(std::move(no_journal.error()));
    if (!*no_journal) {
        return fail(invalid_state(launch_kind_label(kind), "pending update transaction exists; run recovery first"));
    }

    const std::string component(launch_component_name(kind));
    if (!contains(active.installed_components, component)) return fail(CoreError::NotInstalled{component});
    const auto spec = active.manifest.components.find(component);
    if (spec == active.manifest.components.end()) return fail(CoreError::NotInstalled{component});
    if (!spec->second.launch) return fail(invalid_state(component, "component has no launch descriptor in manifest"));
    const LaunchSpec& launch = *spec->second.launch;
    const bool classic = kind == ClientKind::client;
    if (auto texts = check_launch_texts(component, active.manifest.display_version, launch.default_args,
                                        classic ? "client_extra_args" : "unity_extra_args",
                                        classic ? settings.client_extra_args : settings.unity_extra_args);
        !texts) {
        return fail(std::move(texts.error()));
    }

    auto folder = safe_join(install_root, spec->second.mount_dir);
    if (!folder) return fail(std::move(folder.error()));
    auto exe = safe_join(*folder, launch.exe);
    if (!exe) return fail(std::move(exe.error()));
    if (!path_exists(*exe)) {
        return fail(invalid_state(component, fmt::format("executable missing: '{}'", utf8::lossy(platform::path_text(*exe)))));
    }

    // A marker may lie under the `Data` junction, so these are plain joins; the manifest's path
    // rules have already refused absolute and ".." entries. The marker's '/' separators become
    // the system's, so that a message names the file as the player's system writes it.
    for (const auto& marker : launch.required_markers) {
        auto relative = validate_manifest_path(marker);
        if (!relative) return fail(std::move(relative.error()));
        const auto path = *folder / *relative;
        if (!path_exists(path)) {
            return fail(invalid_state(component, fmt::format("required file missing: '{}'", utf8::lossy(platform::path_text(path)))));
        }
    }

    if (!launch.forbidden_data_extensions.empty()) {
        const auto data = *folder / "Data";
        if (is_folder(data)) {
            if (auto clean = scan_forbidden_data_files(data, launch.forbidden_data_extensions, component); !clean) {
                return fail(std::move(clean.error()));
            }
        }
    }

    auto args = kind == ClientKind::client ? Result<std::vector<std::string>>(client_arguments(launch, settings))
                                           : unity_arguments(launch, settings, install_root, *folder);
    if (!args) return fail(std::move(args.error()));
    return LaunchPlan{
        .exe = std::move(*exe),
        .cwd = std::move(*folder),
        .args = std::move(*args),
        .release_version = active.manifest.display_version,
        .site_url = std::nullopt,
    };
}

}  // namespace launcher_core
