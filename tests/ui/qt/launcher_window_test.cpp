// The window-open step on the offscreen platform: the window's title, frame and size, and what
// the start does around it (fonts, account file, ready marker).
#include "qt/launcher_window.hpp"
#include "qt/open_launcher_window.hpp"

#include "app/window_search.hpp"
#include "log.hpp"
#include "records/installed_state.hpp"
#include "update/self_update.hpp"

#include "support/temp_dir.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace launcher_ui {
namespace {

namespace fs = std::filesystem;
using launcher_test::TempDir;
using launcher_test::write_file;

QApplication& app() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

// Runs the event loop until `done` holds or `ms` have passed.
template <class Pred>
bool wait_for(Pred done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    return true;
}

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
        wait_for([this] { return window_.isNull(); }, 5000);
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
        EXPECT_TRUE(wait_for([window] { return window->painted(); }, 5000));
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

TEST(LauncherWindow, UnreadableAccountFileIsAWarningNotAFailure) {
    TempDir dir;
    write_file(dir / "install" / "account.dat", "not sealed at all");
    launcher_core::ScopedLogCapture logs;
    OpenWindow window(open(context_for(dir / "install")));
    ASSERT_NE(window.get(), nullptr);
    const auto records = logs.records_of("launcher_ui::view::account");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, launcher_core::LogLevel::Warn);
    EXPECT_TRUE(records[0].message.starts_with("account file unreadable: Storage")) << records[0].message;
    EXPECT_EQ(launcher_test::read_file(dir / "install" / "account.dat"), "not sealed at all");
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
    QTimer::singleShot(5000, &app(), [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(quit);
    QObject::disconnect(connection);
}

}  // namespace
}  // namespace launcher_ui
