// `LauncherView`: the whole state of the launcher window's main flow. It is read and changed
// only on the GUI thread; workers get copies of what they need and report back through the
// worker-to-UI channel, whose receiving end the view owns.
#pragma once

#include "download/chunk_download.hpp"
#include "lock.hpp"
#include "records/installed_state.hpp"
#include "records/signed_metadata.hpp"
#include "runtime/runtime.hpp"
#include "settings.hpp"
#include "skin/button_kind.hpp"
#include "tasks/ui_event.hpp"
#include "update/plan.hpp"
#include "update/updater.hpp"
#include "view/account_card.hpp"
#include "view/download_speed.hpp"
#include "view/stage.hpp"
#include "view/view_seams.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace launcher_ui {

// What the window bootstrap knows when it builds the view.
struct LauncherViewInit {
    launcher_core::LauncherSettings settings;
    std::filesystem::path settings_path;
    std::optional<launcher_core::SignedEnvelope> embedded_root;
    std::optional<launcher_core::ActiveState> installed;
    std::shared_ptr<launcher_core::runtime::Runtime> runtime;
    std::shared_ptr<launcher_core::InstanceLock> instance_lock;
    std::optional<std::string> settings_error_text;
    std::vector<std::string> relaunch_args;
    std::optional<std::uint64_t> self_update_version;  // "--self-update-version"
    bool finishing_self_update = false;                // started with "--finish-self-update"
    AccountCard account;
    std::string site_url;  // the website's base address, handed to the game client
    ViewSeams seams;
};

class LauncherView {
public:
    // The stage and status of a new view: finishing a self-update or ready to check. Creates
    // the channel and a lowered pause flag; starts nothing.
    explicit LauncherView(LauncherViewInit init);
    LauncherView(const LauncherView&) = delete;
    LauncherView& operator=(const LauncherView&) = delete;

    // The fields that own resources are released in this order: settings, settings_path,
    // embedded_root, installed, release, plan, stage, status, progress_detail, pause_flag,
    // event_rx, event_tx, runtime, instance_lock, settings_error_text, relaunch_args,
    // launcher_notice, game_notice, settings_backup, account. Members are destroyed bottom-up,
    // so they are declared here from the last to the first.
    AccountCard account;
    std::optional<launcher_core::LauncherSettings> settings_backup;
    std::optional<std::string> game_notice;
    std::optional<std::string> launcher_notice;
    std::vector<std::string> relaunch_args;
    std::optional<std::string> settings_error_text;
    std::shared_ptr<launcher_core::InstanceLock> instance_lock;  // null: this launcher does not own the root
    std::shared_ptr<launcher_core::runtime::Runtime> runtime;
    UiSender event_tx;
    UiReceiver event_rx;
    launcher_core::PauseFlag pause_flag;
    std::string progress_detail;
    std::string status;
    LauncherStage stage;
    std::optional<launcher_core::UpdatePlan> plan;
    std::optional<launcher_core::VerifiedRelease> release;
    std::optional<launcher_core::ActiveState> installed;
    std::optional<launcher_core::SignedEnvelope> embedded_root;
    std::filesystem::path settings_path;
    launcher_core::LauncherSettings settings;

    // Plain values.
    // The launcher version this process was installed as by a self-update ("--self-update-version"):
    // a release offering it, or anything older, is not installed again.
    std::optional<std::uint64_t> self_update_version;
    // The launcher version whose self-update failed since this launcher started: not tried twice.
    std::optional<std::uint64_t> failed_self_update_version;
    std::optional<float> shape_scale;
    float progress = 0.0f;
    bool settings_open = false;
    bool recovery_failed = false;
    bool recovering = false;  // a recovery task runs; its outcome is still to come
    bool launch_after_update = false;
    launcher_core::UpdatePhase progress_phase = launcher_core::UpdatePhase::Checking;
    std::optional<ButtonKind> hovered_button;
    std::optional<ButtonKind> pressed_button;
    std::string site_url;
    ViewSeams seams;
    // The figures of the running update's download, from its download reports; none before
    // the first report and once the detail shows something else.
    std::optional<DownloadFigures> download;

    // The time the view measures the download speed by.
    std::chrono::steady_clock::time_point now() const;
    // Starts a task through the spawner seam (or on the runtime).
    void spawn(ViewTask task);
    // A new sending end of the view's channel.
    UiSender sender() const { return event_tx; }

private:
    LauncherView(LauncherViewInit init, std::pair<UiSender, UiReceiver> channel);
};

// One redraw of the view, when the window asked for redraws.
void notify(LauncherView& view);

}  // namespace launcher_ui
