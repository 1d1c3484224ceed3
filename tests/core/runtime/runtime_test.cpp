#include "runtime/runtime.hpp"

#include "download/downloader.hpp"
#include "support/https_test_server.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace launcher_core::runtime {
namespace {

using namespace std::chrono_literals;

asio::awaitable<int> add(int a, int b) {
    co_await sleep_for(1ms);
    co_return a + b;
}

asio::awaitable<int> fails() {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
}

TEST(Runtime, SpawnJoinAndBlockOn) {
    Runtime rt;
    EXPECT_EQ(rt.block_on(add(2, 3)), 5);
    auto outer = [&]() -> asio::awaitable<int> {
        auto a = rt.spawn(add(1, 1));
        auto b = rt.spawn(fails());
        auto ra = co_await a.join();
        auto rb = co_await b.join();
        EXPECT_EQ(describe_exception(std::get<std::exception_ptr>(rb)), "boom");
        co_return std::get<int>(ra);
    };
    EXPECT_EQ(rt.block_on(outer()), 2);
    EXPECT_THROW(rt.spawn(fails()).get(), std::runtime_error);
}

TEST(Runtime, SemaphoreBoundsConcurrency) {
    Runtime rt;
    auto semaphore = Semaphore::create(3);
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    auto task = [&]() -> asio::awaitable<int> {
        auto permit = co_await semaphore->acquire();
        const int now = ++running;
        int seen = peak.load();
        while (seen < now && !peak.compare_exchange_weak(seen, now)) {
        }
        co_await sleep_for(5ms);
        --running;
        co_return 0;
    };
    std::vector<JoinHandle<int>> handles;
    for (int i = 0; i < 12; ++i) handles.push_back(rt.spawn(task()));
    for (auto& handle : handles) handle.get();
    EXPECT_EQ(peak.load(), 3);
    EXPECT_EQ(semaphore->available(), 3u);
}

// Blocking work waits on the pool, so the scheduler (one worker here) keeps running tasks.
TEST(Runtime, BlockingWorkLeavesTheSchedulerFree) {
    auto rt = Runtime::single_threaded();
    std::atomic<bool> release{false};
    // A named lambda: the coroutine refers to its captures for as long as it runs.
    auto wait_for_release = [&]() -> asio::awaitable<int> {
        co_return co_await run_blocking([&] { return launcher_test::wait_until([&] { return release.load(); }) ? 7 : -1; });
    };
    auto blocked = rt->spawn(wait_for_release());
    EXPECT_EQ(rt->block_on(add(20, 22)), 42);
    release = true;
    EXPECT_EQ(blocked.get(), 7);
}

// Threads held back at the start: blocking work gets only the threads started with the runtime
// until the others are asked for, then all of them; a runtime ended while they are being made,
// or before, ends cleanly.
TEST(Runtime, BlockingThreadsHeldBackStartWhenAsked) {
    // Declared before the runtime: its threads wait on them until it is gone.
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int peak = 0;
    bool release = false;
    Runtime rt(Runtime::Options{.workers = 1, .blocking_threads = 5, .blocking_threads_at_start = 2});
    // Lets the jobs end: when the test asks, and in any case however the test ends, before the
    // runtime joins their threads.
    struct Release {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& release;
        void now() const {
            {
                std::lock_guard lock(mutex);
                release = true;
            }
            changed.notify_all();
        }
        ~Release() { now(); }
    } const release_jobs{mutex, changed, release};
    for (int i = 0; i < 5; ++i) {
        asio::post(rt.blocking_executor(), [&] {
            std::unique_lock lock(mutex);
            peak = std::max(peak, ++running);
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            --running;
            changed.notify_all();
        });
    }
    const auto wait_for = [&](auto done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, launcher_test::kEventLimit, done);
    };
    ASSERT_TRUE(wait_for([&] { return running >= 2; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(peak, 2) << "only the threads started with the runtime may run blocking work";

    rt.start_all_blocking_threads();
    rt.start_all_blocking_threads();  // the second call starts nothing more
    EXPECT_TRUE(wait_for([&] { return running == 5; })) << "the held-back threads never took the waiting work";
    release_jobs.now();
    EXPECT_TRUE(wait_for([&] { return running == 0; }));

    for (int i = 0; i < 20; ++i) {
        Runtime ended(Runtime::Options{.workers = 1, .blocking_threads = 8, .blocking_threads_at_start = 2});
        if (i % 2 == 0) ended.start_all_blocking_threads();
    }
}

// Jobs split from a task run side by side on the pool and the task's own thread; each runs
// exactly once, a throwing job does not stop the others, and a pool kept busy does not stop
// the calling thread from doing every job itself.
TEST(Runtime, RunTogetherRunsEveryJobOnceAndReportsTheFirstFailure) {
    auto rt = Runtime::single_threaded();  // a pool of four
    std::atomic<bool> release{false};
    std::atomic<int> held{0};
    auto hold_pool = [&]() -> asio::awaitable<int> {
        co_return co_await run_blocking([&] {
            ++held;
            return launcher_test::wait_until([&] { return release.load(); }) ? 0 : -1;
        });
    };
    std::vector<JoinHandle<int>> holders;
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            // The second round runs while every thread of the pool is held.
            for (int i = 0; i < 4; ++i) holders.push_back(rt->spawn(hold_pool()));
            EXPECT_TRUE(launcher_test::wait_until([&] { return held == 4; })) << "the pool was never all held";
        }
        std::vector<std::atomic<int>> runs(12);
        std::vector<std::function<void()>> jobs;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            jobs.emplace_back([&runs, i] {
                ++runs[i];
                if (i == 5) throw std::runtime_error("job 5");
            });
        }
        auto task = [&]() -> asio::awaitable<std::string> {
            try {
                run_together(jobs);
            } catch (const std::exception& e) {
                co_return e.what();
            }
            co_return "no failure";
        };
        EXPECT_EQ(rt->block_on(task()), "job 5") << "round " << round;
        for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "job " << i << ", round " << round;
    }
    release = true;
    for (auto& holder : holders) EXPECT_EQ(holder.get(), 0);

    // Outside a runtime the jobs run one after the other.
    std::vector<int> order;
    const std::vector<std::function<void()>> jobs{[&] { order.push_back(0); }, [&] { order.push_back(1); }};
    run_together(jobs);
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

// Requests held by the server on every worker and more still leave room for other tasks.
TEST(Runtime, WaitingRequestsDoNotPinTheWorkers) {
    launcher_test::HttpsTestServer server;
    std::atomic<bool> release{false};
    std::atomic<int> waiting{0};
    server.serve("/held", launcher_test::ReplyScript([&](const launcher_test::TestRequest&) {
                     ++waiting;
                     launcher_test::wait_until([&] { return release.load(); });
                     return launcher_test::TestReply{.body = "late"};
                 }));
    auto options = mirror_client_options();
    options.extra_ca_pem = server.ca_pem();
    const std::vector<std::string> mirrors{server.base_url()};
    auto downloader = Downloader::create(mirrors, 1, options);
    ASSERT_TRUE(downloader);

    Runtime rt;  // two workers
    std::vector<JoinHandle<Result<std::optional<std::string>>>> held;
    for (int i = 0; i < 4; ++i) held.push_back(rt.spawn(downloader->fetch("held", 100)));
    EXPECT_TRUE(launcher_test::wait_until([&] { return waiting == 4; })) << "the requests never all reached the server";
    // All four requests wait at the server; the scheduler still runs a task to its end.
    EXPECT_EQ(rt.block_on(add(1, 2)), 3);
    release = true;
    for (auto& handle : held) {
        const auto result = handle.get();
        ASSERT_TRUE(result && *result);
        EXPECT_EQ(**result, "late");
    }
}

}  // namespace
}  // namespace launcher_core::runtime
