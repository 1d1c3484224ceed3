// The update task bodies the view starts on the runtime: the update check (with the launcher's
// own self-update), the game install, update or repair, and the recovery of an unfinished
// transaction. The steps are the core's (`update/pipeline.hpp`, `update/self_update_fetch.hpp`,
// `update/recover_and_load.hpp`); these tasks only turn their outcomes and progress into
// `UiEvent`s, reporting only through the worker-to-UI channel and the progress sink, and end
// after their last event.
#pragma once

#include "disk_space.hpp"
#include "download/chunk_download.hpp"
#include "error.hpp"
#include "http/client.hpp"
#include "lock.hpp"
#include "records/signed_metadata.hpp"
#include "settings.hpp"
#include "tasks/error_category.hpp"
#include "tasks/ui_event.hpp"
#include "update/updater.hpp"
#include "update_progress.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace launcher_ui {

// The launcher's own release number; a launcher artifact above it replaces this executable.
inline constexpr std::uint64_t kLauncherVersion = 2;

// The trust root compiled into the launcher, or none when its text cannot be read. Its
// signatures are checked by the updater that adopts it.
std::optional<launcher_core::SignedEnvelope> embedded_root_metadata();

// Sends `report` as `UiEvent` Progress on `sender`; never waits, and a send to a view that is
// gone is dropped. Callable from any thread.
void post_progress(const UiSender& sender, const launcher_core::UpdateProgress& report);

// The view's progress sink: `post_progress` on its own copy of `sender`.
launcher_core::ProgressSink view_progress_sink(UiSender sender);

// The `Failed` event for an error: Vietnamese text, English details, category.
ui_event::Failed failed_event(const launcher_core::CoreError& error);

// The `Failed` event of a task that ended by an exception instead of with its outcome: the
// message every error without one of its own shows, `text` as the details, category Other.
ui_event::Failed abnormal_end_event(std::string text);

// What both tasks share, handed over by the view.
struct UpdateTaskContext {
    launcher_core::LauncherSettings settings;
    launcher_core::SignedEnvelope embedded_root;
    launcher_core::ProgressSink progress;
    std::shared_ptr<launcher_core::InstanceLock> lock;  // the view's guard, when it holds one
    launcher_core::ClientKind kind = launcher_core::ClientKind::client;
    UiSender sender;
    // HTTP options of the mirror clients (tests trust their own CA here).
    launcher_core::http::ClientOptions client_options = launcher_core::mirror_client_options();
    // Tests simulate a full volume; null: the system's probe.
    std::shared_ptr<launcher_core::DiskSpaceProbe> disk_space;
};

struct UpdateCheckInput {
    UpdateTaskContext context;
    std::optional<std::uint64_t> installed_self_update_version;  // "--self-update-version" of this process
    std::optional<std::uint64_t> failed_self_update_version;     // last failed self-update since start
    std::vector<std::string> relaunch_args;
    // The running executable, or none when it cannot be determined (no self-update then).
    std::function<std::optional<std::filesystem::path>()> current_exe;  // empty: the process's own
    // Time limits of the staged launcher's self-test and of its ready marker.
    std::chrono::milliseconds self_test_timeout{10000};
    std::chrono::milliseconds ready_timeout{15000};
};

struct UpdateGameInput {
    UpdateTaskContext context;
    std::optional<launcher_core::VerifiedRelease> release;  // of the view's last check result
    launcher_core::PauseFlag pause_flag;                    // a fresh, lowered flag per run
    bool repair = false;
};

// What the view hands to a recovery task.
struct RecoveryInput {
    std::shared_ptr<launcher_core::InstanceLock> lock;  // the view's guard; null: nothing is recovered
    std::filesystem::path install_root;
    bool read_installed = false;  // also read the installed state
    ui_event::AfterRecovery then = ui_event::AfterRecovery::StartUp;
    UiSender sender;
};

// Must run as a task of a `launcher_core::runtime::Runtime`.
asio::awaitable<void> update_check_task(UpdateCheckInput input);
asio::awaitable<void> update_game_task(UpdateGameInput input);
// Recovers an unfinished transaction under the view's guard and reads the installed state
// (`recover_and_load_installed`) on the runtime's blocking pool, then sends `recovered_event`.
asio::awaitable<void> recovery_task(RecoveryInput input);

// The `Recovered` event for `input`, after the recovery and the read it asks for. Blocks on
// file work.
ui_event::Recovered recovered_event(const RecoveryInput& input);

}  // namespace launcher_ui
