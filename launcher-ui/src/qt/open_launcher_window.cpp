#include "qt/open_launcher_window.hpp"

#include "account/site_client.hpp"
#include "app/handoff.hpp"
#include "app/window_scale.hpp"
#include "app/window_search.hpp"
#include "log.hpp"
#include "platform/native_window.hpp"
#include "platform/process.hpp"
#include "qt/fonts.hpp"
#include "qt/skin_images.hpp"
#include "qt/text_cache.hpp"
#include "qt/window_services.hpp"
#include "text_field/field_host.hpp"
#include "text_field/key_bindings.hpp"
#include "view/account_fields.hpp"
#include "tasks/account_requests.hpp"
#include "tasks/channel.hpp"
#include "update/self_update.hpp"
#include "view/event_pump.hpp"
#include "view/game_monitor.hpp"
#include "view/launcher_view.hpp"
#include "view/operations.hpp"
#include "view/start_up.hpp"

#include <zoka/build_values.hpp>

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QThreadPool>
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
constexpr LogTarget kSkinLog{"launcher_ui::skin"};

std::optional<DisplayBounds> primary_display() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    const QRect geometry = screen->geometry();
    return DisplayBounds{static_cast<float>(geometry.x()), static_cast<float>(geometry.y()),
                         static_cast<float>(geometry.width()), static_cast<float>(geometry.height())};
}

// The account card as the window opens. The site's configuration is fetched with a copy of the
// card's client, returned in `site_client`.
AccountCard build_account_card(const StartupContext& context, std::optional<SiteClient>& site_client) {
    AccountCard card = open_account_card(SiteClient::create(kWebsiteBaseUrl), context.settings.install_root,
                                         context.staff_signin);
    if (const auto* ready = std::get_if<client_slot::Ready>(&card.slot)) site_client = ready->client;
    return card;
}

// What the view asks of the window and the desktop. The window may be gone when a hook runs.
ViewSeams window_seams(LauncherWindow& window) {
    ViewSeams seams;
    QPointer<LauncherWindow> handle(&window);
    seams.notify = LauncherViewWidget::notifier(window.view_widget());
    add_qt_window_services(seams.window, &window);
    seams.window.show_launcher_window = [handle] {
        if (handle) handle->activateWindow();
        (void)focus_existing_launcher_window(true);
    };
    seams.window.focus_other_launcher_window = [] { (void)focus_existing_launcher_window(false); };
    seams.start_game_monitor = game_monitor_starter();
    seams.shell = launcher_core::platform::desktop_shell();
    return seams;
}

// The view as the window opens, then its start-up work: the recovery and the installed state
// are read on a worker, and the start case follows through the event pump.
std::shared_ptr<LauncherView> build_view(const StartupContext& context, LauncherWindow& window,
                                         const std::shared_ptr<TextFieldHost>& fields) {
    std::optional<SiteClient> site_client;

    LauncherViewInit init;
    init.settings = context.settings;
    init.settings_path = context.settings_path;
    init.embedded_root = context.embedded_root;
    init.runtime = context.runtime;
    init.instance_lock = context.instance_lock;
    init.settings_error_text = context.settings_error_text;
    init.relaunch_args = context.relaunch_args;
    init.self_update_version = context.self_update_version;
    init.finishing_self_update = context.finish_self_update.has_value();
    init.account = build_account_card(context, site_client);
    init.site_url = std::string(kWebsiteBaseUrl);
    init.seams = window_seams(window);
    auto view = std::make_shared<LauncherView>(std::move(init));
    // The card's three fields, and the focus moves and submits their enter and tab ask for.
    create_account_fields(*view, fields);
    if (site_client && view->runtime) spawn_site_config_fetch(*view->runtime, *site_client, view->sender());
    begin_start_up(*view);
    return view;
}

// The event pump: every 80 ms one tick on the GUI thread, through a weak handle, so that a
// dropped view ends it. A tick that asks to quit has already asked the application.
void start_pump(LauncherWindow& window, const std::shared_ptr<LauncherView>& view) {
    auto* timer = new QTimer(&window);
    timer->setInterval(static_cast<int>(kPumpInterval.count()));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, weak = std::weak_ptr<LauncherView>(view)] {
        auto strong = weak.lock();
        if (!strong || pump_tick(*strong).quit) timer->stop();
    });
    timer->start();
}

void start_background_thread(const StartupContext& context, const LauncherView& view) {
    switch (background_thread_for(context.finish_self_update.has_value(), context.settings_error_text.has_value())) {
        case BackgroundThread::SelfUpdateHandoff: {
            UiSender sender = view.sender();
            const bool started = start_detached_thread(
                [sender, root = view.settings.install_root, pid = *context.finish_self_update] {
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

void hold_back_threads_until_first_frame() {
    if (first_paint_wants_one_pool_thread()) QThreadPool::globalInstance()->setMaxThreadCount(1);
}

void release_held_back_threads(runtime::Runtime& runtime) {
    runtime.start_all_blocking_threads();
    QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
}

void prepare_first_frame(const std::shared_ptr<runtime::Runtime>& runtime) {
    if (!runtime) return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
    const QSize size = launcher_window_size(window_scale(primary_display())) * ratio;
    prepare_opaque_background(size, [pool = runtime->blocking_executor()](std::function<void()> job) {
        asio::post(pool, std::move(job));
    });
}

LauncherWindow* open_launcher_window(QApplication& app, StartupContext context, WindowOpenOptions hooks) {
    // Done already when the application was made (but not where a test opens the window).
    prepare_first_frame(context.runtime);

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
    if (hooks.warm_up_fonts && context.runtime) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
        asio::post(context.runtime->blocking_executor(), [scale, dpi] { warm_up_first_frame_fonts(scale, dpi); });
    }

    // 5. The fields' key bindings, added in one batch before any window takes keys.
    auto keymap = std::make_shared<Keymap>();
    keymap->add_bindings(text_field_key_bindings());

    // 6. The window and its view.
    auto* window = new LauncherWindow(scale, hooks.started);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->move(static_cast<int>(std::lround(bounds.x)), static_cast<int>(std::lround(bounds.y)));
    if (context.runtime) {
        const auto release = [runtime = context.runtime] { release_held_back_threads(*runtime); };
        window->on_first_frame = release;
        QTimer::singleShot(kThreadsHeldBackAtMost, window, release);
    }
    window->on_closed = [&app] { QTimer::singleShot(0, &app, [&app] { quit_when_no_windows(app); }); };
    // The platform window first; it is shown once the view is in it, so that its very first
    // paint is the launcher's content.
    window->winId();
    if (window->windowHandle() == nullptr) {
        std::fputs("failed to open launcher window: the platform gave no window\n", stderr);
        delete window;
        QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });
        return nullptr;
    }
    // 6.1 The program's icon, and minimising from the taskbar, which a window without a title
    // bar lacks on Windows (nothing to do elsewhere).
    for (const auto& warning : platform::set_window_icon(window->winId())) kSkinLog.warn(warning);
    platform::allow_minimize_from_taskbar(window->winId());

    auto fields = std::make_shared<TextFieldHost>();
    window->install_text_fields(fields, keymap);
    auto view = build_view(context, *window, fields);
    start_pump(*window, view);
    // The window owns the view; the pump holds a weak handle, the background work copies.
    window->set_root_view(view);
    window->show();
    window->activateWindow();

    // 7. After the window opened.
    if (context.ready_marker) (void)write_ready_marker(context.ready_marker->path, context.ready_marker->version);
    start_background_thread(context, *view);
    if (context.smoke_exit_ms) quit_after_delay(*context.smoke_exit_ms);
    return window;
}

}  // namespace launcher_ui
