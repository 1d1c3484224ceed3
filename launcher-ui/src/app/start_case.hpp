// What the window shows and starts first, decided from the start-up facts without a window:
// the recovery of an unfinished transaction and the installed state read before the view is
// built, the start case, the background thread and the crash sweep's folder.
#pragma once

#include "app/startup.hpp"
#include "error.hpp"
#include "records/installed_state.hpp"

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

// The installed state as the view starts with it.
struct StartState {
    std::optional<launcher_core::CoreError> recovery_error;
    std::optional<launcher_core::ActiveState> installed;
};

// Finishes or rolls back a transaction left by a crash (only at an ordinary start with good
// settings and the lock held), then reads the installed release (only when recovery did not
// fail and a trust root is compiled in; an unreadable state counts as nothing installed).
StartState load_start_state(const StartupContext& context);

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

BackgroundThread background_thread_for(const StartupContext& context);

// The crash sweep runs at an ordinary start with good settings only.
bool runs_crash_sweep(StartCase start);

// The classic client's folder, where its crash bundles lie: the install root joined with the
// `mount_dir` of the installed component "client", or with "client" when there is none. The
// join is checked like any path from the release: a mount folder that is not a plain relative
// path, or that passes through a link, gives the error and no sweep.
launcher_core::Result<std::filesystem::path> crash_sweep_root(
    const std::filesystem::path& install_root, const std::optional<launcher_core::ActiveState>& installed);

}  // namespace launcher_ui
