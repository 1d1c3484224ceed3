/*
 * Turns the main window's clicks into changes of the view on the GUI thread. run_click locks the
 * weak view and visits the click operation, calling the matching handler. The handlers start a
 * check, an update, a repair or play. They also open or close the settings panel, raise the pause
 * flag, or call the window seams. Most of them finish by asking notify for one redraw.
 */
#include "view/main_window_actions.hpp"

#include "error.hpp"
#include "view/account_operations.hpp"
#include "view/operations.hpp"
#include "view/settings_panel.hpp"

#include <cmath>

namespace launcher_ui {
namespace {

// The Start disc in design pixels: centred on its square, radius 64 (the artwork's rim lies
// inside the 132-pixel square).
constexpr double kStartCentreX = 795.0;
constexpr double kStartCentreY = 627.0;
constexpr double kStartRadius = 64.0;

// Register does nothing when signed in. Otherwise it closes an open settings panel first, then
// stops while the account slot is busy. It refuses with an error notice when the site offers
// neither password sign-in nor a Google client id. If none of these stop it, the card switches to
// register mode.
void click_register(LauncherView& view) {
    AccountCard& card = view.account;
    if (card.signed_in()) return;
    if (view.settings_open) close_settings_panel(view);
    if (card.slot_busy()) return;
    const auto* loaded = std::get_if<site_config_status::Loaded>(&card.site_config);
    // A site config that is not Loaded counts as offering no password sign-in.
    const bool password = loaded != nullptr && loaded->config.password_signin;
    if (!password && !google_client_id_offered(card)) {
        set_account_notice(card, launcher_core::AccountError(launcher_core::AccountError::Closed{}).user_message(), true);
        return;
    }
    set_account_mode(card, true);
    // Focus moves to the account field only when password sign-in is offered and the field exists.
    if (password && card.account_field) card.account_field->host().focus(card.account_field);
}

}  // namespace

// The Start disc is hit-tested with the window scale. At scale 1.5 the centre is (1192.5, 940.5)
// and the radius 96. A click at (1192.5, 1040) lies 99.5 away and is ignored, with no redraw.
void click_start(LauncherView& view, double x, double y, float scale) {
    const double dx = x - kStartCentreX * scale;
    const double dy = y - kStartCentreY * scale;
    if (std::hypot(dx, dy) > kStartRadius * scale) return;
    if (!can_start(view)) return;

    using namespace launcher_stage;
    // A failed stage retries from the update check, just like the first check.
    if (is_one_of<ReadyToCheck, Failed>(view.stage)) {
        start_update_check(view);
    } else if (is_one_of<ReadyToPlay>(view.stage)) {
        start_play(view);
    } else if (is_one_of<NotInstalled, UpdateAvailable, Paused>(view.stage)) {
        // Only an update begun from Start sets launch_after_update; Repair clears it.
        view.launch_after_update = true;
        start_update(view, false);
    } else {
        return;  // busy: Start is disabled
    }
    notify(view);
}

void click_side_button(LauncherView& view, ButtonKind kind) {
    // A disabled Settings button still closes an open panel and redraws. Any other disabled button
    // does nothing.
    if (!side_button_enabled(view, kind)) {
        if (kind == ButtonKind::Settings && view.settings_open) {
            close_settings_panel(view);
            notify(view);
        }
        return;
    }
    switch (kind) {
    case ButtonKind::Repair:
        view.launch_after_update = false;
        start_update(view, true);
        notify(view);
        break;
    case ButtonKind::Register:
        click_register(view);
        notify(view);
        break;
    case ButtonKind::Settings:
        if (view.settings_open) {
            close_settings_panel(view);
        } else {
            open_settings_panel(view);
        }
        notify(view);
        break;
    case ButtonKind::Exit:
        // Exit asks for no redraw. It closes the window and then quits, each only when that seam
        // is set.
        if (view.seams.window.close_window) view.seams.window.close_window();
        if (view.seams.window.quit) view.seams.window.quit();
        break;
    default: break;  // TopUp is never enabled
    }
}

void click_pause(LauncherView& view) {
    // Pausing only raises the shared flag and changes the status text; the stage is not changed
    // here.
    view.pause_flag->store(true);
    view.status = "Đang tạm dừng...";
    notify(view);
}

void click_resume(LauncherView& view) {
    // Resume starts a normal update and leaves launch_after_update untouched, so a flag set by
    // Start before the pause still holds.
    start_update(view, false);
    notify(view);
}

void click_play_installed(LauncherView& view) {
    start_play(view);
    notify(view);
}

void click_copy_details(LauncherView& view, std::string_view details) {
    if (view.seams.window.copy_text) view.seams.window.copy_text(std::string(details));
    // The status changes even when no copy seam is set.
    view.status = "Đã chép chi tiết lỗi. Hãy gửi cho quản trị viên để được hỗ trợ.";
    notify(view);
}

void click_web_link(LauncherView& view, std::string_view url) {
    // No redraw is asked, since opening a link changes nothing in the view.
    if (view.seams.window.open_url) view.seams.window.open_url(std::string(url));
}

// A click that arrives after the view is gone is dropped. The locked pointer keeps the view alive
// for the whole handler.
void run_click(const std::weak_ptr<LauncherView>& weak, const ClickOp& op, double x, double y) {
    const auto view = weak.lock();
    if (!view) return;
    struct Visitor {
        LauncherView& view;
        double x, y;
        void operator()(std::monostate) const {}
        void operator()(const click_op::Start& op) const { click_start(view, x, y, op.scale); }
        void operator()(const click_op::SideButton& op) const { click_side_button(view, op.kind); }
        void operator()(click_op::Pause) const { click_pause(view); }
        void operator()(click_op::Resume) const { click_resume(view); }
        void operator()(click_op::PlayInstalled) const { click_play_installed(view); }
        void operator()(const click_op::CopyDetails& op) const { click_copy_details(view, op.details); }
        void operator()(const click_op::OpenUrl& op) const { click_web_link(view, op.url); }
        // Minimize and Close, like an empty operation, change nothing here.
        void operator()(click_op::Minimize) const {}
        void operator()(click_op::Close) const {}
        // the settings panel and the broken-settings card
        void operator()(click_op::OpenInstallFolder) const { click_open_install_folder(view); }
        void operator()(click_op::CycleSpeedLimit) const { click_cycle_speed_limit(view); }
        void operator()(click_op::ToggleOfflinePlay) const { click_toggle_offline_play(view); }
        void operator()(click_op::CloseSettings) const { click_close_settings(view); }
        void operator()(click_op::SaveSettings) const { click_save_settings(view); }
        void operator()(click_op::ShowSettingsFile) const { click_show_settings_file(view); }
        void operator()(click_op::ResetSettings) const { click_reset_settings(view); }
        // the account card
        void operator()(const click_op::Account& op) const { click_account(view, op.click); }
    };
    std::visit(Visitor{*view, x, y}, op);
}

}  // namespace launcher_ui
