// The window-open step on the offscreen platform: the window's title, frame and size, what
// the window shows first for each way of starting, and what the start does around it (fonts,
// account file, ready marker, the event pump).
#include "qt/launcher_window.hpp"
#include "qt/open_launcher_window.hpp"

#include "app/window_search.hpp"
#include "json/record.hpp"
#include "log.hpp"
#include "platform/test_hooks.hpp"
#include "records/installed_state.hpp"
#include "tasks/update_tasks.hpp"
#include "update/layout.hpp"
#include "update/self_update.hpp"
#include "view/launcher_view.hpp"

#include "support/temp_dir.hpp"
#include "process_events_until.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace launcher_ui {
namespace {

namespace fs = std::filesystem;
using launcher_test::TempDir;
using launcher_test::write_file;

QApplication& app() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

StartupContext context_for(const fs::path& install_root) {
    StartupContext context;
    context.settings = launcher_core::LauncherSettings::defaults();
    context.settings.install_root = install_root;
    context.settings_path = install_root / "launcher.toml";
    return context;
}

// An opened window, closed (and deleted) at the end of the test whatever happened.
class OpenWindow {
public:
    explicit OpenWindow(LauncherWindow* window) : window_(window) {}
    ~OpenWindow() {
        if (window_) window_->close();
        process_events_until([this] { return window_.isNull(); });
    }
    OpenWindow(const OpenWindow&) = delete;
    OpenWindow& operator=(const OpenWindow&) = delete;
    LauncherWindow* get() const { return window_.data(); }
    LauncherWindow* operator->() const { return window_.data(); }

private:
    QPointer<LauncherWindow> window_;
};

// Opens the window and lets the event loop run until it has painted.
LauncherWindow* open(StartupContext context, WindowOpenOptions hooks = {}) {
    if (!hooks.register_fonts) hooks.register_fonts = [] { return std::optional<QString>(); };
    LauncherWindow* window = open_launcher_window(app(), std::move(context), std::move(hooks));
    if (window != nullptr) {
        EXPECT_TRUE(process_events_until([window] { return window->painted(); }));
    }
    return window;
}

TEST(LauncherWindow, IsOneFramelessWindowWithTheTitleScaledAndCentredOnThePrimaryScreen) {
    TempDir dir;
    OpenWindow window(open(context_for(dir / "install")));
    ASSERT_NE(window.get(), nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window->windowTitle().toStdString(), kLauncherWindowTitle);
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "fixed size";

    // The expected sizes are worked out by hand for the screens the test runs on.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Runs with screens of their own name the size they asked for.
    if (const QString wanted = qEnvironmentVariable("ZOKA_TEST_SCREEN"); !wanted.isEmpty()) {
        EXPECT_EQ(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()), wanted);
    }
    struct Expected {
        QSize screen, window;
    };
    const std::vector<Expected> table{
        {{800, 800}, {768, 576}}, {{1280, 720}, {885, 664}}, {{320, 240}, {512, 384}}, {{1920, 1080}, {1024, 768}}};
    const auto known = std::ranges::find(table, screen.size(), &Expected::screen);
    ASSERT_NE(known, table.end()) << "no expectation for a " << screen.width() << "x" << screen.height() << " screen";
    EXPECT_NEAR(window->width(), known->window.width(), 1);
    EXPECT_NEAR(window->height(), known->window.height(), 1);
    EXPECT_NEAR(window->geometry().center().x(), screen.center().x(), 1);
    EXPECT_NEAR(window->geometry().center().y(), screen.center().y(), 1);
}

// What a start leaves for the view to find: the lock, the compiled-in trust root, an update
// address (nothing listens there) and the runtime.
void ordinary_start(StartupContext& context) {
    context.instance_lock = std::make_shared<launcher_core::InstanceLock>(
        launcher_core::InstanceLock::try_acquire(context.settings.install_root).value());
    context.embedded_root = embedded_root_metadata();
    ASSERT_TRUE(context.embedded_root);
    context.settings.mirror_urls = {"https://127.0.0.1:9/mirror"};
}

void install_client(const fs::path& install_root) {
    launcher_core::ActiveState state;
    state.channel = "stable";
    state.release_version = 1;
    state.display_version = "1.0";
    state.installed_components = {"client"};
    state.manifest.components["client"].mount_dir = "client";
    write_file(launcher_core::active_state_path(install_root), launcher_core::json::to_pretty_json(state));
}

bool logged(const launcher_core::ScopedLogCapture& logs, std::string_view target, std::string_view message) {
    return std::ranges::any_of(logs.records_of(target), [&](const auto& r) { return r.message == message; });
}

// What the window shows and starts first for each way the launcher can start. A pending crash
// bundle of the classic client shows whether the crash sweep ran (it logs what it deferred).
TEST(LauncherWindow, OpensInTheStartCaseOfItsStart) {
    struct Case {
        std::string name;
        std::function<void(StartupContext&)> prepare;
        std::string_view stage;
        std::string status;
        bool crash_sweep;
    };
    const std::string checking = "Đang kiểm tra bản cập nhật...";
    const std::vector<Case> cases{
        {"checks possible", [](StartupContext& c) { ordinary_start(c); }, "CheckingUpdates", checking, true},
        {"recovery failed",
         [](StartupContext& c) {
             ordinary_start(c);
             write_file(c.settings.install_root / "state" / "transaction.json", "{");
         },
         "Failed", "", true},
        {"no mirror, game installed",
         [](StartupContext& c) {
             ordinary_start(c);
             c.settings.mirror_urls.clear();
             install_client(c.settings.install_root);
         },
         "ReadyToPlay", "Sẵn sàng vào game (không kiểm tra được bản cập nhật).", true},
        // Without a root the installed game is not even read.
        {"no root",
         [](StartupContext& c) {
             ordinary_start(c);
             c.embedded_root.reset();
             install_client(c.settings.install_root);
         },
         "ReadyToCheck", "Trình khởi chạy thiếu địa chỉ cập nhật. Hãy cài lại trình khởi chạy.", true},
        {"finishing a self-update",
         [](StartupContext& c) {
             ordinary_start(c);
             c.instance_lock.reset();  // the handoff thread takes it
             c.finish_self_update = 0;
         },
         "FinishingSelfUpdate", "Đang hoàn tất cập nhật trình khởi chạy, vui lòng chờ...", false},
        {"broken settings",
         [](StartupContext& c) {
             ordinary_start(c);
             c.instance_lock.reset();
             c.settings_error_text = "TOML deserialize error: broken";
         },
         "ReadyToCheck", "Cài đặt của trình khởi chạy bị hỏng. Hãy đặt lại mặc định.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        launcher_core::ScopedLogCapture logs;
        auto context = context_for(dir / "install");
        write_file(dir / "install" / "client" / "CrashReports" / "crash-1" / "meta.json", "{}");
        c.prepare(context);
        if (HasFatalFailure()) return;
        context.runtime = build_runtime().value();
        WindowOpenOptions hooks;
        hooks.register_fonts = [] { return std::optional<QString>(); };
        OpenWindow window(open_launcher_window(app(), std::move(context), hooks));
        ASSERT_NE(window.get(), nullptr);
        // Read as soon as the start-up recovery has reported back through the pump, before the
        // update check's own outcome can arrive.
        const LauncherView& view = *window->view();
        EXPECT_TRUE(process_events_until([&] { return !view.recovering; }));
        EXPECT_EQ(stage_name(view.stage), c.stage);
        if (c.stage == "Failed") {
            EXPECT_TRUE(view.recovery_failed);
            EXPECT_EQ(view.status, std::get<launcher_stage::Failed>(view.stage).message);
        } else {
            EXPECT_EQ(view.status, c.status);
        }
        const std::string_view sweep = "crash report startup sweep:";
        if (c.crash_sweep) {
            EXPECT_TRUE(process_events_until([&] { return logged(logs, "launcher_ui::view", sweep); }));
        } else {
            process_events_until([] { return false; }, std::chrono::milliseconds(300));
            EXPECT_FALSE(logged(logs, "launcher_ui::view", sweep));
        }
        EXPECT_EQ(logged(logs, "launcher_ui::view", "launcher settings unreadable: TOML deserialize error: broken"),
                  c.name == "broken settings");
    }
}

// The handoff thread takes the free lock and the event pump hands it to the view, which then
// checks for updates; the check's failure (nothing listens at the address) reaches the window
// through the pump, which asks for a repaint.
TEST(LauncherWindow, BackgroundWorkReachesTheViewThroughTheEventPump) {
    TempDir dir;
    auto context = context_for(dir / "install");
    context.embedded_root = embedded_root_metadata();
    context.settings.mirror_urls = {"https://127.0.0.1:9/mirror"};
    context.finish_self_update = 0;
    context.runtime = build_runtime().value();
    OpenWindow window(open(std::move(context)));
    ASSERT_NE(window.get(), nullptr);
    const LauncherView& view = *window->view();
    ASSERT_TRUE(process_events_until([&] { return view.instance_lock != nullptr; }));
    EXPECT_FALSE(launcher_core::InstanceLock::try_acquire(dir / "install")) << "the view holds the lock";
    const auto paints = window->paint_count();
    ASSERT_TRUE(process_events_until([&] { return std::holds_alternative<launcher_stage::Failed>(view.stage); }))
        << view.status;
    EXPECT_EQ(view.status, std::get<launcher_stage::Failed>(view.stage).message);
    EXPECT_TRUE(process_events_until([&] { return window->paint_count() > paints; }));
}

TEST(LauncherWindow, FontFailureIsLoggedAndTheWindowStillOpens) {
    TempDir dir;
    launcher_core::ScopedLogCapture logs;
    WindowOpenOptions hooks;
    hooks.register_fonts = [] { return std::optional<QString>(QStringLiteral("font data rejected")); };
    OpenWindow window(open(context_for(dir / "install"), hooks));
    ASSERT_NE(window.get(), nullptr);
    const auto records = logs.records_of("launcher_ui");
    const auto failure = std::ranges::find_if(records, [](const auto& r) { return r.level == launcher_core::LogLevel::Error; });
    ASSERT_NE(failure, records.end());
    EXPECT_EQ(failure->message, "failed to register embedded brand fonts (Charm, Be Vietnam Pro): font data rejected");
    EXPECT_EQ(failure->field("display_font"), "Charm");
    EXPECT_EQ(failure->field("body_font"), "Be Vietnam Pro");
}

TEST(LauncherWindow, UnreadableAccountFileIsSetAsideAndTheCardOffersSignIn) {
    TempDir dir;
    launcher_core::platform::ScopedSealKeyLocation key(dir / "seal.key");
    write_file(dir / "install" / "account.dat", "not sealed at all");
    launcher_core::ScopedLogCapture logs;
    OpenWindow window(open(context_for(dir / "install")));
    ASSERT_NE(window.get(), nullptr);
    const auto records = logs.records_of("launcher_ui::view::account");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, launcher_core::LogLevel::Warn);
    EXPECT_TRUE(records[0].message.starts_with("account file unreadable: Storage")) << records[0].message;
    EXPECT_EQ(records[0].field("set_aside"), "true");
    EXPECT_EQ(launcher_test::read_file(dir / "install" / "account.dat.broken"), "not sealed at all");
    EXPECT_FALSE(std::filesystem::exists(dir / "install" / "account.dat"));
    // Signed out with the sign-in form; the notice says why.
    const AccountCard& card = window->view()->account;
    EXPECT_TRUE(std::holds_alternative<client_slot::Ready>(card.slot));
    EXPECT_FALSE(card.signed_in());
    EXPECT_EQ(card.notice, "Không đọc được thông tin đăng nhập đã lưu trên máy này. Hãy đăng nhập lại.");
}

TEST(LauncherWindow, ReadyMarkerIsWrittenEvenWithBrokenSettings) {
    TempDir dir;
    launcher_core::ScopedLogCapture logs;
    auto context = context_for(dir / "install");
    context.settings_error_text = "TOML deserialize error: broken";
    context.ready_marker = ReadyMarkerRequest{dir / "marker.json", 7};
    OpenWindow window(open(std::move(context)));
    ASSERT_NE(window.get(), nullptr);
    const auto marker = launcher_core::read_ready_marker(dir / "marker.json");
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->version, 7U);
    const auto view_logs = logs.records_of("launcher_ui::view");
    ASSERT_FALSE(view_logs.empty());
    EXPECT_EQ(view_logs[0].message, "launcher settings unreadable: TOML deserialize error: broken");
}

TEST(LauncherWindow, ClosingTheLastWindowQuitsTheApplication) {
    TempDir dir;
    OpenWindow window(open(context_for(dir / "install")));
    ASSERT_NE(window.get(), nullptr);
    bool quit = false;
    auto connection = QObject::connect(&app(), &QCoreApplication::aboutToQuit, [&quit] { quit = true; });
    QTimer::singleShot(0, window.get(), [w = window.get()] { w->close(); });
    // Runs the loop until the quit rule ends it (or the guard does).
    QTimer::singleShot(launcher_test::kEventLimit, &app(), [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(quit);
    QObject::disconnect(connection);
}

}  // namespace
}  // namespace launcher_ui
