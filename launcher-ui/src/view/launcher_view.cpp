/*
 * Builds the view and routes its clock, task spawning and redraws through the seams. When a seam
 * is empty it falls back to the steady clock and the shared runtime, or to doing nothing. The
 * public constructor makes a fresh channel and delegates to the private one, which keeps both
 * ends.
 */
#include "view/launcher_view.hpp"

#include <atomic>
#include <utility>

namespace launcher_ui {

using namespace launcher_core;

// Delegating lets the channel pair be made once and split into event_tx and event_rx by the member
// initialisers.
LauncherView::LauncherView(LauncherViewInit init) : LauncherView(std::move(init), make_channel<UiEvent>()) {}

// Members initialise in declaration order, not the order written. Each init field is moved once,
// and only the plain bool finishing_self_update is read twice.
LauncherView::LauncherView(LauncherViewInit init, std::pair<UiSender, UiReceiver> channel)
    : account(std::move(init.account)),
      relaunch_args(std::move(init.relaunch_args)),
      settings_error_text(std::move(init.settings_error_text)),
      instance_lock(std::move(init.instance_lock)),
      runtime(std::move(init.runtime)),
      event_tx(std::move(channel.first)),
      event_rx(std::move(channel.second)),
      pause_flag(std::make_shared<std::atomic<bool>>(false)),
      status(init.finishing_self_update ? "Đang hoàn tất cập nhật trình khởi chạy, vui lòng chờ..."
                                        : "Sẵn sàng kiểm tra bản cập nhật."),
      stage(init.finishing_self_update ? LauncherStage(launcher_stage::FinishingSelfUpdate{})
                                       : LauncherStage(launcher_stage::ReadyToCheck{})),
      installed(std::move(init.installed)),
      embedded_root(std::move(init.embedded_root)),
      settings_path(std::move(init.settings_path)),
      settings(std::move(init.settings)),
      self_update_version(init.self_update_version),
      site_url(std::move(init.site_url)),
      seams(std::move(init.seams)) {}

std::chrono::steady_clock::time_point LauncherView::now() const {
    return seams.clock ? seams.clock() : std::chrono::steady_clock::now();
}

void LauncherView::spawn(ViewTask task) {
    if (seams.spawn_task) {
        seams.spawn_task(std::move(task));
    } else if (runtime) {
        spawn_view_task(*runtime, std::move(task));
    }
}

void notify(LauncherView& view) {
    // Without a notify seam, asking for a redraw does nothing.
    if (view.seams.notify) view.seams.notify();
}

}  // namespace launcher_ui
