// What the window shows and starts first, decided from the start-up facts without a window: the
// start case, the background thread and the crash sweep's folder; and the view's start-up work,
// whose recovery of an unfinished transaction and reading of the installed state run on a
// worker, so that the window paints before a large install is read.
#pragma once

#include "error.hpp"
#include "records/installed_state.hpp"
#include "view/launcher_view.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace launcher_ui {

inline constexpr std::string_view kStatusReadyToCheck = "Sẵn sàng kiểm tra bản cập nhật.";
inline constexpr std::string_view kStatusFinishingSelfUpdate = "Đang hoàn tất cập nhật trình khởi chạy, vui lòng chờ...";
inline constexpr std::string_view kStatusBrokenSettings = "Cài đặt của trình khởi chạy bị hỏng. Hãy đặt lại mặc định.";
inline constexpr std::string_view kStatusPlayWithoutCheck = "Sẵn sàng vào game (không kiểm tra được bản cập nhật).";
inline constexpr std::string_view kStatusMissingUpdateAddress =
    "Trình khởi chạy thiếu địa chỉ cập nhật. Hãy cài lại trình khởi chạy.";

enum class StartCase {
    CheckForUpdates,       // the update check starts
    RecoveryFailed,        // `Failed` with the recovery error
    PlayWithoutCheck,      // no root or no mirror, game installed: `ReadyToPlay`
    MissingUpdateAddress,  // no root; or no mirror and no game: `ReadyToCheck`
    FinishingSelfUpdate,   // the handoff thread carries on
    BrokenSettings,        // nothing starts until the settings are reset
};

struct StartFacts {
    bool settings_broken = false;
    bool finishing_self_update = false;
    bool recovery_failed = false;
    bool embedded_root = false;
    bool mirrors = false;           // any effective mirror
    bool client_installed = false;  // the installed state lists "client"
};

StartCase decide_start_case(const StartFacts& facts);

enum class BackgroundThread { None, SelfUpdateHandoff, BackupCleanup };

BackgroundThread background_thread_for(bool finishing_self_update, bool settings_broken);

// The crash sweep runs at an ordinary start with good settings only.
bool runs_crash_sweep(StartCase start);

// The classic client's folder, where its crash bundles lie: the install root joined with the
// `mount_dir` of the installed component "client", or with "client" when there is none. The
// join is checked like any path from the release: a mount folder that is not a plain relative
// path, or that passes through a link, gives the error and no sweep.
launcher_core::Result<std::filesystem::path> crash_sweep_root(
    const std::filesystem::path& install_root, const std::optional<launcher_core::ActiveState>& installed);

// The start-up work of a view just built. Broken settings: a warning and their status, nothing
// started. Finishing a self-update: nothing (the handoff thread carries on). Otherwise a
// recovery task finishes or rolls back a transaction left by a crash (when the lock is held)
// and reads the installed release (when a trust root is compiled in; an unreadable state counts
// as nothing installed); `finish_start_up` follows once it reported back.
void begin_start_up(LauncherView& view);

// The start case once the start-up recovery is over (a failed one already shows its `Failed`
// stage): the update check, or why none starts; then the crash sweep.
void finish_start_up(LauncherView& view);

}  // namespace launcher_ui
