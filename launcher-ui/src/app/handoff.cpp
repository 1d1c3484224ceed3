/*
 * Runs the start-up threads' bodies on launcher_core's lock and backup helpers. The handoff takes
 * the install root's lock first, and only then removes stale state temp files and the backup, so
 * both happen while it is held. The lock is moved into a shared_ptr so the ready event can carry
 * it to the window thread.
 */
#include "app/handoff.hpp"

#include "platform/process.hpp"
#include "update/self_update.hpp"

#include <exception>
#include <memory>
#include <thread>

namespace launcher_ui {

void run_self_update_handoff(const UiSender& sender, const std::filesystem::path& install_root,
                             std::uint32_t previous_pid, const std::optional<std::filesystem::path>& executable,
                             HandoffLimits limits) {
    auto lock = launcher_core::wait_old_launcher_then_lock(install_root, previous_pid, limits.lock);
    if (!lock) {
        sender.send(ui_event::HandoffLockFailed{});
        return;
    }
    launcher_core::remove_stale_state_temp_files(*lock);
    // The cleanup result is discarded; SelfUpdateReady is sent whether or not the backup went
    // away.
    if (executable) (void)launcher_core::cleanup_launcher_backup(*executable, previous_pid, limits.backup);
    sender.send(ui_event::SelfUpdateReady{std::make_shared<launcher_core::InstanceLock>(std::move(*lock))});
}

void self_update_handoff_thread(UiSender sender, std::filesystem::path install_root, std::uint32_t previous_pid) {
    auto executable = launcher_core::platform::current_executable_path();
    run_self_update_handoff(sender, install_root, previous_pid,
                            executable ? std::optional(*executable) : std::nullopt);
}

void launcher_backup_cleanup_thread(std::filesystem::path executable) {
    (void)launcher_core::cleanup_launcher_backup(executable, std::nullopt, kBackupCleanupLimit);
}

// std::thread reports a refused thread with std::system_error, which becomes false here.
bool start_detached_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace launcher_ui
