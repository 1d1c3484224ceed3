#include "view/view_seams.hpp"

#include "tasks/account_requests.hpp"
#include "tasks/crash_sweep.hpp"
#include "tasks/google_signin.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <utility>

namespace launcher_ui {

using namespace launcher_core;

namespace {

struct Starter {
    runtime::Runtime& runtime;

    void start(asio::awaitable<void> task) const {
        asio::co_spawn(runtime.executor(), std::move(task), asio::detached);
    }

    void operator()(view_task::UpdateCheck& task) const { start(update_check_task(std::move(task.input))); }
    void operator()(view_task::UpdateGame& task) const { start(update_game_task(std::move(task.input))); }
    void operator()(view_task::Recovery& task) const { start(recovery_task(std::move(task.input))); }
    void operator()(view_task::CrashSweep& task) const { start(crash_sweep_task(std::move(task.root))); }
    void operator()(view_task::SignIn& task) const {
        start(signin_request(std::move(task.client), std::move(task.store), std::move(task.account),
                             std::move(task.password), std::move(task.sender)));
    }
    void operator()(view_task::Register& task) const {
        start(register_request(std::move(task.client), std::move(task.store), std::move(task.account),
                               std::move(task.password), task.agree, std::move(task.sender)));
    }
    void operator()(view_task::SignOut& task) const {
        start(signout_request(std::move(task.client), std::move(task.store), std::move(task.sender)));
    }
    void operator()(view_task::Ticket& task) const {
        start(ticket_request(std::move(task.client), std::move(task.store), std::move(task.sender)));
    }
    void operator()(view_task::GoogleSignIn& task) const {
        start(google_signin_task(std::move(task.client_id), std::move(task.client), std::move(task.store),
                                 std::move(task.cancel), std::move(task.sender)));
    }
};

}  // namespace

void spawn_view_task(runtime::Runtime& runtime, ViewTask task) { std::visit(Starter{runtime}, task); }

}  // namespace launcher_ui
