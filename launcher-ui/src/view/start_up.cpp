/*
 * Decides the launcher's start case from plain facts and runs the start-up in two halves around
 * the recovery task. begin_start_up stops at broken settings or a self-update, and otherwise
 * starts the recovery with StartUp as its follow-up. finish_start_up runs after that recovery has
 * reported back. It derives the case again from the view, sets the stage or status or starts the
 * check, and then spawns the crash sweep.
 */
#include "view/start_up.hpp"

#include "fs/safe_join.hpp"
#include "log.hpp"
#include "view/after_recovery.hpp"
#include "view/operations.hpp"

#include <fmt/format.h>

namespace launcher_ui {

using namespace launcher_core;

namespace {

constexpr LogTarget kViewLog("launcher_ui::view");

}  // namespace

// The checks go in priority order: settings_broken and recovery_failed both true give
// BrokenSettings, and the root and mirrors count only after the first three checks pass.
StartCase decide_start_case(const StartFacts& facts) {
    if (facts.settings_broken) return StartCase::BrokenSettings;
    if (facts.finishing_self_update) return StartCase::FinishingSelfUpdate;
    if (facts.recovery_failed) return StartCase::RecoveryFailed;
    // Example: a root, no mirror and an installed client give PlayWithoutCheck; the same facts
    // without a client give MissingUpdateAddress.
    if (!facts.embedded_root || !facts.mirrors) {
        // Without a root the installed state is not read, so no game counts as installed.
        return facts.client_installed ? StartCase::PlayWithoutCheck : StartCase::MissingUpdateAddress;
    }
    return StartCase::CheckForUpdates;
}

// A self-update handoff gets the thread even with broken settings; backup cleanup runs only with
// readable settings and no handoff.
BackgroundThread background_thread_for(bool finishing_self_update, bool settings_broken) {
    if (finishing_self_update) return BackgroundThread::SelfUpdateHandoff;
    if (!settings_broken) return BackgroundThread::BackupCleanup;
    return BackgroundThread::None;
}

bool runs_crash_sweep(StartCase start) {
    return start != StartCase::BrokenSettings && start != StartCase::FinishingSelfUpdate;
}

Result<std::filesystem::path> crash_sweep_root(const std::filesystem::path& install_root,
                                               const std::optional<ActiveState>& installed) {
    // This default is used when no installed state was read or the state has no "client"
    // component.
    std::string mount_dir = "client";
    if (installed) {
        if (auto found = installed->manifest.components.find("client"); found != installed->manifest.components.end()) {
            mount_dir = found->second.mount_dir;
        }
    }
    // safe_join's error goes back to the caller, which logs it and skips the sweep.
    return safe_join(install_root, mount_dir);
}

void begin_start_up(LauncherView& view) {
    // Broken settings start no recovery, so this call goes no further and finish_start_up is not
    // reached from here.
    if (view.settings_error_text) {
        kViewLog.warn(fmt::format("launcher settings unreadable: {}", *view.settings_error_text));
        view.status = kStatusBrokenSettings;
        return;
    }
    if (std::holds_alternative<launcher_stage::FinishingSelfUpdate>(view.stage)) return;
    start_recovery(view, ui_event::AfterRecovery::StartUp);
}

void finish_start_up(LauncherView& view) {
    // Both flags can be false here because begin_start_up returned early in those two cases, so
    // only the recovery, root, mirror and client facts decide.
    const StartCase start_case = decide_start_case({
        .settings_broken = false,
        .finishing_self_update = false,
        .recovery_failed = view.recovery_failed,
        .embedded_root = view.embedded_root.has_value(),
        .mirrors = !view.settings.effective_mirrors().empty(),
        .client_installed = has_client_component(view),
    });
    switch (start_case) {
        case StartCase::PlayWithoutCheck:
            view.stage = launcher_stage::ReadyToPlay{};
            view.status = kStatusPlayWithoutCheck;
            break;
        // This case changes only the status; the stage stays as it was.
        case StartCase::MissingUpdateAddress: view.status = kStatusMissingUpdateAddress; break;
        case StartCase::CheckForUpdates: check_for_updates(view); break;
        // The recovery's failure is on show already; the other two never get here.
        case StartCase::RecoveryFailed:
        case StartCase::BrokenSettings:
        case StartCase::FinishingSelfUpdate: break;
    }

    // The crash sweep still runs after a failed recovery, because only the two cases that never
    // get here are excluded.
    if (!runs_crash_sweep(start_case)) return;
    if (auto root = crash_sweep_root(view.settings.install_root, view.installed)) {
        view.spawn(view_task::CrashSweep{std::move(*root)});
    } else {
        kViewLog.warn(fmt::format("crash report folder refused: {}", core_error_to_string(root.error())));
    }
}

}  // namespace launcher_ui
