#include "view/view_seams.hpp"

#include "log.hpp"
#include "tasks/account_requests.hpp"
#include "tasks/crash_sweep.hpp"
#include "tasks/google_signin.hpp"

#include <fmt/format.h>

#include <utility>

namespace launcher_ui {

using namespace launcher_core;

namespace {

constexpr LogTarget kTaskLog("launcher_ui::tasks");

// The failed outcome of an account task that ended by an exception. The store it took went
// with the task: the one handed back is read from the account file again, or a fresh one when
// the file cannot be used; none when not even that can be had (no random device id).
std::optional<AccountResult> failed_account_result(AccountOutcome::Value outcome,
                                                   const std::filesystem::path& install_root) {
    auto store = AccountStore::load(install_root);
    if (store) return AccountResult{AccountOutcome{std::move(outcome)}, std::move(*store)};
    auto opened = AccountStore::open(install_root);
    if (opened) return AccountResult{AccountOutcome{std::move(outcome)}, std::move(opened->store)};
    kTaskLog.error("no account store to hand back", {log_field("error", opened.error().debug())});
    return std::nullopt;
}

// The account outcome `Outcome` with the text of an abnormal end as its error.
template <class Outcome>
AccountOutcome::Value failed_account_outcome(const std::string& text) {
    return Outcome{std::unexpected(AccountError(AccountError::Storage{text}))};
}

struct Starter {
    runtime::Runtime& runtime;

    // Starts `task` detached. A task ends by sending its outcome; one that ends by an exception
    // instead is logged with it, and `fail` sends that task's failed outcome with the text, so
    // that the window never waits for an outcome that cannot come.
    void start(asio::awaitable<void> task, std::string_view name,
               std::function<void(const std::string& text)> fail) const {
        runtime::spawn_detached(runtime.executor(), std::move(task),
                                [name = std::string(name), fail = std::move(fail)](const std::string& what) {
                                    const std::string text = fmt::format("{} ended abnormally: {}", name, what);
                                    kTaskLog.error(text);
                                    if (fail) fail(text);
                                });
    }

    // The failed outcome of an update task: the `Failed` event.
    static std::function<void(const std::string&)> send_failed(UiSender sender) {
        return [sender = std::move(sender)](const std::string& text) { sender.send(abnormal_end_event(text)); };
    }

    // The failed outcome of an account task: its own outcome, failed, with a store handed back.
    template <class Outcome>
    static std::function<void(const std::string&)> send_account_failure(UiSender sender, const AccountStore& store) {
        return [sender = std::move(sender), root = store.path().parent_path()](const std::string& text) {
            if (auto result = failed_account_result(failed_account_outcome<Outcome>(text), root)) {
                sender.send(ui_event::AccountResult{std::move(*result)});
            }
        };
    }

    void operator()(view_task::UpdateCheck& task) const {
        auto fail = send_failed(task.input.context.sender);
        start(update_check_task(std::move(task.input)), "the update check", std::move(fail));
    }
    void operator()(view_task::UpdateGame& task) const {
        auto fail = send_failed(task.input.context.sender);
        start(update_game_task(std::move(task.input)), "the game update", std::move(fail));
    }
    void operator()(view_task::Recovery& task) const {
        auto fail = [sender = task.input.sender, then = task.input.then,
                     read = task.input.read_installed](const std::string& text) {
            ui_event::Recovered event;
            event.then = then;
            event.read_installed = read;
            event.error = abnormal_end_event(text);
            sender.send(std::move(event));
        };
        start(recovery_task(std::move(task.input)), "the recovery", std::move(fail));
    }
    void operator()(view_task::CrashSweep& task) const {
        // The sweep tells the window nothing: its outcome is only logged.
        start(crash_sweep_task(std::move(task.root)), "the crash report sweep", {});
    }
    void operator()(view_task::SignIn& task) const {
        auto fail = send_account_failure<AccountOutcome::SignedIn>(task.sender, task.store);
        start(signin_request(std::move(task.client), std::move(task.store), std::move(task.account),
                             std::move(task.password), std::move(task.sender)),
              "the sign-in", std::move(fail));
    }
    void operator()(view_task::Register& task) const {
        auto fail = send_account_failure<AccountOutcome::Registered>(task.sender, task.store);
        start(register_request(std::move(task.client), std::move(task.store), std::move(task.account),
                               std::move(task.password), task.agree, std::move(task.sender)),
              "the registration", std::move(fail));
    }
    void operator()(view_task::SignOut& task) const {
        auto fail = send_account_failure<AccountOutcome::SignedOut>(task.sender, task.store);
        start(signout_request(std::move(task.client), std::move(task.store), std::move(task.sender)), "the sign-out",
              std::move(fail));
    }
    void operator()(view_task::Ticket& task) const {
        auto fail = send_account_failure<AccountOutcome::Ticket>(task.sender, task.store);
        start(ticket_request(std::move(task.client), std::move(task.store), std::move(task.sender)),
              "the game ticket request", std::move(fail));
    }
    void operator()(view_task::GoogleSignIn& task) const {
        auto fail = send_account_failure<AccountOutcome::GoogleSignedIn>(task.sender, task.store);
        start(google_signin_task(std::move(task.client_id), std::move(task.client), std::move(task.store),
                                 std::move(task.cancel), std::move(task.sender)),
              "the Google sign-in", std::move(fail));
    }
};

}  // namespace

void spawn_view_task(runtime::Runtime& runtime, ViewTask task) { std::visit(Starter{runtime}, task); }

}  // namespace launcher_ui
