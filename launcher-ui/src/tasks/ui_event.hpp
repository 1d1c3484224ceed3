// The messages that worker tasks and threads send to the view over the worker-to-UI channel.
// The alternatives keep a fixed order (the sixteen of the view's design, then the outcome of a
// recovery); the view and its tests name them, never their position.
#pragma once

#include "account/tasks.hpp"
#include "error.hpp"
#include "lock.hpp"
#include "records/installed_state.hpp"
#include "tasks/channel.hpp"
#include "tasks/error_category.hpp"
#include "update/plan.hpp"
#include "update/updater.hpp"
#include "update_progress.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace launcher_ui {

namespace ui_event {
struct Progress { launcher_core::UpdateProgress progress; };
struct SelfUpdateReady { std::shared_ptr<launcher_core::InstanceLock> lock; };
struct HandoffLockFailed {};
struct LauncherUpdating { std::string display_version; std::uint64_t version = 0; };
struct NewLauncherStarted {};
struct ContinueWithCurrentLauncher { std::string message; std::uint64_t version = 0; };
struct UpdateCheckResult {
    std::unique_ptr<launcher_core::VerifiedRelease> release;
    std::unique_ptr<launcher_core::UpdatePlan> plan;
    std::unique_ptr<launcher_core::ActiveState> installed;  // null: nothing installed
    // Of the plan's download, the bytes that partial files of an earlier, stopped run already
    // hold: the download goes on from them, so they are not left to download.
    std::uint64_t resumed_bytes = 0;
};
struct UpdateApplied { std::unique_ptr<launcher_core::ActiveState> installed; bool repair = false; };
struct Paused {};
struct GameExited { std::uint32_t reason = 0; std::uint32_t exit_code = 0; };
struct CrashReportStatus { bool sent = false; };
struct Failed { std::string message; std::string details; ErrorCategory category = ErrorCategory::Other; };
struct AccountResult { launcher_core::AccountResult result; };
struct SiteConfigLoaded { std::optional<std::string> google_client_id; bool password_signin = false; };
struct SiteConfigFailed {};
struct OpenUrl { std::string url; };

// What the view goes on with once an unfinished transaction is recovered and the installed
// state read again.
enum class AfterRecovery : std::uint8_t {
    StartUp,          // the start case of the window
    UpdateCheck,      // the update check it asked for
    SelfUpdateReady,  // the freshly installed launcher's first check
    SettingsReset,    // the broken settings' reset
};
// The outcome of the recovery task the view started for `then`.
struct Recovered {
    AfterRecovery then = AfterRecovery::StartUp;
    std::optional<Failed> error;                            // recovery failed; nothing was read
    bool read_installed = false;                            // the view asked for the installed state
    std::unique_ptr<launcher_core::ActiveState> installed;  // null: not read, nothing installed or unreadable
};
}  // namespace ui_event

using UiEvent = std::variant<ui_event::Progress, ui_event::SelfUpdateReady, ui_event::HandoffLockFailed,
                             ui_event::LauncherUpdating, ui_event::NewLauncherStarted,
                             ui_event::ContinueWithCurrentLauncher, ui_event::UpdateCheckResult,
                             ui_event::UpdateApplied, ui_event::Paused, ui_event::GameExited,
                             ui_event::CrashReportStatus, ui_event::Failed, ui_event::AccountResult,
                             ui_event::SiteConfigLoaded, ui_event::SiteConfigFailed, ui_event::OpenUrl,
                             ui_event::Recovered>;

static_assert(std::variant_size_v<UiEvent> == 17);
static_assert(std::is_same_v<std::variant_alternative_t<0, UiEvent>, ui_event::Progress>);
static_assert(std::is_same_v<std::variant_alternative_t<1, UiEvent>, ui_event::SelfUpdateReady>);
static_assert(std::is_same_v<std::variant_alternative_t<2, UiEvent>, ui_event::HandoffLockFailed>);
static_assert(std::is_same_v<std::variant_alternative_t<3, UiEvent>, ui_event::LauncherUpdating>);
static_assert(std::is_same_v<std::variant_alternative_t<4, UiEvent>, ui_event::NewLauncherStarted>);
static_assert(std::is_same_v<std::variant_alternative_t<5, UiEvent>, ui_event::ContinueWithCurrentLauncher>);
static_assert(std::is_same_v<std::variant_alternative_t<6, UiEvent>, ui_event::UpdateCheckResult>);
static_assert(std::is_same_v<std::variant_alternative_t<7, UiEvent>, ui_event::UpdateApplied>);
static_assert(std::is_same_v<std::variant_alternative_t<8, UiEvent>, ui_event::Paused>);
static_assert(std::is_same_v<std::variant_alternative_t<9, UiEvent>, ui_event::GameExited>);
static_assert(std::is_same_v<std::variant_alternative_t<10, UiEvent>, ui_event::CrashReportStatus>);
static_assert(std::is_same_v<std::variant_alternative_t<11, UiEvent>, ui_event::Failed>);
static_assert(std::is_same_v<std::variant_alternative_t<12, UiEvent>, ui_event::AccountResult>);
static_assert(std::is_same_v<std::variant_alternative_t<13, UiEvent>, ui_event::SiteConfigLoaded>);
static_assert(std::is_same_v<std::variant_alternative_t<14, UiEvent>, ui_event::SiteConfigFailed>);
static_assert(std::is_same_v<std::variant_alternative_t<15, UiEvent>, ui_event::OpenUrl>);
static_assert(std::is_same_v<std::variant_alternative_t<16, UiEvent>, ui_event::Recovered>);

using UiSender = Sender<UiEvent>;
using UiReceiver = Receiver<UiEvent>;

}  // namespace launcher_ui
