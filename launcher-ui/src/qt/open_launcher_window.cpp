#include "qt/open_launcher_window.hpp"

#include "account/site_client.hpp"
#include "account/store.hpp"
#include "app/handoff.hpp"
#include "app/start_case.hpp"
#include "app/window_scale.hpp"
#include "crash_report.hpp"
#include "log.hpp"
#include "platform/process.hpp"
#include "qt/fonts.hpp"
#include "tasks/channel.hpp"
#include "update/self_update.hpp"

#include <zoka/build_values.hpp>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace launcher_ui {

using namespace launcher_core;

namespace {

constexpr LogTarget kLog{"launcher_ui"};
constexpr LogTarget kViewLog{"launcher_ui::view"};
constexpr LogTarget kAccountLog{"launcher_ui::view::account"};

std::optional<DisplayBounds> primary_display() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    const QRect geometry = screen->geometry();
    return DisplayBounds{static_cast<float>(geometry.x()), static_cast<float>(geometry.y()),
                         static_cast<float>(geometry.width()), static_cast<float>(geometry.height())};
}

// What the window keeps of the start until the view takes it over: the channel, the state read
// at start and the account store.
struct StartedView {
    StartupContext context;
    StartState start;
    StartCase start_case = StartCase::CheckForUpdates;
    UiReceiver events;
    UiSender sender;
    std::optional<AccountStore> account;
    std::string status;

    explicit StartedView(std::pair<UiSender, UiReceiver> channel)
        : events(std::move(channel.second)), sender(std::move(channel.first)) {}

    // One tick of the event pump; true when the application is to quit.
    bool pump_tick() {
        for (auto& event : events.drain()) {
            if (std::holds_alternative<ui_event::HandoffLockFailed>(event)) return true;
        }
        return false;
    }
};

std::shared_ptr<StartedView> build_view(StartupContext context) {
    auto view = std::make_shared<StartedView>(make_channel<UiEvent>());
    view->start = load_start_state(context);

    // The account card: the website client, then the account file (only when the client exists).
    if (auto client = SiteClient::create(kWebsiteBaseUrl)) {
        if (auto store = AccountStore::load(context.settings.install_root)) {
            view->account.emplace(std::move(*store));
        } else {
            kAccountLog.warn(fmt::format("account file unreadable: {}", store.error().debug()));
        }
    }

    const bool finishing = context.finish_self_update.has_value();
    view->status = finishing ? kStatusFinishingSelfUpdate : kStatusReadyToCheck;
    const bool client_installed =
        view->start.installed && std::ranges::count(view->start.installed->installed_components, "client") > 0;
    view->start_case = decide_start_case({
        .settings_broken = context.settings_error_text.has_value(),
        .finishing_self_update = finishing,
        .recovery_failed = view->start.recovery_error.has_value(),
        .embedded_root = context.embedded_root.has_value(),
        .mirrors = !context.settings.effective_mirrors().empty(),
        .client_installed = client_installed,
    });
    switch (view->start_case) {
        case StartCase::BrokenSettings:
            kViewLog.warn(fmt::format("launcher settings unreadable: {}", *context.settings_error_text));
            view->status = kStatusBrokenSettings;
            break;
        case StartCase::FinishingSelfUpdate: break;
        case StartCase::RecoveryFailed: view->status = view->start.recovery_error->user_message(); break;
        case StartCase::PlayWithoutCheck: view->status = kStatusPlayWithoutCheck; break;
        case StartCase::MissingUpdateAddress: view->status = kStatusMissingUpdateAddress; break;
        case StartCase::CheckForUpdates: break;
    }

    if (runs_crash_sweep(view->start_case) && context.runtime) {
        if (auto root = crash_sweep_root(context.settings.install_root, view->start.installed)) {
            asio::co_spawn(context.runtime->executor(), crash_sweep_task(std::move(*root)), asio::detached);
        } else {
            kViewLog.warn(fmt::format("crash report folder refused: {}", core_error_to_string(root.error())));
        }
    }
    view->context = std::move(context);
    return view;
}

void start_pump(LauncherWindow& window, const std::shared_ptr<StartedView>& view) {
    auto* timer = new QTimer(&window);
    timer->setInterval(static_cast<int>(kPumpInterval.count()));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, weak = std::weak_ptr<StartedView>(view)] {
        auto strong = weak.lock();
        if (!strong) {
            timer->stop();
            return;
        }
        if (strong->pump_tick()) {
            timer->stop();
            QCoreApplication::quit();
        }
    });
    timer->start();
}

void start_background_thread(const StartupContext& context, const std::shared_ptr<StartedView>& view) {
    switch (background_thread_for(context)) {
        case BackgroundThread::SelfUpdateHandoff: {
            UiSender sender = view->sender;
            const bool started = start_detached_thread(
                [sender, root = context.settings.install_root, pid = *context.finish_self_update] {
                    self_update_handoff_thread(sender, root, pid);
                });
            // Without the thread nobody would ever end the finishing stage.
            if (!started) sender.send(ui_event::HandoffLockFailed{});
            break;
        }
        case BackgroundThread::BackupCleanup:
            if (auto exe = launcher_core::platform::current_executable_path()) {
                (void)start_detached_thread([exe = *exe] { launcher_backup_cleanup_thread(exe); });
            }
            break;
        case BackgroundThread::None: break;
    }
}

}  // namespace

void quit_when_no_windows(QApplication& app) {
    const auto windows = QGuiApplication::topLevelWindows();
    if (std::ranges::none_of(windows, [](const QWindow* window) { return window->isVisible(); })) app.quit();
}

void quit_after_delay(std::uint64_t ms) {
    const auto delay = static_cast<int>(std::min(ms, kSmokeExitCapMs));
    QTimer::singleShot(delay, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
}

LauncherWindow* open_launcher_window(QApplication& app, StartupContext context, WindowOpenOptions hooks) {
    // 1. Fonts: a failure costs the brand's look, never the start.
    auto register_fonts = hooks.register_fonts ? hooks.register_fonts : register_embedded_fonts;
    if (auto error = register_fonts()) {
        kLog.error(fmt::format("failed to register embedded brand fonts ({}, {}): {}", kDisplayFontFamily,
                               kBodyFontFamily, error->toStdString()),
                   {log_field("display_font", kDisplayFontFamily), log_field("body_font", kBodyFontFamily)});
    }

    // 2. The quit rule is ours: the already-running box must not quit an application that has
    // no window yet, and the window decides when it is closed.
    app.setQuitOnLastWindowClosed(false);

    // 3.-4. Scale and bounds on the primary display.
    const auto display = primary_display();
    const float scale = window_scale(display);
    const DisplayBounds bounds = launcher_window_bounds(display);

    // 6. The window and its view.
    auto* window = new LauncherWindow(scale, hooks.started);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->move(static_cast<int>(std::lround(bounds.x)), static_cast<int>(std::lround(bounds.y)));
    window->on_closed = [&app] { QTimer::singleShot(0, &app, [&app] { quit_when_no_windows(app); }); };
    window->show();
    if (window->windowHandle() == nullptr) {
        std::fputs("failed to open launcher window: the platform gave no window\n", stderr);
        delete window;
        QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });
        return nullptr;
    }
    window->activateWindow();

    const auto ready_marker = context.ready_marker;
    const auto smoke_exit_ms = context.smoke_exit_ms;
    auto view = build_view(std::move(context));
    start_pump(*window, view);
    // The window owns the view; the pump and the background work hold weak handles or copies.
    window->set_root_view(view);

    // 7. After the window opened.
    if (ready_marker) (void)write_ready_marker(ready_marker->path, ready_marker->version);
    start_background_thread(view->context, view);
    if (smoke_exit_ms) quit_after_delay(*smoke_exit_ms);
    return window;
}

}  // namespace launcher_ui
