// A program started by a test with its standard error piped back, for tests that kill a
// process in the middle of its work. The child reports its progress there, one line at a time.
#pragma once

#include "platform/process.hpp"

#include <string>
#include <vector>

namespace launcher_test {

class ChildProcess {
public:
    // Starts `program` with `args`; throws std::runtime_error when it cannot be started.
    static ChildProcess start(const std::string& program, const std::vector<std::string>& args);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills and reaps a child still running.
    ~ChildProcess();

    // The next line of the child's standard error, without its end; empty at the end of output.
    // A child that completes no line for a minute is killed, and the line returned says so.
    std::string read_line();
    // Ends the child at once (nothing when it has already been reaped).
    void kill();
    // Waits for the child to end: its exit code, or 128 + the signal that ended it.
    int wait();

private:
    explicit ChildProcess(launcher_core::platform::ChildProcess child) : child_(std::move(child)) {}
    launcher_core::platform::ChildProcess child_;
    bool reaped_ = false;
    bool ended_ = false;
    std::string buffered_;
};

}  // namespace launcher_test
