#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

namespace launcher_core::runtime {

namespace {
thread_local Runtime* current_runtime = nullptr;
}

std::string describe_exception(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void spawn_detached(asio::any_io_executor executor, asio::awaitable<void> task,
                    std::function<void(const std::string& what)> on_abnormal_end) {
    asio::co_spawn(std::move(executor), std::move(task),
                   [on_abnormal_end = std::move(on_abnormal_end)](const std::exception_ptr& error) {
                       if (!error || !on_abnormal_end) return;
                       try {
                           on_abnormal_end(describe_exception(error));
                       } catch (...) {
                           // Nothing is left to tell: the handler was the way to tell it.
                       }
                   });
}

namespace {

// At least two where the pool is to grow: a pool made with one thread is told it will never be
// shared, and keeps work posted from its thread to that thread alone.
std::size_t blocking_threads_at_start(const Runtime::Options& options) {
    const std::size_t all = std::max<std::size_t>(options.blocking_threads, 1);
    return std::clamp<std::size_t>(options.blocking_threads_at_start.value_or(all), std::min<std::size_t>(all, 2), all);
}

}  // namespace

Runtime::Runtime(Options options)
    : work_(std::in_place, scheduler_.get_executor()),
      pool_(blocking_threads_at_start(options)),
      late_threads_wanted_(std::max<std::size_t>(options.blocking_threads, 1) - blocking_threads_at_start(options)) {
    const std::size_t workers = std::max<std::size_t>(options.workers, 1);
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([this] {
            current_runtime = this;
            scheduler_.run();
        });
    }
}

std::unique_ptr<Runtime> Runtime::single_threaded() {
    return std::make_unique<Runtime>(Options{.workers = 1, .blocking_threads = 4, .blocking_threads_at_start = std::nullopt});
}

Runtime::~Runtime() {
    work_.reset();
    scheduler_.stop();
    for (auto& worker : workers_) worker.join();
    pool_.stop();
    pool_.join();
    // Threads that join a stopped pool leave it at once, so the late ones all end.
    std::thread maker;
    {
        std::lock_guard lock(late_mutex_);
        maker = std::move(late_maker_);
    }
    if (maker.joinable()) maker.join();
    std::lock_guard lock(late_mutex_);
    for (auto& thread : late_threads_) thread.join();
}

void Runtime::start_all_blocking_threads() {
    std::lock_guard lock(late_mutex_);
    const std::size_t wanted = std::exchange(late_threads_wanted_, 0);
    if (wanted == 0) return;
    // A thread of its own makes them: a pool job could wait behind the blocking work that
    // holds every thread already there, and the caller (the GUI thread) should not pay for them.
    try {
        late_maker_ = std::thread([this, wanted] {
            for (std::size_t i = 0; i < wanted; ++i) {
                std::lock_guard made_lock(late_mutex_);
                try {
                    late_threads_.emplace_back([this] { pool_.attach(); });
                } catch (const std::system_error&) {
                    return;  // no more threads to be had: the pool works on with those it has
                }
            }
        });
    } catch (const std::system_error&) {
        // Likewise.
    }
}

Runtime* Runtime::current() { return current_runtime; }

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

void run_together(std::span<const std::function<void()>> jobs) { run_together_on(Runtime::current(), jobs); }

void run_together_on(Runtime* runtime, std::span<const std::function<void()>> jobs) {
    struct Shared {
        std::span<const std::function<void()>> jobs;
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> left;
        std::mutex mutex;
        std::condition_variable all_done;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    shared->jobs = jobs;
    shared->left = jobs.size();
    // A helper that starts after every job was taken touches nothing but the shared counters.
    const auto take_jobs = [](Shared& state) {
        for (;;) {
            const std::size_t index = state.next.fetch_add(1);
            if (index >= state.jobs.size()) return;
            try {
                state.jobs[index]();
            } catch (...) {
                std::lock_guard lock(state.mutex);
                if (!state.error) state.error = std::current_exception();
            }
            if (state.left.fetch_sub(1) == 1) {
                std::lock_guard lock(state.mutex);
                state.all_done.notify_all();
            }
        }
    };
    if (runtime != nullptr) {
        for (std::size_t i = 1; i < jobs.size(); ++i) {
            asio::post(runtime->blocking_executor(), [shared, take_jobs] { take_jobs(*shared); });
        }
    }
    take_jobs(*shared);
    std::unique_lock lock(shared->mutex);
    shared->all_done.wait(lock, [&] { return shared->left.load() == 0; });
    if (shared->error) std::rethrow_exception(shared->error);
}

std::shared_ptr<Semaphore> Semaphore::create(std::size_t permits) { return std::make_shared<Semaphore>(permits); }

asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (available_ > 0 && waiters_.empty()) {
            --available_;
            co_return Permit(shared_from_this());
        }
    }
    // The permit is handed over by `give_back`, which resumes us without touching the count.
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            std::unique_lock lock(mutex_);
            if (available_ > 0) {
                --available_;
                lock.unlock();
                detail::make_resumer(std::move(handler))();
                return;
            }
            waiters_.push_back(detail::make_resumer(std::move(handler)));
        },
        asio::use_awaitable);
    co_return Permit(shared_from_this());
}

std::size_t Semaphore::available() const {
    std::lock_guard lock(mutex_);
    return available_;
}

void Semaphore::give_back() {
    detail::Resumer next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            ++available_;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next();
}

}  // namespace launcher_core::runtime
