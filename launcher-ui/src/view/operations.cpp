/*
 * Runs the main flow on the view. An update check goes through a recovery task first. An update or
 * repair spawns a task with a fresh pause flag. Play prepares a launch plan and asks for a ticket,
 * and enter_game starts the client once the ticket arrives. Each starter passes the shared
 * refusals, and root_task_running where it touches the install root, then sets the stage and
 * status at once. The remaining functions are queries that the buttons and render use for enabling
 * and look.
 */
#include "view/operations.hpp"

#include "launch/game_client.hpp"
#include "log.hpp"
#include "tasks/error_category.hpp"
#include "view/after_recovery.hpp"

#include <atomic>
#include <chrono>
#include <utility>

namespace launcher_ui {

using namespace launcher_core;

namespace {

constexpr LogTarget kGameLog("launcher_ui::view::game");

// The refusals every operation shares: the settings are broken, a launcher self-update is under
// way, or this launcher does not own the install root.
bool refused(const LauncherView& view) {
    // Any one of the three refuses; an empty lock pointer means this launcher does not own the
    // install root.
    return view.settings_error_text.has_value() || is_self_update_stage(view.stage) || !view.instance_lock;
}


UpdateTaskContext task_context(const LauncherView& view) {
    UpdateTaskContext context;
    context.settings = view.settings;
    // Dereferenced without a check: callers reach this only with a trust root, because
    // check_for_updates returns early without one and start_update falls back to the check.
    context.embedded_root = *view.embedded_root;
    context.progress = view_progress_sink(view.sender());
    context.lock = view.instance_lock;
    context.kind = ClientKind::client;
    context.sender = view.sender();
    return context;
}

}  // namespace

void start_update_check(LauncherView& view) {
    if (refused(view) || root_task_running(view)) return;
    start_recovery(view, ui_event::AfterRecovery::UpdateCheck);
}

void check_for_updates(LauncherView& view) {
    // Without a trust root nothing can be checked. An installed classic client is still offered as
    // playable; otherwise the stage fails, with the build hint as its details.
    if (!view.embedded_root) {
        if (has_client_component(view)) {
            view.stage = launcher_stage::ReadyToPlay{};
            view.status = "Sẵn sàng vào game.";
        } else {
            view.stage = launcher_stage::Failed{
                "Trình khởi chạy này không kiểm tra được bản cập nhật. Hãy cài lại trình khởi chạy.",
                "Build with ZOKA_LAUNCHER_ROOT_JSON.", ErrorCategory::Other};
        }
        return;
    }
    // Same split when no update address is configured or built in; the ready status then says that
    // no check could run.
    if (view.settings.effective_mirrors().empty()) {
        if (has_client_component(view)) {
            view.stage = launcher_stage::ReadyToPlay{};
            view.status = "Sẵn sàng vào game (không kiểm tra được bản cập nhật).";
        } else {
            view.stage = launcher_stage::Failed{
                "Trình khởi chạy thiếu địa chỉ cập nhật. Hãy cài lại trình khởi chạy.",
                "no update address: built without ZOKA_LAUNCHER_MIRRORS and none in launcher.toml", ErrorCategory::Other};
        }
        return;
    }

    // Bars and download figures are reset before the spawn, so nothing from an earlier update
    // shows while the check runs.
    view.stage = launcher_stage::CheckingUpdates{};
    view.progress_phase = UpdatePhase::Checking;
    view.progress = 0.0f;
    view.status = "Đang kiểm tra bản cập nhật...";
    view.progress_detail.clear();
    view.download.reset();

    UpdateCheckInput input;
    input.context = task_context(view);
    input.installed_self_update_version = view.self_update_version;
    input.failed_self_update_version = view.failed_self_update_version;
    input.relaunch_args = view.relaunch_args;
    view.spawn(view_task::UpdateCheck{std::move(input)});
}

void start_update(LauncherView& view, bool repair) {
    if (refused(view) || root_task_running(view)) return;
    // Without a trust root no update can be verified, so the click becomes a check, and that check
    // reports why.
    if (!view.embedded_root) {
        start_update_check(view);
        return;
    }

    // A task still running keeps its own handle of the old flag: a pause never carries over.
    view.pause_flag = std::make_shared<std::atomic<bool>>(false);
    view.stage = launcher_stage::Updating{};
    view.status = repair ? "Đang kiểm tra toàn bộ tệp trò chơi để khôi phục..." : "Đang chuẩn bị tải bản cập nhật...";
    // The download of an earlier, stopped run goes on from what it stored: its figures and bars
    // stay (without a speed) until this run's download reports. Without one, the bars start
    // over and what the update check said is to download stays.
    if (view.download) {
        // Marked not live and without a speed, so the stored figures show as they were until this
        // run's download reports.
        view.download->live = false;
        view.download->speed = DownloadSpeed{};
        view.progress_phase = UpdatePhase::Downloading;
        view.progress_detail = download_detail(*view.download, nullptr);
        view.progress = download_fraction(*view.download);
    } else {
        view.progress_phase = UpdatePhase::Checking;
        view.progress = 0.0f;
    }

    UpdateGameInput input;
    input.context = task_context(view);
    input.release = view.release;
    input.pause_flag = view.pause_flag;
    input.repair = repair;
    view.spawn(view_task::UpdateGame{std::move(input)});
}

void start_play(LauncherView& view) {
    // Only to refuse early: the plan is prepared again when the ticket is there.
    if (!prepare_launch(view)) return;

    AccountCard& card = view.account;
    // A failed account slot blocks play, and its message goes to the status line.
    if (const auto* failed = std::get_if<client_slot::Failed>(&card.slot)) {
        view.status = failed->message;
        return;
    }
    // Not signed in: the text is set as an error notice on the account card and repeated in the
    // status.
    if (!card.signed_in()) {
        const std::string text = AccountError(AccountError::NotSignedIn{}).user_message();
        set_account_notice(card, text, true);
        view.status = text;
        return;
    }
    auto taken = take_form_for_request(card);
    // When no form can be taken, the click ends here, leaving the notice and status untouched.
    if (!taken) return;
    card.notice.reset();
    card.notice_is_error = false;
    view.status = "Đang lấy vé vào game...";
    view.spawn(view_task::Ticket{std::move(taken->first), std::move(taken->second), view.sender()});
}

std::optional<LaunchPlan> prepare_launch(LauncherView& view) {
    if (refused(view) || root_task_running(view)) return std::nullopt;
    // Nothing installed means no plan; the reason goes to the stage, not the status.
    if (!view.installed) {
        view.stage = launcher_stage::Failed{"Trò chơi chưa được cài đặt.", "active.json missing", ErrorCategory::Other};
        return std::nullopt;
    }
    auto plan = build_launch_plan(view.settings.install_root, *view.installed, view.settings, ClientKind::client);
    if (!plan) {
        view.stage = failed_stage(plan.error());
        return std::nullopt;
    }
    plan->site_url = view.site_url;
    return std::move(*plan);
}

void enter_game(LauncherView& view, const LaunchPlan& plan, const LaunchTicket& ticket) {
    view.game_notice.reset();
    auto child = spawn_game_client_with_ticket(plan, ticket);
    if (!child) {
        // The installed game is as up to date as before: the chip keeps what it said, the
        // status and the notices say why the game did not start.
        const std::string details = core_error_to_string(child.error());
        kGameLog.warn("the game client could not be started", {log_field("error", details)});
        launcher_stage::Failed failed = failed_stage(child.error());
        // The chip text is taken from the stage before view.stage is overwritten, so the failure
        // keeps what the chip said.
        failed.kept_chip = stage_chip_text(view.stage, view.release.has_value());
        view.status = failed.message;
        view.stage = std::move(failed);
        return;
    }
    view.status = "Đang vào game... Chúc đại hiệp chơi vui!";
    const auto launched_at = std::chrono::system_clock::now();
    // Without a monitor seam the game is started but not watched.
    if (!view.seams.start_game_monitor) return;
    GameSession session{std::move(*child), view.sender(), plan.cwd, view.runtime, launched_at};
    if (auto error = view.seams.start_game_monitor(std::move(session))) {
        // The game runs on; only its end will go unnoticed.
        view.stage = failed_stage(CoreError::Io{error});
    }
}

bool start_blocked(const LauncherView& view) {
    // The settings error is not checked here; can_start adds it. Repair uses the same pair, so
    // Start and Repair enable together.
    if (is_busy(view.stage) || view.recovering || !view.instance_lock) return true;
    return view.account.slot_busy();
}

bool can_start(const LauncherView& view) { return !view.settings_error_text && !start_blocked(view); }

bool side_button_enabled(const LauncherView& view, ButtonKind kind) {
    // Register needs only a signed-out card with no account request running. Settings is refused
    // only by broken settings or a launcher self-update, so it stays usable during game updates.
    switch (kind) {
    case ButtonKind::TopUp: return false;
    case ButtonKind::Repair: return !view.settings_error_text && !start_blocked(view);
    case ButtonKind::Register: return !view.account.signed_in() && !view.account.slot_busy();
    case ButtonKind::Settings: return !view.settings_error_text && !is_self_update_stage(view.stage);
    case ButtonKind::Exit: return true;
    default: return false;
    }
}

std::uint8_t button_visual_state(const LauncherView& view, ButtonKind kind, bool enabled) {
    if (!enabled) return 3;
    // Pressed shows only while also hovered; a press dragged off the button shows as normal.
    if (view.hovered_button == kind && view.pressed_button == kind) return 2;
    if (view.hovered_button == kind) return 1;
    return 0;
}

bool has_client_component(const LauncherView& view) {
    if (!view.installed) return false;
    for (const auto& name : view.installed->installed_components) {
        if (name == "client") return true;
    }
    return false;
}

bool checks_possible(const LauncherView& view) {
    return view.embedded_root.has_value() && !view.settings.effective_mirrors().empty();
}

bool root_task_running(const LauncherView& view) {
    // The recovering flag covers the recovery that start_update_check runs before the check stage
    // is set.
    return view.recovering || std::holds_alternative<launcher_stage::CheckingUpdates>(view.stage) ||
           std::holds_alternative<launcher_stage::Updating>(view.stage);
}

launcher_stage::Failed failed_stage(const CoreError& error) {
    // The message is the error's user text, and the details are the same technical string that
    // enter_game logs.
    return {error.user_message(), core_error_to_string(error), error_category(error)};
}

}  // namespace launcher_ui
