/*
 * Derives the launcher's first steps from the start-up context without a window.
 * `load_start_state` recovers an unfinished transaction and reads the installed state;
 * `decide_start_case` picks the case from boolean facts in a fixed priority;
 * `background_thread_for` and `runs_crash_sweep` choose what runs beside the view;
 * `crash_sweep_root` finds the client folder from the installed manifest.
 */
#include "app/start_case.hpp"

#include "fs.hpp"
#include "tasks/update_tasks.hpp"
#include "update/recovery.hpp"
#include "update/updater.hpp"

namespace launcher_ui {

using namespace launcher_core;

StartState load_start_state(const StartupContext& context) {
    StartState state;
    // A self-update handoff or a failed settings load leaves the state empty: no recovery and
    // nothing installed.
    if (context.finish_self_update || context.settings_error_text) return state;
    if (context.instance_lock) {
        // Recovery runs only when this process holds the instance lock; without it the installed
        // state is read directly.
        auto recovered = recover_pending_transaction(*context.instance_lock, context.settings.install_root);
        if (!recovered) {
            // A recovery error ends here, so `installed` stays empty after a failed recovery.
            state.recovery_error = std::move(recovered.error());
            return state;
        }
    }
    if (!context.embedded_root) return state;
    Updater updater = Updater::create(context.settings, *context.embedded_root);
    // `with_instance_lock` takes the updater as an rvalue, so its result is assigned back.
    if (context.instance_lock) updater = std::move(updater).with_instance_lock(context.instance_lock);
    // A state that cannot be read counts as nothing installed.
    state.installed = active_state_or_none(updater.load_active_state());
    return state;
}

StartCase decide_start_case(const StartFacts& facts) {
    // The order is the priority: broken settings with a self-update pending still gives
    // BrokenSettings.
    if (facts.settings_broken) return StartCase::BrokenSettings;
    if (facts.finishing_self_update) return StartCase::FinishingSelfUpdate;
    if (facts.recovery_failed) return StartCase::RecoveryFailed;
    // A root with no mirrors and the client installed gives PlayWithoutCheck; the same with no
    // client gives MissingUpdateAddress.
    if (!facts.embedded_root || !facts.mirrors) {
        // Without a root the installed state is not read, so no game counts as installed.
        return facts.client_installed ? StartCase::PlayWithoutCheck : StartCase::MissingUpdateAddress;
    }
    return StartCase::CheckForUpdates;
}

BackgroundThread background_thread_for(const StartupContext& context) {
    if (context.finish_self_update) return BackgroundThread::SelfUpdateHandoff;
    // Backup cleanup needs good settings; with failed settings and no handoff no thread starts.
    if (!context.settings_error_text) return BackgroundThread::BackupCleanup;
    return BackgroundThread::None;
}

bool runs_crash_sweep(StartCase start) {
    return start != StartCase::BrokenSettings && start != StartCase::FinishingSelfUpdate;
}

Result<std::filesystem::path> crash_sweep_root(const std::filesystem::path& install_root,
                                               const std::optional<ActiveState>& installed) {
    // Used when there is no installed state or its manifest has no "client" component.
    std::string mount_dir = "client";
    if (installed) {
        if (auto found = installed->manifest.components.find("client"); found != installed->manifest.components.end()) {
            mount_dir = found->second.mount_dir;
        }
    }
    // The mount folder comes from the release manifest, so it goes through `safe_join` rather than
    // a plain join.
    return safe_join(install_root, mount_dir);
}

}  // namespace launcher_ui
