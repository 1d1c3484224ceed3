#include "view/event_pump.hpp"

#include "log.hpp"
#include "view/account_operations.hpp"
#include "view/after_recovery.hpp"
#include "view/format_bytes.hpp"
#include "view/operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace launcher_ui {

using namespace launcher_core;

namespace {

constexpr LogTarget kViewLog("launcher_ui::view");
constexpr LogTarget kAccountLog("launcher_ui::view::account");

// done / total in single precision; the fraction is left alone when there is no total. Not
// clamped: the render clamps what it draws.
void set_counted_fraction(LauncherView& view, const UpdateProgress& report) {
    if (report.total > 0) view.progress = static_cast<float>(report.done) / static_cast<float>(report.total);
}

// While the download runs, its figures with the speed bytes arrive at now.
std::string live_download_detail(const LauncherView& view) {
    const std::uint64_t speed = view.download->speed.bytes_per_sec(view.now());
    return download_detail(*view.download, &speed);
}

// A download that stopped (paused, failed): its bytes without a speed, and the bar at their
// fraction, so that the bar and the bytes beside it say the same.
void show_stopped_download(LauncherView& view) {
    if (!view.download) return;
    view.progress_detail = download_detail(*view.download, nullptr);
    view.progress = download_fraction(*view.download);
}

struct Applier {
    LauncherView& view;

    bool operator()(ui_event::Progress& event) const {
        const UpdateProgress& report = event.progress;
        // A resumed download's checks before it goes on: the bars and the bytes stay where the
        // stopped run left them, so that nothing the player watched moves back.
        const bool held = view.download && !view.download->live;
        if (!held || report.phase >= UpdatePhase::Downloading) view.progress_phase = report.phase;
        switch (report.phase) {
        case UpdatePhase::Checking: view.status = "Đang kiểm tra bản cập nhật..."; break;
        case UpdatePhase::VerifyingFiles:
            view.status = fmt::format("Đang kiểm tra tệp trò chơi ({}/{})...", report.done, report.total);
            if (!held) set_counted_fraction(view, report);
            break;
        case UpdatePhase::Downloading: {
            view.status = "Đang tải bản cập nhật...";
            DownloadFigures& figures = view.download ? *view.download : view.download.emplace();
            // The same download goes on: its bytes never go back. Another total is another
            // download (a newer release), whose bytes replace the old ones.
            figures.done = figures.total == report.total ? std::max(figures.done, report.done) : report.done;
            figures.total = report.total;
            figures.live = true;
            figures.speed.add(view.now(), report.bytes_per_sec);
            view.progress = download_fraction(figures);
            view.progress_detail = live_download_detail(view);
            break;
        }
        case UpdatePhase::VerifyingDownload:
            view.status = fmt::format("Đang kiểm tra dữ liệu vừa tải ({}/{})...", report.done, report.total);
            set_counted_fraction(view, report);
            downloaded();
            break;
        case UpdatePhase::Installing:
            view.status = fmt::format("Đang cài đặt bản cập nhật ({}/{})...", report.done, report.total);
            set_counted_fraction(view, report);
            downloaded();
            break;
        }
        return false;
    }

    // After the download the bytes stay in the detail, without a speed: none arrive any more.
    void downloaded() const {
        if (view.download) view.progress_detail = download_detail(*view.download, nullptr);
    }

    bool operator()(ui_event::SelfUpdateReady& event) const {
        view.instance_lock = std::move(event.lock);
        if (!view.instance_lock) return false;  // nothing to recover under
        start_recovery(view, ui_event::AfterRecovery::SelfUpdateReady);
        return false;
    }

    bool operator()(ui_event::HandoffLockFailed&) const {
        if (view.seams.window.focus_other_launcher_window) view.seams.window.focus_other_launcher_window();
        return true;
    }

    bool operator()(ui_event::LauncherUpdating& event) const {
        view.status = fmt::format("Đang cập nhật trình khởi chạy lên bản {}...", event.display_version);
        view.progress = 0.0f;
        view.progress_detail.clear();
        view.download.reset();
        view.stage = launcher_stage::UpdatingLauncher{std::move(event.display_version), event.version};
        return false;
    }

    bool operator()(ui_event::NewLauncherStarted&) const {
        // Released so that the new launcher can take the install root.
        view.instance_lock.reset();
        return true;
    }

    bool operator()(ui_event::ContinueWithCurrentLauncher& event) const {
        view.failed_self_update_version = event.version;
        view.launcher_notice = std::move(event.message);
        view.stage = launcher_stage::CheckingUpdates{};
        view.status = "Tiếp tục kiểm tra bản cập nhật trò chơi bằng trình khởi chạy hiện tại...";
        return false;
    }

    bool operator()(ui_event::UpdateCheckResult& event) const {
        view.installed = event.installed ? std::optional<ActiveState>(std::move(*event.installed)) : std::nullopt;
        const bool has_client = has_client_component(view);
        const bool has_work = event.plan && event.plan->has_work();
        // What is left to download: a download goes on from the partial files of a stopped one,
        // so the size the check shows is what the download's figures will count up to from there.
        const std::uint64_t planned = event.plan ? event.plan->download_bytes : 0;
        const std::uint64_t download = planned - std::min(event.resumed_bytes, planned);
        view.download.reset();
        if (!has_client) {
            view.stage = launcher_stage::NotInstalled{download};
            view.progress = 0.0f;
            view.status = "Chưa cài trò chơi. Bấm Bắt đầu để tải và cài đặt.";
            view.progress_detail = fmt::format("Cần tải: {}", format_bytes(download));
        } else if (has_work) {
            const std::string display = event.release ? event.release->manifest.display_version : std::string();
            view.stage = launcher_stage::UpdateAvailable{display, download};
            view.progress = 0.0f;
            view.status = fmt::format("Có bản cập nhật mới ({}). Bấm Bắt đầu để cập nhật.", display);
            view.progress_detail = fmt::format("Cần tải: {}", format_bytes(download));
        } else {
            view.stage = launcher_stage::ReadyToPlay{};
            view.progress = 1.0f;
            view.status = "Trò chơi đã là bản mới nhất. Bấm Bắt đầu để vào game.";
            view.progress_detail.clear();
        }
        view.release = event.release ? std::optional<VerifiedRelease>(std::move(*event.release)) : std::nullopt;
        view.plan = event.plan ? std::optional<UpdatePlan>(std::move(*event.plan)) : std::nullopt;
        return false;
    }

    bool operator()(ui_event::UpdateApplied& event) const {
        view.installed = event.installed ? std::optional<ActiveState>(std::move(*event.installed)) : std::nullopt;
        view.plan.reset();
        view.game_notice.reset();
        view.stage = launcher_stage::ReadyToPlay{};
        view.progress = 1.0f;
        view.status = event.repair ? std::string("Khôi phục hoàn tất. Trò chơi đã sẵn sàng.")
                                   : fmt::format("Cập nhật hoàn tất ({}). Sẵn sàng vào game!",
                                                 view.installed ? view.installed->display_version : std::string());
        view.progress_detail.clear();
        view.download.reset();
        const bool play = std::exchange(view.launch_after_update, false);
        if (play && !event.repair) start_play(view);
        return false;
    }

    bool operator()(ui_event::Paused&) const {
        view.stage = launcher_stage::Paused{};
        view.status = "Đã tạm dừng tải. Bấm Bắt đầu để tải tiếp.";
        show_stopped_download(view);
        return false;
    }

    bool operator()(ui_event::GameExited& event) const {
        show_launcher_window(view);
        const char* notice = nullptr;
        switch (event.reason) {
        case 3: notice = "Trò chơi có bản cập nhật mới. Hãy cập nhật trước khi vào lại."; break;
        case 4: notice = "Phiên khởi chạy đã hết hạn hoặc máy chủ chưa phản hồi. Hãy bấm Chơi để thử lại."; break;
        case 5: notice = "Phiên chọn nhân vật đã hết thời gian chờ. Hãy bấm Chơi để vào lại."; break;
        case 7: notice = "Kết nối tới máy chủ đã kết thúc. Hãy bấm Chơi để vào lại."; break;
        default: break;
        }
        if (notice != nullptr) {
            view.game_notice = notice;
            view.status = notice;
        } else {
            view.game_notice.reset();
            view.status = "Sẵn sàng vào game.";
        }
        if (event.reason == 3 && !is_busy(view.stage) && checks_possible(view)) start_update_check(view);
        return false;
    }

    bool operator()(ui_event::CrashReportStatus& event) const {
        view.game_notice.reset();
        view.status = event.sent ? "Trò chơi vừa đóng đột ngột. Đã gửi báo cáo lỗi."
                                 : "Trò chơi vừa đóng đột ngột. Sẽ gửi báo cáo lỗi khi có mạng.";
        return false;
    }

    bool operator()(ui_event::Failed& event) const {
        kViewLog.warn(event.message);
        view.launch_after_update = false;
        view.status = event.message;
        view.stage = launcher_stage::Failed{std::move(event.message), std::move(event.details), event.category};
        show_stopped_download(view);
        return false;
    }

    bool operator()(ui_event::AccountResult& event) const {
        AccountOutcome outcome = std::move(event.result.outcome);
        view.account.google_wait.reset();
        return_store(view.account, std::move(event.result.store));
        if (auto* ticket = std::get_if<AccountOutcome::Ticket>(&outcome.value)) {
            apply_ticket(*ticket);
        } else {
            apply_account_outcome(view.account, outcome);
            account_changed(outcome);
        }
        if (std::holds_alternative<AccountOutcome::GoogleSignedIn>(outcome.value)) show_launcher_window(view);
        return false;
    }

    // A sign-in, registration or sign-out that went through ends what the status said before
    // it (Play asking to sign in, a saved-settings message): the status becomes what the stage
    // stands for again. The card's notice tells what the account did; a failure leaves the
    // status alone.
    void account_changed(const AccountOutcome& outcome) const {
        const bool done = std::visit([](const auto& value) { return value.result.has_value(); }, outcome.value);
        if (!done) return;
        if (auto text = stage_status_text(view.stage)) view.status = std::move(*text);
    }

    // The game start that Play began: enter the game with the ticket, or say why not.
    void apply_ticket(AccountOutcome::Ticket& ticket) const {
        if (!ticket.result) {
            kAccountLog.warn(fmt::format("ticket: {}", ticket.result.error().debug()));
            const std::string text = ticket.result.error().user_message();
            set_account_notice(view.account, text, true);
            view.status = text;
            return;
        }
        if (auto plan = prepare_launch(view)) enter_game(view, *plan, *ticket.result);
    }

    bool operator()(ui_event::SiteConfigLoaded& event) const {
        view.account.site_config =
            site_config_status::Loaded{SiteConfig{std::move(event.google_client_id), event.password_signin}};
        return false;
    }
    bool operator()(ui_event::SiteConfigFailed&) const {
        view.account.site_config = site_config_status::Failed{};
        return false;
    }

    bool operator()(ui_event::OpenUrl& event) const {
        if (view.seams.window.open_url) view.seams.window.open_url(event.url);
        return false;
    }

    bool operator()(ui_event::Recovered& event) const {
        apply_recovered(view, event);
        return false;
    }
};

}  // namespace

void show_launcher_window(const LauncherView& view) {
    if (view.seams.window.show_launcher_window) view.seams.window.show_launcher_window();
}

bool apply_event(LauncherView& view, UiEvent event) { return std::visit(Applier{view}, event); }

bool refresh_download_speed(LauncherView& view) {
    if (!view.download || !view.download->live || !std::holds_alternative<launcher_stage::Updating>(view.stage) ||
        view.progress_phase != UpdatePhase::Downloading) {
        return false;
    }
    std::string detail = live_download_detail(view);
    if (detail == view.progress_detail) return false;
    view.progress_detail = std::move(detail);
    return true;
}

PumpTick pump_tick(LauncherView& view) {
    PumpTick tick;
    while (auto event = view.event_rx.try_receive()) {
        tick.changed = true;
        if (apply_event(view, std::move(*event))) {
            tick.quit = true;
            break;
        }
    }
    // The speed changes with time alone: with no report for a while it falls towards 0.
    const bool speed_changed = !tick.quit && refresh_download_speed(view);
    if ((tick.changed || speed_changed) && !tick.quit && view.seams.notify) view.seams.notify();
    if (tick.quit && view.seams.window.quit) view.seams.window.quit();
    return tick;
}

}  // namespace launcher_ui
