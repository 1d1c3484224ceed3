#pragma once

// A task that gives nothing, run to its end by `Runtime::block_on`, which waits for a value.

#include <asio/awaitable.hpp>

#include <utility>

namespace launcher_test {

// The task run to its end, with a value for `block_on` to wait for.
inline asio::awaitable<bool> finished(asio::awaitable<void> task) {
    co_await std::move(task);
    co_return true;
}

}  // namespace launcher_test
