// What the main window's buttons and links do when clicked. Render attaches a `ClickOp` value
// to each clickable element; running it upgrades the window's weak handle of the view (nothing
// happens when the view is gone), decides from the view's state at that moment what to do, and
// redraws where the operation changed the view. The window controls act on the window only and
// are run by the window itself.
#pragma once

#include "skin/button_kind.hpp"
#include "view/account_operations.hpp"
#include "view/launcher_view.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace launcher_ui {

namespace click_op {
struct Start {
    float scale = 1.0f;  // the window scale of the render that placed the button
};
struct SideButton {
    ButtonKind kind = ButtonKind::TopUp;
};
struct Pause {};
struct Resume {};
struct PlayInstalled {};
struct CopyDetails {
    std::string details;  // the failure's details as shown when the button was placed
};
struct OpenUrl {
    std::string url;
};
struct Minimize {};
struct Close {};

// The settings panel and the broken-settings card.
struct OpenInstallFolder {};
struct CycleSpeedLimit {};
struct ToggleOfflinePlay {};
struct CloseSettings {};
struct SaveSettings {};
struct ShowSettingsFile {};
struct ResetSettings {};

// The account card's clicks.
struct Account {
    AccountClick click = AccountClick::SignIn;
};
}  // namespace click_op

// std::monostate: the element takes clicks but does nothing yet.
using ClickOp = std::variant<std::monostate, click_op::Start, click_op::SideButton, click_op::Pause,
                             click_op::Resume, click_op::PlayInstalled, click_op::CopyDetails, click_op::OpenUrl,
                             click_op::Minimize, click_op::Close,
                             // the settings panel and the broken-settings card
                             click_op::OpenInstallFolder, click_op::CycleSpeedLimit, click_op::ToggleOfflinePlay,
                             click_op::CloseSettings, click_op::SaveSettings, click_op::ShowSettingsFile,
                             click_op::ResetSettings,
                             // the account card
                             click_op::Account>;

// Start: acts only inside the button's disc (radius 64 design pixels around (795, 627)), and
// only when Start is enabled. `x`, `y`: the click in window logical pixels.
void click_start(LauncherView& view, double x, double y, float scale);
// One of the five side buttons; a disabled Settings button still closes an open panel.
void click_side_button(LauncherView& view, ButtonKind kind);
void click_pause(LauncherView& view);
// Resumes as an ordinary update and leaves `launch_after_update` as it is.
void click_resume(LauncherView& view);
void click_play_installed(LauncherView& view);
void click_copy_details(LauncherView& view, std::string_view details);
void click_web_link(LauncherView& view, std::string_view url);

// Runs a view operation (every alternative but the window controls, which do nothing here).
void run_click(const std::weak_ptr<LauncherView>& view, const ClickOp& op, double x, double y);

}  // namespace launcher_ui
