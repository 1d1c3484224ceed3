// The two background threads of the start: after a self-update, the handoff that waits for the
// previous launcher to go, takes the install root's lock and removes the previous executable's
// backup; at an ordinary start, the removal of a backup an earlier self-update left behind.
// Both run detached and share nothing with the window but the channel's sending end.
#pragma once

#include "tasks/ui_event.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace launcher_ui {

struct HandoffLimits {
    std::chrono::milliseconds lock{15000};    // previous process gone, then the lock taken
    std::chrono::milliseconds backup{10000};  // previous process gone, then the backup removed
};

inline constexpr std::chrono::milliseconds kBackupCleanupLimit{200};

// Waits for process `previous_pid` and the install root's lock, then removes the backup beside
// the running executable (none: skipped) and sends `SelfUpdateReady` with the lock. When the lock
// cannot be had, sends `HandoffLockFailed` instead. Blocks for up to both limits.
void run_self_update_handoff(const UiSender& sender, const std::filesystem::path& install_root,
                             std::uint32_t previous_pid, const std::optional<std::filesystem::path>& executable,
                             HandoffLimits limits = {});

// The handoff thread's body: `run_self_update_handoff` for the running executable.
void self_update_handoff_thread(UiSender sender, std::filesystem::path install_root, std::uint32_t previous_pid);

// The backup cleanup thread's body: removes the backup beside `executable` within 0.2 s,
// waiting for no process; posts nothing.
void launcher_backup_cleanup_thread(std::filesystem::path executable);

// Starts a detached thread running `body`; false when the system refuses a thread.
bool start_detached_thread(std::function<void()> body);

}  // namespace launcher_ui
