#include "runtime/runtime.hpp"

#include "download/downloader.hpp"
#include "support/https_test_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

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
        co_return co_await run_blocking([&] {
            while (!release) std::this_thread::sleep_for(1ms);
            return 7;
        });
    };
    auto blocked = rt->spawn(wait_for_release());
    EXPECT_EQ(rt->block_on(add(20, 22)), 42);
    release = true;
    EXPECT_EQ(blocked.get(), 7);
}

// Requests held by the server on every worker and more still leave room for other tasks.
TEST(Runtime, WaitingRequestsDoNotPinTheWorkers) {
    launcher_test::HttpsTestServer server;
    std::atomic<bool> release{false};
    std::atomic<int> waiting{0};
    server.serve("/held", launcher_test::ReplyScript([&](const launcher_test::TestRequest&) {
                     ++waiting;
                     while (!release) std::this_thread::sleep_for(1ms);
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
    while (waiting < 4) std::this_thread::sleep_for(1ms);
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
