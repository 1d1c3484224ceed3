// Processes as the core starts and watches them: a child started from an argument vector with
// chosen standard streams, its exit queried or awaited, stopped, fed on its standard input and
// read on its standard error; a wait on any process by id, child or not; and the path of the
// running program itself.
//
// The contract follows the Windows services (CreateProcess, OpenProcess with SYNCHRONIZE,
// WaitForSingleObject, TerminateProcess, 32-bit exit codes). This back end uses posix_spawn,
// waitid and pidfds; a death by signal is kept apart from an exit code so that callers can say
// which it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace launcher_core::platform {

// What a standard stream of the child is connected to.
enum class StdStream {
    Inherit,  // the same stream as this process's
    Null,     // nothing: reads see the end at once, writes are dropped
    Pipe,     // a new pipe held by the `ChildProcess` (standard input and error only)
};

// One start of a program. Nothing here goes through a shell or a search path: `program` is the
// file that runs, and every argument reaches it as one unchanged argument. The child inherits
// no open file of this process other than its three standard streams.
struct SpawnRequest {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // after the program's own name; see `path_argument`
    std::optional<std::filesystem::path> working_folder;  // none: this process's
    // Set in the child's environment on top of this process's (a name given here wins).
    std::vector<std::pair<std::string, std::string>> added_environment;
    StdStream stdin_mode = StdStream::Inherit;
    StdStream stdout_mode = StdStream::Inherit;  // Pipe is not offered here
    StdStream stderr_mode = StdStream::Inherit;
    // Detached: the child gets its own session (no controlling terminal, its own process
    // group), so that it outlives and ignores what happens to this process's group.
    bool detached = false;
};

// The form in which a path travels as one command-line argument.
std::string path_argument(const std::filesystem::path& path);

// How a process ended: with an exit code, or (not on Windows) killed by a signal.
struct ExitStatus {
    enum class Kind : std::uint8_t { Code, Signal };
    Kind kind = Kind::Code;
    std::uint32_t value = 0;  // the exit code, or the signal number

    bool success() const { return kind == Kind::Code && value == 0; }
    // The exit code as a 32-bit number; a death by signal N counts as 128 + N, as shells show it.
    std::uint32_t code() const { return kind == Kind::Code ? value : 128 + value; }

    bool operator==(const ExitStatus&) const = default;
};

// A started child process. The value owns the process id until the child has been reaped
// (`try_wait` or `wait` saw it end), so `kill` can never reach an unrelated process. Dropping the
// value closes its pipes and leaves the process alone: it is neither stopped nor waited for.
// A moved-from value must not be used.
class ChildProcess {
public:
    // Starts the program. Failure (a missing or non-executable program, a working folder that
    // cannot be entered, no resources): the system's error; nothing is left running.
    static std::expected<ChildProcess, std::error_code> spawn(const SpawnRequest& request);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    std::uint32_t id() const { return pid_; }

    // Without waiting: the exit status once the child has ended, else none.
    std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
    // Waits without a time limit for the child to end.
    std::expected<ExitStatus, std::error_code> wait();
    // Ends the child at once. Succeeds, doing nothing, once the child has been reaped.
    [[nodiscard]] std::error_code kill();

    // Writes every byte to the child's piped standard input. A child that closed its input gives
    // the broken-pipe error; this process never receives a signal for it, and its signal
    // handling is left as it was.
    [[nodiscard]] std::error_code write_stdin(std::string_view bytes);
    // Closes the child's piped standard input, so that it reads the end of input.
    void close_stdin();
    // Appends to `out` what the child has written to its piped standard error so far, without
    // waiting for more. True when the stream has ended (every writer closed it).
    std::expected<bool, std::error_code> read_stderr(std::string& out);

    // The back end's handles, kept out of this header.
    struct State;

private:
    explicit ChildProcess(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
    std::uint32_t pid_ = 0;
};

// A wait on any process by id, also one that is not this process's child.
class ProcessWatch {
public:
    // None when the process has ended or cannot be opened with the right to wait on it.
    static std::optional<ProcessWatch> open(std::uint32_t pid);

    ProcessWatch(ProcessWatch&& other) noexcept;
    ProcessWatch& operator=(ProcessWatch&& other) noexcept;
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    ~ProcessWatch();

    // Waits up to `limit` for the process to end; true when it has ended. A failing wait counts
    // as ended: the caller has nothing more to wait for.
    bool wait_for_exit(std::chrono::milliseconds limit);

    struct State;

private:
    explicit ProcessWatch(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

// Makes a file startable as a program by everyone who may read it (no-op where files carry no
// such permission). A link at `path` is refused, not followed (ELOOP; ERROR_CANT_RESOLVE_FILENAME
// on Windows), and so is a link on the way below a held install root (`folder_link_error`).
[[nodiscard]] std::error_code allow_execution(const std::filesystem::path& path);

// The absolute path of the program file this process runs.
std::expected<std::filesystem::path, std::error_code> current_executable_path();

}  // namespace launcher_core::platform
