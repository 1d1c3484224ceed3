/*
 * Starts programs with posix_spawn and keeps hold of them. ChildProcess::spawn builds file actions
 * and attributes in a SpawnSetup, connects the standard streams to /dev/null or to Pipe ends, and
 * moves the pid and the parent's pipe ends into a ChildProcess::State. The State reaps the child
 * once with waitid and keeps the status, which try_wait and wait return and which makes kill do
 * nothing. ProcessWatch follows any process id through a pidfd, separately from ChildProcess.
 * allow_execution and current_executable_path are standalone file helpers.
 */
#include "platform/process.hpp"
#include "platform/posix/beneath_root.hpp"
#include "platform/posix/regular_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment. It is copied when names are added for the child, and handed on
// unchanged otherwise.
extern char** environ;

namespace launcher_core::platform {
namespace {

using posix::errno_code;

// fd is set to -1 before it is closed, so a second call, such as the destructor after close_stdin,
// does nothing.
void close_fd(int& fd) {
    if (fd >= 0) ::close(std::exchange(fd, -1));
}

// Both ends of a new pipe; neither is inherited by a program this process starts, unless a
// spawn puts one on a standard stream.
struct Pipe {
    // -1 means not opened or already handed off. spawn takes the end it keeps by swapping it for
    // -1, so the destructor closes only the other end.
    int read = -1;
    int write = -1;

    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }

    std::error_code open() {
        std::array<int, 2> fds{};
        // Both ends are close-on-exec. The dup2 file action puts a copy of one end on 0 or 2, and
        // that copy is not close-on-exec, so only it reaches the program.
        if (::pipe2(fds.data(), O_CLOEXEC) != 0) return errno_code(errno);
        read = fds[0];
        write = fds[1];
        return {};
    }
};

// posix_spawn's two option objects, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    // These flags record which init succeeded, so a failure between the two inits destroys only
    // what was set up.
    bool actions_ready = false;
    bool attributes_ready = false;

    SpawnSetup() = default;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attributes_ready) posix_spawnattr_destroy(&attributes);
    }
};

// The child's environment: this process's, with every added name replaced or appended.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
    std::vector<std::string> entries;
    // An existing entry is dropped when its name, the text up to the first "=", matches an added
    // name. With PATH added, the old PATH entry is left out and the new one is appended at the
    // end. An entry with no "=" uses its whole text as its name.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        bool replaced = std::ranges::any_of(added, [&](const auto& pair) { return pair.first == name; });
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : added) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers point into the strings of texts and end in nullptr, as posix_spawn needs. They stay
// valid only while texts is alive and unchanged, so spawn keeps both vectors until posix_spawn
// returns.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Any code other than CLD_EXITED, meaning killed or dumped, is taken as a signal, and si_status
// then holds the signal number. For an exit it holds the exit code.
ExitStatus status_from(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return {ExitStatus::Kind::Code, static_cast<std::uint32_t>(info.si_status)};
    return {ExitStatus::Kind::Signal, static_cast<std::uint32_t>(info.si_status)};
}

}  // namespace

struct ChildProcess::State {
    pid_t pid = 0;
    int stdin_fd = -1;   // our end of the child's standard input pipe
    int stderr_fd = -1;  // our end of the child's standard error pipe, non-blocking
    // Set once waitid has collected the child. After that the id may belong to another process, so
    // wait_with returns this copy and kill does nothing.
    std::optional<ExitStatus> reaped;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        close_fd(stdin_fd);
        close_fd(stderr_fd);
    }

    // options is 0 to block or WNOHANG to poll. A stored status is returned at once, because the
    // child can be collected only once.
    std::expected<std::optional<ExitStatus>, std::error_code> wait_with(int options) {
        if (reaped) return reaped;
        siginfo_t info{};
        for (;;) {
            // The zeroing is repeated after each interrupted try, so the si_pid test below sees
            // only what the successful call wrote.
            info = {};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | options) == 0) break;
            if (errno != EINTR) return std::unexpected(errno_code(errno));
        }
        // With WNOHANG a child still running leaves `info` zeroed.
        if (info.si_pid == 0) return std::optional<ExitStatus>();
        reaped = status_from(info);
        return reaped;
    }
};

std::string path_argument(const std::filesystem::path& path) { return path.native(); }

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const SpawnRequest& request) {
    // A stdout pipe is refused with EINVAL; State has no place for a stdout read end.
    if (request.stdout_mode == StdStream::Pipe) return std::unexpected(errno_code(EINVAL));

    SpawnSetup setup;
    if (int rc = posix_spawn_file_actions_init(&setup.actions)) return std::unexpected(errno_code(rc));
    setup.actions_ready = true;
    if (int rc = posix_spawnattr_init(&setup.attributes)) return std::unexpected(errno_code(rc));
    setup.attributes_ready = true;

    Pipe stdin_pipe;
    Pipe stderr_pipe;
    // The posix_spawn functions return an error number instead of setting errno, so the result is
    // wrapped directly.
    auto add = [](int rc) { return rc == 0 ? std::error_code() : errno_code(rc); };
    // The first failure skips every later step. The pipes' destructors close both ends of each
    // pipe, so an early return leaks no descriptor.
    std::error_code error;
    switch (request.stdin_mode) {
        case StdStream::Inherit: break;
        case StdStream::Null:
            error = add(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0));
            break;
        case StdStream::Pipe:
            error = stdin_pipe.open();
            // The read end becomes descriptor 0 in the child; the write end stays here for
            // write_stdin.
            if (!error) error = add(posix_spawn_file_actions_adddup2(&setup.actions, stdin_pipe.read, 0));
            break;
    }
    if (!error && request.stdout_mode == StdStream::Null) {
        error = add(posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0));
    }
    if (!error) {
        switch (request.stderr_mode) {
            case StdStream::Inherit: break;
            case StdStream::Null:
                error = add(posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0));
                break;
            case StdStream::Pipe:
                error = stderr_pipe.open();
                // The write end becomes descriptor 2 in the child; the read end stays here for
                // read_stderr.
                if (!error) error = add(posix_spawn_file_actions_adddup2(&setup.actions, stderr_pipe.write, 2));
                break;
        }
    }
    if (!error && request.working_folder) {
        // The change of folder happens in the child before the program runs, so a relative program
        // path is resolved from the working folder, and this process's own directory is unchanged.
        error = add(posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_folder->c_str()));
    }
    // Only the three standard streams reach the child: above all not the instance lock's file,
    // which a long-lived child would otherwise keep locked after this process has gone.
    if (!error) error = add(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3));

    // The child starts with no signal blocked and none ignored, whatever the spawning thread had.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A detached child starts a new session, apart from this process's session and process group.
    if (request.detached) flags |= POSIX_SPAWN_SETSID;
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    if (!error) error = add(posix_spawnattr_setflags(&setup.attributes, flags));
    if (!error) error = add(posix_spawnattr_setsigmask(&setup.attributes, &no_signals));
    if (!error) error = add(posix_spawnattr_setsigdefault(&setup.attributes, &all_signals));
    if (error) return std::unexpected(error);

    std::vector<std::string> argument_texts;
    argument_texts.reserve(request.arguments.size() + 1);
    // argv[0] is the program path as given, followed by the request's arguments unchanged.
    argument_texts.push_back(request.program.native());
    argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
    auto argv = pointers_to(argument_texts);
    std::vector<std::string> environment_texts;
    char** envp = environ;
    std::vector<char*> environment_pointers;
    if (!request.added_environment.empty()) {
        environment_texts = child_environment(request.added_environment);
        environment_pointers = pointers_to(environment_texts);
        envp = environment_pointers.data();
    }

    pid_t pid = 0;
    // If this fails, the setup and both pipes are destroyed by their destructors, closing every
    // end.
    if (int rc = ::posix_spawn(&pid, request.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp)) {
        return std::unexpected(errno_code(rc));
    }

    auto state = std::make_unique<State>();
    state->pid = pid;
    // Only the parent's ends move into State. The child's ends, already duplicated into the child,
    // are closed by the Pipe destructors when spawn returns. An unused pipe contributes -1.
    state->stdin_fd = std::exchange(stdin_pipe.write, -1);
    state->stderr_fd = std::exchange(stderr_pipe.read, -1);
    if (state->stderr_fd >= 0) {
        // Reads take only what is there: a grandchild still holding the pipe must not block us.
        int fl = ::fcntl(state->stderr_fd, F_GETFL);
        // If F_GETFL fails, the pipe stays blocking and spawn still succeeds.
        if (fl >= 0) ::fcntl(state->stderr_fd, F_SETFL, fl | O_NONBLOCK);
    }
    return ChildProcess(std::move(state));
}

// pid_ keeps a copy of the id. A moved-from ChildProcess has no State and a pid_ of 0.
ChildProcess::ChildProcess(std::unique_ptr<State> state)
    : state_(std::move(state)), pid_(static_cast<std::uint32_t>(state_->pid)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : state_(std::move(other.state_)), pid_(std::exchange(other.pid_, 0)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    state_ = std::move(other.state_);
    pid_ = std::exchange(other.pid_, 0);
    return *this;
}

ChildProcess::~ChildProcess() = default;

std::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::try_wait() {
    return state_->wait_with(WNOHANG);
}

std::expected<ExitStatus, std::error_code> ChildProcess::wait() {
    // Without WNOHANG, a successful waitid always yields a status, so the inner optional is
    // filled.
    auto status = state_->wait_with(0);
    if (!status) return std::unexpected(status.error());
    return **status;
}

std::error_code ChildProcess::kill() {
    // Until it is reaped the id stays ours (a zombie keeps it), so this cannot hit another process.
    if (state_->reaped) return {};
    // ESRCH counts as done. The child is not reaped here, so wait or try_wait must still collect
    // it.
    if (::kill(state_->pid, SIGKILL) != 0 && errno != ESRCH) return errno_code(errno);
    return {};
}

std::error_code ChildProcess::write_stdin(std::string_view bytes) {
    // Returns EBADF once close_stdin has run, or when standard input was not a pipe.
    if (state_->stdin_fd < 0) return errno_code(EBADF);

    // A write into a pipe whose reader has gone raises SIGPIPE on this thread. Block it here
    // only, and take back the one our write raised, so the process-wide handling never changes
    // and no signal is left pending.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous_mask;
    // pthread_sigmask returns its error number; if it fails, nothing is written.
    if (int rc = pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous_mask)) return errno_code(rc);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE already pending before this call is not ours to take, so it is left alone.
    const bool already_pending = sigismember(&pending, SIGPIPE) == 1;

    std::error_code error;
    // A short write continues from where it stopped. Any error other than EINTR, a broken pipe
    // included, ends the loop with the rest of the bytes unwritten.
    while (!bytes.empty()) {
        ssize_t written = ::write(state_->stdin_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            error = errno_code(errno);
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }

    // Only after a broken pipe, and only when no SIGPIPE was pending before, is one SIGPIPE taken
    // with a zero timeout, retried on EINTR.
    if (error == std::errc::broken_pipe && !already_pending) {
        const timespec no_wait{0, 0};
        while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    // The caller's mask is restored on every path, error included.
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    return error;
}

// Closing our end gives the child end-of-file on its standard input; after this, write_stdin
// returns EBADF.
void ChildProcess::close_stdin() { close_fd(state_->stdin_fd); }

// Appends everything that can be read now to out. true means end of file, so every writer has
// closed; false means nothing more for now. Bytes read before an error stay in out.
std::expected<bool, std::error_code> ChildProcess::read_stderr(std::string& out) {
    if (state_->stderr_fd < 0) return std::unexpected(errno_code(EBADF));
    std::array<char, 4096> buffer{};
    for (;;) {
        ssize_t got = ::read(state_->stderr_fd, buffer.data(), buffer.size());
        if (got > 0) {
            out.append(buffer.data(), static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        return std::unexpected(errno_code(errno));
    }
}

struct ProcessWatch::State {
    int pidfd = -1;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { close_fd(pidfd); }
};

std::optional<ProcessWatch> ProcessWatch::open(std::uint32_t pid) {
    // 0 is refused, and so is any value that would turn negative as a pid_t.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
    // Through syscall(2): this C library's <sys/pidfd.h> lacks C linkage for C++.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U));
    // Any failure, including a process that no longer exists, gives nullopt rather than an error.
    if (fd < 0) return std::nullopt;
    auto state = std::make_unique<State>();
    state->pidfd = fd;
    return ProcessWatch(std::move(state));
}

ProcessWatch::ProcessWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept = default;
ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept = default;
ProcessWatch::~ProcessWatch() = default;

bool ProcessWatch::wait_for_exit(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    // A negative limit counts as zero, which means one poll that returns at once. The pidfd
    // becomes readable when the process ends, so an event means it has exited.
    const auto deadline = Clock::now() + std::max(limit, std::chrono::milliseconds::zero());
    for (;;) {
        // Rounding up means a remainder under a millisecond still waits: 0.4 ms left gives a
        // timeout of 1, not a busy 0. The cap at INT_MAX means a longer limit takes several polls.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        int timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
        pollfd entry{state_->pidfd, POLLIN, 0};
        int rc = ::poll(&entry, 1, timeout);
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return true;
        // An interrupted poll, or a timeout that ends before the deadline, loops with the time
        // still left.
        if (rc == 0 && Clock::now() >= deadline) return false;
    }
}

std::error_code allow_execution(const std::filesystem::path& path) {
    // The file itself, opened without following a link there, and changed through that open
    // file; below a held install root it is reached from the held root (folder_guard.hpp).
    auto where = posix::entry_place(path);
    if (!where) return where.error();
    auto file = posix::open_regular_fd(where->dir(), where->name.c_str(), O_NOFOLLOW, false);
    // Below a held root, a failed open goes through guarded_error, so a link there reports
    // folder_link_error. Elsewhere the error is passed on as it is.
    if (!file) return where->below_held_root() ? posix::guarded_error(file.error().value()) : file.error();
    return posix::allow_execution_of(posix::descriptor(*file));
}

std::expected<std::filesystem::path, std::error_code> current_executable_path() {
    std::error_code error;
    // /proc/self/exe is the kernel's link to the running program, and read_symlink returns its
    // target path.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error);
    return path;
}

}  // namespace launcher_core::platform
