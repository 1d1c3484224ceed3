// A program started by a test with its standard output piped back, for tests that kill a
// process in the middle of its work.
#pragma once

#include <chrono>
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

    // The next line of the child's standard output, without its end; empty at the end of output.
    std::string read_line();
    // Sends SIGKILL (nothing when the child has already been reaped).
    void kill();
    // Waits for the child to end: its exit code, or 128 + the signal that ended it.
    int wait();

private:
    ChildProcess(int pid, int out_fd) : pid_(pid), out_fd_(out_fd) {}
    int pid_ = -1;
    int out_fd_ = -1;
    std::string buffered_;
};

}  // namespace launcher_test
