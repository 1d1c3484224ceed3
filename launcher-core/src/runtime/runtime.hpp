// The asynchronous runtime: a scheduler of a few worker threads that runs coroutine tasks and
// timers, and a separate pool of threads for blocking work (HTTP transfers, file reads, sleeps
// of the rate cap), so a task that waits on the network never holds a scheduler worker.
//
// Tasks are `asio::awaitable<T>` coroutines. `Runtime::spawn` starts one and returns a
// `JoinHandle`, which a coroutine awaits with `co_await handle.join()` and any other thread
// blocks on with `handle.get()` (never call `get` on a scheduler worker: it would pin it).
// Inside a task, `run_blocking` moves one blocking call to the pool and resumes the task with
// its result, and `sleep_for` waits on a timer.
#pragma once

// A standard header first: Asio chooses aligned_alloc or operator new for its coroutine frames
// by what the standard library has defined when Asio is first seen, and every file must agree.
#include <cstddef>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace launcher_core::runtime {

namespace detail {

// Resumes suspended coroutines later, each on its own executor. Move-only handlers are kept.
using Resumer = std::move_only_function<void()>;

template <class Handler>
Resumer make_resumer(Handler&& handler) {
    return [h = std::forward<Handler>(handler)]() mutable {
        auto executor = asio::get_associated_executor(h);
        asio::post(executor, std::move(h));
    };
}

// The end of a task: its value, or the exception that ended it abnormally.
template <class T>
using Outcome = std::variant<std::monostate, T, std::exception_ptr>;

template <class T>
struct JoinState {
    std::mutex mutex;
    std::condition_variable done_cv;
    Outcome<T> outcome;
    std::vector<Resumer> waiters;

    void finish(Outcome<T> result) {
        std::vector<Resumer> to_resume;
        {
            std::lock_guard lock(mutex);
            outcome = std::move(result);
            to_resume.swap(waiters);
        }
        done_cv.notify_all();
        for (auto& resume : to_resume) resume();
    }
};

}  // namespace detail

// Why a task did not produce a value: the description of the exception that ended it.
std::string describe_exception(const std::exception_ptr& error);

// The handle of a spawned task. The task runs whether or not the handle is kept.
template <class T>
class JoinHandle {
public:
    explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) : state_(std::move(state)) {}

    // Waits for the task's end inside another task. The result holds the task's value, or the
    // exception that ended it (an abnormal end).
    asio::awaitable<std::variant<T, std::exception_ptr>> join() {
        // The initiation is a named object that captures only a plain pointer: GCC 12 destroys
        // non-trivial captures of a temporary inside a co_await expression twice.
        detail::JoinState<T>* state = state_.get();
        auto initiation = [state](auto handler) {
            std::unique_lock lock(state->mutex);
            if (state->outcome.index() != 0) {
                lock.unlock();
                detail::make_resumer(std::move(handler))();
                return;
            }
            state->waiters.push_back(detail::make_resumer(std::move(handler)));
        };
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiation, asio::use_awaitable);
        co_return take();
    }

    // Blocks the calling thread (not a scheduler worker) until the task ends; rethrows the
    // exception that ended it abnormally.
    T get() {
        {
            std::unique_lock lock(state_->mutex);
            state_->done_cv.wait(lock, [&] { return state_->outcome.index() != 0; });
        }
        auto result = take();
        if (auto* error = std::get_if<std::exception_ptr>(&result)) std::rethrow_exception(*error);
        return std::move(std::get<T>(result));
    }

private:
    std::variant<T, std::exception_ptr> take() {
        std::lock_guard lock(state_->mutex);
        if (auto* error = std::get_if<std::exception_ptr>(&state_->outcome)) return *error;
        return std::move(std::get<T>(state_->outcome));
    }

    std::shared_ptr<detail::JoinState<T>> state_;
};

class Runtime {
public:
    struct Options {
        std::size_t workers = 2;            // scheduler threads
        std::size_t blocking_threads = 16;  // threads of the blocking pool
        // How many of them start with the runtime (two at least); the others start at
        // `start_all_blocking_threads`. Where making a thread is slow, a program that must show
        // something first starts only the few its first moments need.
        std::optional<std::size_t> blocking_threads_at_start;
    };

    explicit Runtime(Options options);
    Runtime() : Runtime(Options{}) {}
    // One scheduler thread (tasks never run in parallel with each other) and a small pool.
    static std::unique_ptr<Runtime> single_threaded();

    // Stops the scheduler and the pool and joins their threads. Tasks still suspended are
    // destroyed without resuming.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() { return scheduler_.get_executor(); }
    asio::any_io_executor blocking_executor() { return pool_.get_executor(); }

    // Starts `task` on the scheduler.
    template <class T>
    JoinHandle<T> spawn(asio::awaitable<T> task);

    // Runs `task` and blocks the calling thread (not a scheduler worker) for its value.
    template <class T>
    T block_on(asio::awaitable<T> task) {
        return spawn(std::move(task)).get();
    }

    // Starts the blocking threads held back at construction; only the first call does, and the
    // threads are made by a thread of the runtime's, not by the caller.
    void start_all_blocking_threads();

    // The runtime whose scheduler runs the calling thread, or null on any other thread.
    static Runtime* current();

private:
    asio::io_context scheduler_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> workers_;
    asio::thread_pool pool_;
    std::mutex late_mutex_;
    std::size_t late_threads_wanted_ = 0;  // held back, not yet asked for
    std::thread late_maker_;
    std::vector<std::thread> late_threads_;
};

namespace detail {
template <class T>
asio::awaitable<void> run_to_join(asio::awaitable<T> task, std::shared_ptr<JoinState<T>> state) {
    Outcome<T> outcome;
    try {
        outcome.template emplace<1>(co_await std::move(task));
    } catch (...) {
        outcome.template emplace<2>(std::current_exception());
    }
    state->finish(std::move(outcome));
}
}  // namespace detail

// Starts `task` on `executor` (inside a task: `co_await asio::this_coro::executor`).
template <class T>
JoinHandle<T> spawn(asio::any_io_executor executor, asio::awaitable<T> task) {
    auto state = std::make_shared<detail::JoinState<T>>();
    asio::co_spawn(executor, detail::run_to_join(std::move(task), state), asio::detached);
    return JoinHandle<T>(state);
}

template <class T>
JoinHandle<T> Runtime::spawn(asio::awaitable<T> task) {
    return runtime::spawn(executor(), std::move(task));
}

// Starts `task` on `executor` with nothing that waits for its end. The end of a task that
// throws is not lost with it: `on_abnormal_end` is called with the exception's description
// (`describe_exception`) on the thread the task ended on. An exception out of `on_abnormal_end`
// itself is dropped.
void spawn_detached(asio::any_io_executor executor, asio::awaitable<void> task,
                    std::function<void(const std::string& what)> on_abnormal_end);

// Moves `fn()` to the blocking pool of the current runtime and resumes the calling task with
// its result (an exception thrown by `fn` is rethrown in the task). Called outside a runtime
// it simply runs `fn` on the calling coroutine's thread.
template <class Fn>
auto run_blocking(Fn fn) -> asio::awaitable<std::invoke_result_t<Fn&>> {
    using R = std::invoke_result_t<Fn&>;
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    Runtime* runtime = Runtime::current();
    if (runtime == nullptr) co_return fn();
    // Kept in this coroutine's frame, which stays alive while it is suspended. The initiation
    // captures only references (see `JoinHandle::join` on GCC 12).
    std::optional<Stored> result;
    std::exception_ptr error;
    auto pool = runtime->blocking_executor();
    auto initiation = [&fn, &result, &error, &pool](auto handler) {
        asio::post(pool, [&fn, &result, &error, resume = detail::make_resumer(std::move(handler))]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    result.emplace();
                } else {
                    result.emplace(fn());
                }
            } catch (...) {
                error = std::current_exception();
            }
            resume();
        });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiation, asio::use_awaitable);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

// Runs `jobs` (CPU work that one task split up) side by side and returns once all have ended:
// helpers on the blocking pool of the current runtime take jobs one at a time, and so does the
// calling thread, so the call never waits for a busy pool to start a job (on a scheduler worker
// it waits at most for the jobs already started). Outside a runtime, runs them one after the
// other. The first exception thrown by a job is rethrown once all have ended.
void run_together(std::span<const std::function<void()>> jobs);

// `run_together` with the helpers taken from the blocking pool of `runtime` (none when null), for
// a caller that runs on that pool itself, where there is no current runtime.
void run_together_on(Runtime* runtime, std::span<const std::function<void()>> jobs);

// Suspends the calling task for `duration` on a timer of its executor.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

// A counting semaphore for tasks: `acquire` suspends until a permit is free and returns it;
// the permit goes back when the returned `Permit` is dropped. Waiters are served in order.
class Semaphore : public std::enable_shared_from_this<Semaphore> {
public:
    class Permit {
    public:
        Permit() = default;
        explicit Permit(std::shared_ptr<Semaphore> owner) : owner_(std::move(owner)) {}
        Permit(Permit&&) noexcept = default;
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::move(other.owner_);
            }
            return *this;
        }
        ~Permit() { release(); }
        void release() {
            if (owner_) std::exchange(owner_, nullptr)->give_back();
        }

    private:
        std::shared_ptr<Semaphore> owner_;
    };

    static std::shared_ptr<Semaphore> create(std::size_t permits);
    explicit Semaphore(std::size_t permits) : available_(permits) {}

    asio::awaitable<Permit> acquire();
    std::size_t available() const;

private:
    void give_back();

    mutable std::mutex mutex_;
    std::size_t available_;
    std::deque<detail::Resumer> waiters_;  // served front first
};

}  // namespace launcher_core::runtime
