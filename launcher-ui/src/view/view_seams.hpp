// What the view reaches outside itself, each through one replaceable callable: the tasks it
// starts on the runtime, the game monitor thread, the redraw request and the window services.
// The application passes the real ones; tests pass ones that record what they were handed.
#pragma once

#include "account/google_signin.hpp"
#include "account/site_client.hpp"
#include "account/store.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "runtime/runtime.hpp"
#include "secret.hpp"
#include "tasks/ui_event.hpp"
#include "tasks/update_tasks.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

namespace launcher_ui {

// A task the view starts detached on the runtime, with exactly what it hands over.
namespace view_task {
struct UpdateCheck {
    UpdateCheckInput input;
};
struct UpdateGame {
    UpdateGameInput input;
};
struct Recovery {
    RecoveryInput input;
};
struct CrashSweep {
    std::filesystem::path root;  // the classic client's folder
};
struct SignIn {
    launcher_core::SiteClient client;
    launcher_core::AccountStore store;
    launcher_core::SecretString account;
    launcher_core::SecretString password;
    UiSender sender;
};
struct Register {
    launcher_core::SiteClient client;
    launcher_core::AccountStore store;
    launcher_core::SecretString account;
    launcher_core::SecretString password;
    bool agree = true;
    UiSender sender;
};
struct SignOut {
    launcher_core::SiteClient client;
    launcher_core::AccountStore store;
    UiSender sender;
};
struct Ticket {
    launcher_core::SiteClient client;
    launcher_core::AccountStore store;
    UiSender sender;
};
struct GoogleSignIn {
    std::string client_id;
    launcher_core::SiteClient client;
    launcher_core::AccountStore store;
    launcher_core::CancelFlag cancel;
    UiSender sender;
};
}  // namespace view_task

using ViewTask = std::variant<view_task::UpdateCheck, view_task::UpdateGame, view_task::Recovery, view_task::CrashSweep,
                              view_task::SignIn, view_task::Register, view_task::SignOut, view_task::Ticket,
                              view_task::GoogleSignIn>;

// Starts one task; the view keeps no handle and never waits for it or cancels it.
using TaskSpawner = std::function<void(ViewTask task)>;

// The real spawner: each task runs detached on `runtime` and ends by sending its events. A task
// that ends by an exception instead is logged, and its failed outcome is sent in its place with
// the exception's text: `Failed` for an update task, `Recovered` with that error for a recovery,
// the task's own `AccountResult` with `AccountError::Storage` for an account task (the store read
// from its file again); the crash report sweep, whose outcome is only logged, is only logged.
void spawn_view_task(launcher_core::runtime::Runtime& runtime, ViewTask task);

// What the monitor thread of one started game client owns.
struct GameSession {
    launcher_core::platform::ChildProcess child;
    UiSender sender;
    std::filesystem::path cwd;  // the client's working folder
    std::shared_ptr<launcher_core::runtime::Runtime> runtime;
    std::chrono::system_clock::time_point launched_at;  // taken right after the start
};

// Starts the monitor thread of a started client. An error means no thread runs; the client
// keeps running either way.
using GameMonitorStarter = std::function<std::error_code(GameSession session)>;

// The window services the view asks for. An empty callable does nothing.
struct WindowHooks {
    std::function<void()> show_launcher_window;           // restore and raise this launcher's window
    std::function<void()> focus_other_launcher_window;    // raise another process's launcher window
    std::function<void(const std::string& url)> open_url;  // in the system browser
    std::function<void()> quit;                            // ask the application to quit
    std::function<void()> close_window;                    // remove the launcher window
    std::function<void(const std::string& text)> copy_text;  // plain text to the clipboard
};

struct ViewSeams {
    TaskSpawner spawn_task;                  // empty: `spawn_view_task` on the view's runtime
    GameMonitorStarter start_game_monitor;  // empty: the client runs unwatched
    std::function<void()> notify;            // one redraw of the view
    WindowHooks window;
    launcher_core::platform::Shell shell;    // the file explorer; empty calls do nothing
    std::function<std::chrono::steady_clock::time_point()> clock;  // empty: the steady clock
};

}  // namespace launcher_ui
