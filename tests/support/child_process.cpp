/*
 * Wraps a platform child process with standard input set to null and standard error piped, and
 * hands its stderr to a test line by line. `reaped_` guards kill and wait, so the destructor, an
 * explicit `wait` and a moved-from object each reap at most once. `read_line` keeps unconsumed
 * output in `buffered_`, and `ended_` records that the pipe has ended.
 */
#include "support/child_process.hpp"

#include "support/wait_until.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

namespace launcher_test {

namespace platform = launcher_core::platform;

ChildProcess ChildProcess::start(const std::string& program, const std::vector<std::string>& args) {
    platform::SpawnRequest request;
    request.program = program;
    request.arguments = args;
    request.stdin_mode = platform::StdStream::Null;
    request.stderr_mode = platform::StdStream::Pipe;
    auto child = platform::ChildProcess::spawn(request);
    if (!child) throw std::runtime_error("cannot start " + program + ": " + child.error().message());
    return ChildProcess(std::move(*child));
}

// The moved-from object is marked reaped, so its destructor neither kills nor waits on a child it
// no longer owns.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : child_(std::move(other.child_)), reaped_(std::exchange(other.reaped_, true)), ended_(other.ended_),
      buffered_(std::move(other.buffered_)) {}

ChildProcess::~ChildProcess() {
    if (!reaped_) {
        kill();
        (void)wait();
    }
}

std::string ChildProcess::read_line() {
    const auto deadline = std::chrono::steady_clock::now() + kEventLimit;
    for (;;) {
        // A whole line already buffered is returned before reading again, so several lines from
        // one read come out one per call, each without a trailing CR.
        auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            auto line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            if (line.ends_with('\r')) line.pop_back();
            return line;
        }
        // After the end of output, any partial text is returned once, and empty strings after
        // that.
        if (ended_) return std::exchange(buffered_, {});
        // The pipe is read without blocking; a short pause keeps the poll cheap.
        auto ended = child_.read_stderr(buffered_);
        // A read error is treated like end of file.
        if (!ended || *ended) {
            ended_ = true;
            continue;
        }
        if (buffered_.find('\n') != std::string::npos) continue;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill();  // hung: the next read finds the end of its output
            return "(killed: no whole line within " + std::to_string(kEventLimit.count()) + " s, only '" +
                   std::exchange(buffered_, {}) + "')";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ChildProcess::kill() {
    if (!reaped_) (void)child_.kill();
}

int ChildProcess::wait() {
    // Returns -1 when the child is already reaped or waiting fails.
    if (reaped_) return -1;
    auto status = child_.wait();
    reaped_ = true;
    if (!status) return -1;
    return static_cast<int>(status->code());
}

}  // namespace launcher_test
