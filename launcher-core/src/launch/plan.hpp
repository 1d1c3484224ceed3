// The prepared start of a game client: which program, in which folder, with which arguments and
// values, checked against the installed release before anything runs.
#pragma once

#include "error.hpp"
#include "records/installed_state.hpp"
#include "settings.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core {

struct LaunchPlan {
    std::filesystem::path exe;  // the client executable, inside `cwd`
    std::filesystem::path cwd;  // the component folder; the client's working folder
    std::vector<std::string> args;
    std::optional<std::string> release_version;  // given to the client as ZOKA_RELEASE_VERSION
    std::optional<std::string> site_url;         // given as ZOKA_SITE_URL; the caller fills it in

    bool operator==(const LaunchPlan&) const = default;
};

// The component a client kind starts ("client", "client-unity") and its name for the player.
std::string_view launch_component_name(ClientKind kind);
std::string_view launch_kind_label(ClientKind kind);

// Checks that the kind's component of `active` can start under `install_root` and builds its
// plan. In order, the first failure ends it: a pending update transaction
// (`CoreError::InvalidLaunchState` with the kind's label); the component not installed or not
// in the manifest (`CoreError::NotInstalled`); no launch descriptor, a control character in
// the release's `display_version`, a default argument or the settings' extra arguments of the
// kind, a missing executable or required file, or a forbidden file under the component's
// `Data` folder (`CoreError::InvalidLaunchState`); a refused join (its own error). Writes nothing but the
// new graphics client's `LogDirectory`, after every check has passed.
Result<LaunchPlan> build_launch_plan(const std::filesystem::path& install_root, const ActiveState& active,
                                     const LauncherSettings& settings, ClientKind kind);

}  // namespace launcher_core
