// Where the main flow of the launcher stands: what the status chip says and what Start does.
// The alternatives are listed in the order of the stage numbers 0 to 9; code and tests name
// them, never their position.
#pragma once

#include "tasks/error_category.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace launcher_ui {

namespace launcher_stage {
struct FinishingSelfUpdate {
    bool operator==(const FinishingSelfUpdate&) const = default;
};
struct UpdatingLauncher {
    std::string display_version;
    std::uint64_t version = 0;
    bool operator==(const UpdatingLauncher&) const = default;
};
struct ReadyToCheck {
    bool operator==(const ReadyToCheck&) const = default;
};
struct CheckingUpdates {
    bool operator==(const CheckingUpdates&) const = default;
};
struct ReadyToPlay {
    bool operator==(const ReadyToPlay&) const = default;
};
struct NotInstalled {
    std::uint64_t download_bytes = 0;
    bool operator==(const NotInstalled&) const = default;
};
struct UpdateAvailable {
    std::string display_version;  // of the offered release
    std::uint64_t download_bytes = 0;
    bool operator==(const UpdateAvailable&) const = default;
};
struct Updating {
    bool operator==(const Updating&) const = default;
};
struct Paused {
    bool operator==(const Paused&) const = default;
};
struct Failed {
    std::string message;        // Vietnamese, for the player
    std::string details;        // English, for the details box and the clipboard
    ErrorCategory category = ErrorCategory::Other;  // `error_category`; Other for what the view finds itself
    // The chip text of the stage the failure came in, for a failure that says nothing about
    // the update (the game client did not start); empty: the failure's own chip text. Always
    // one of the chip's static texts.
    std::string_view kept_chip{};
    bool operator==(const Failed&) const = default;
};
}  // namespace launcher_stage

using LauncherStage =
    std::variant<launcher_stage::FinishingSelfUpdate, launcher_stage::UpdatingLauncher, launcher_stage::ReadyToCheck,
                 launcher_stage::CheckingUpdates, launcher_stage::ReadyToPlay, launcher_stage::NotInstalled,
                 launcher_stage::UpdateAvailable, launcher_stage::Updating, launcher_stage::Paused,
                 launcher_stage::Failed>;

static_assert(std::variant_size_v<LauncherStage> == 10);

// Whether `stage` is one of `Stages`.
template <class... Stages>
constexpr bool is_one_of(const LauncherStage& stage) {
    return (std::holds_alternative<Stages>(stage) || ...);
}

// Work is running that Start, Repair and a game exit must not interfere with: the launcher's
// own update, an update check or a game update.
constexpr bool is_busy(const LauncherStage& stage) {
    using namespace launcher_stage;
    return is_one_of<FinishingSelfUpdate, UpdatingLauncher, CheckingUpdates, Updating>(stage);
}

// The two stages of a launcher self-update, in which the view refuses every operation.
constexpr bool is_self_update_stage(const LauncherStage& stage) {
    using namespace launcher_stage;
    return is_one_of<FinishingSelfUpdate, UpdatingLauncher>(stage);
}

// "FinishingSelfUpdate", "ReadyToCheck", ... (for logs and test output).
std::string_view stage_name(const LauncherStage& stage);

// The status chip's text. `has_release`: an update check has succeeded (it tells the two
// failure texts apart).
std::string_view stage_chip_text(const LauncherStage& stage, bool has_release);

// The status line a stage stands for when nothing more recent is to be said: what the player can
// do next. None in the stages whose status the running work keeps up to date.
std::optional<std::string> stage_status_text(const LauncherStage& stage);

}  // namespace launcher_ui
