#include "qt/launcher_main.hpp"

#include "app/launch_options.hpp"
#include "app/log_setup.hpp"
#include "app/self_test.hpp"
#include "app/startup_context.hpp"
#include "app/window_search.hpp"
#include "error.hpp"
#include "lock.hpp"
#include "log.hpp"
#include "platform/environment.hpp"
#include "platform/native_window.hpp"
#include "platform/process.hpp"
#include "platform/window_system.hpp"
#include "qt/open_launcher_window.hpp"
#include "tasks/update_tasks.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace launcher_ui {

using namespace launcher_core;

namespace {

void write_line(std::FILE* stream, const std::string& text) {
    std::fputs((text + "\n").c_str(), stream);
    std::fflush(stream);
}

// The GUI application, made only when something is to be shown: the non-interactive modes and
// a second launcher whose window search succeeds never load the windowing system.
class LazyApplication {
public:
    LazyApplication(char* program, GuiPlatform platform) : argv_{program, nullptr}, platform_(platform) {}

    QApplication& get() {
        if (!app_) {
            // A smoke run without a display draws off screen.
            if (platform_ == GuiPlatform::Offscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
            // Qt sees the program's name only: the launcher's own options are no Qt options.
            app_ = std::make_unique<QApplication>(argc_, argv_);
        }
        return *app_;
    }

    // An information box with the launcher's title; waits until it is dismissed. The system's
    // own box where there is one (no Qt application is made for it); otherwise Qt's, skipped
    // off screen, where nobody could see or dismiss it.
    void information_box(const std::string& text) {
        if (!app_) {
            if (platform_ == GuiPlatform::Offscreen) return;
            const auto named = launcher_core::platform::environment_variable("QT_QPA_PLATFORM");
            if (named && named->starts_with("offscreen")) return;
            if (platform::show_information_box(kLauncherWindowTitle, text)) return;
        }
        get();
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
        QMessageBox::information(nullptr,
                                 QString::fromUtf8(kLauncherWindowTitle.data(),
                                                   static_cast<qsizetype>(kLauncherWindowTitle.size())),
                                 QString::fromStdString(text));
    }

private:
    int argc_ = 1;
    char* argv_[2];
    GuiPlatform platform_;
    std::unique_ptr<QApplication> app_;
};

// Another launcher owns the install root: bring its window to the front, or say so.
int already_running(LazyApplication& gui, bool smoke) {
    if (focus_existing_launcher_window(false)) return 0;
    write_line(stderr, kAlreadyRunningText);
    if (!smoke) gui.information_box(kAlreadyRunningText);
    return 0;
}

}  // namespace

int launcher_main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    LaunchOptions options = parse_launch_options(args);

    if (options.print_launcher_version) {
        write_line(stdout, std::to_string(kLauncherVersion));
        return 0;
    }
    install_log_subscriber();

    std::error_code cwd_error;
    const auto start_folder = std::filesystem::current_path(cwd_error);
    anchor_config_path(options, cwd_error ? std::filesystem::path{} : start_folder);
    const auto executable = launcher_core::platform::current_executable_path();
    const auto settings_path =
        resolve_settings_path(options, executable ? std::optional(*executable) : std::nullopt);

    if (options.self_test) return run_self_test(options, settings_path);

    // Before the settings and the lock: a launcher nobody can see must not hold the install root.
    const auto named_platform = launcher_core::platform::environment_variable("QT_QPA_PLATFORM");
    const GuiPlatform platform = choose_gui_platform(launcher_ui::platform::display_available(),
                                                     named_platform && !named_platform->empty(),
                                                     options.smoke_exit_ms.has_value());
    if (platform == GuiPlatform::NoDisplay) {
        write_line(stderr, std::string(kNoDisplayText));
        return 1;
    }
    LazyApplication gui(argc > 0 ? argv[0] : const_cast<char*>("zoka-launcher"), platform);
    auto loaded = load_launcher_settings(settings_path);
    // After a failed load the settings are not this install's: no lock, no handoff.
    const auto finish_self_update = loaded.error_text ? std::nullopt : options.finish_self_update;
    std::shared_ptr<InstanceLock> instance_lock;
    if (!loaded.error_text && !finish_self_update) {
        auto taken = InstanceLock::try_acquire(loaded.settings.install_root);
        if (!taken) {
            if (taken.error().is<CoreError::AlreadyRunning>()) {
                return already_running(gui, options.smoke_exit_ms.has_value());
            }
            const auto text = fmt::format("failed to acquire single-instance lock: {}", core_error_to_string(taken.error()));
            write_line(stderr, text);
            // Seen only in a box: a windowed program's standard error reaches nobody.
            if (!options.smoke_exit_ms) gui.information_box(text);
            return 1;
        }
        instance_lock = std::make_shared<InstanceLock>(std::move(*taken));
        remove_stale_state_temp_files(*instance_lock);
    }

    StartupContext context;
    context.settings = std::move(loaded.settings);
    context.self_update_version = options.self_update_version;
    context.smoke_exit_ms = options.smoke_exit_ms;
    context.relaunch_args = relaunch_args(options);
    context.settings_path = settings_path;
    context.settings_error_text = std::move(loaded.error_text);
    context.embedded_root = embedded_root_metadata();
    context.ready_marker = ready_marker_request(options);
    context.finish_self_update = finish_self_update;
    context.instance_lock = std::move(instance_lock);
    context.staff_signin = options.staff_signin;

    auto runtime = build_runtime(kBlockingThreadsBeforeFirstFrame);
    if (!runtime) {
        write_line(stderr, fmt::format("failed to start async runtime: {}", runtime.error()));
        return 1;
    }
    // Kept here too, so that closing the window never waits for the runtime's threads.
    context.runtime = *runtime;

    QApplication& app = gui.get();
    hold_back_threads_until_first_frame();
    // Its background is decoded on the blocking pool while the window is being built.
    prepare_first_frame(context.runtime);
    QTimer::singleShot(0, &app, [&app, &context, started] {
        open_launcher_window(app, std::move(context), WindowOpenOptions{.register_fonts = {}, .started = started, .warm_up_fonts = platform::font_setup_is_slow()});
    });
    app.exec();

    // Workers may be stuck in blocking work (a transfer, a hash); they are abandoned, not joined:
    // a new launcher waiting for this process to end must not wait for them. An apply that was
    // cut short is finished or rolled back from its journal at the next start.
    for (auto* stream : {stdout, stderr}) std::fflush(stream);
    log_sinks()->flush();
    std::_Exit(0);
}

}  // namespace launcher_ui
