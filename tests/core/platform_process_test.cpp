// The process layer against real programs: argument vectors passed unchanged, working folder,
// standard streams, exit codes and signal deaths, stopping, waiting on a process by id, the
// detached start (own session, only the standard descriptors, added environment) and a write to
// a child that closed its input, which must not touch this process's signal handling.
#include "platform/process.hpp"

#include "lock.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace launcher_core::platform {
namespace {

using namespace std::chrono_literals;
using launcher_test::read_file;
using launcher_test::TempDir;
using launcher_test::write_file;
using Clock = std::chrono::steady_clock;

// A POSIX shell running `script`; `args` become $1, $2, ...
SpawnRequest shell(std::string script, std::vector<std::string> args = {}) {
    SpawnRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", std::move(script), "sh"};
    request.arguments.insert(request.arguments.end(), args.begin(), args.end());
    return request;
}

ChildProcess start(const SpawnRequest& request) {
    auto child = ChildProcess::spawn(request);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message());
    if (!child) std::abort();
    return std::move(*child);
}

ExitStatus run_to_end(const SpawnRequest& request) {
    auto child = start(request);
    auto status = child.wait();
    EXPECT_TRUE(status.has_value());
    return status.value_or(ExitStatus{});
}

// Waits until `path` exists (the child's sign that it reached a point), at most 10 s.
void await_file(const std::filesystem::path& path) {
    const auto deadline = Clock::now() + 10s;
    while (!std::filesystem::exists(path) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
}

TEST(ProcessSpawn, ArgumentsArriveUnchangedInTheWorkingFolder) {
    TempDir dir;
    auto request = shell(R"(printf '[%s]\n' "$@" > args; pwd > cwd)",
                         {"plain", "with space", "", "quote\"and'dollar$HOME", "--flag", "ünï"});
    request.working_folder = dir.path();
    EXPECT_EQ(run_to_end(request), (ExitStatus{ExitStatus::Kind::Code, 0}));
    EXPECT_EQ(read_file(dir / "args"), "[plain]\n[with space]\n[]\n[quote\"and'dollar$HOME]\n[--flag]\n[ünï]\n");
    EXPECT_EQ(read_file(dir / "cwd"), dir.path().string() + "\n");
}

TEST(ProcessSpawn, StartFailuresAreTheSystemsErrors) {
    TempDir dir;
    write_file(dir / "not-a-program", "#!/bin/sh\n");
    struct Case {
        const char* name;
        SpawnRequest request;
        std::errc expected;
    };
    SpawnRequest missing;
    missing.program = dir / "missing";
    SpawnRequest not_executable;
    not_executable.program = dir / "not-a-program";
    auto bad_folder = shell("exit 0");
    bad_folder.working_folder = dir / "no-such-folder";
    // No search path: a bare name is not looked up in PATH.
    SpawnRequest bare;
    bare.program = "sh";
    for (const auto& c : {Case{"missing", missing, std::errc::no_such_file_or_directory},
                          Case{"not executable", not_executable, std::errc::permission_denied},
                          Case{"bad working folder", bad_folder, std::errc::no_such_file_or_directory},
                          Case{"bare name", bare, std::errc::no_such_file_or_directory}}) {
        auto child = ChildProcess::spawn(c.request);
        ASSERT_FALSE(child.has_value()) << c.name;
        EXPECT_EQ(child.error(), c.expected) << c.name;
    }
}

TEST(ProcessSpawn, ExitCodesAndSignalDeaths) {
    struct Case {
        const char* script;
        ExitStatus status;
        std::uint32_t code;
    };
    for (const auto& c : {Case{"exit 0", {ExitStatus::Kind::Code, 0}, 0},
                          Case{"exit 3", {ExitStatus::Kind::Code, 3}, 3},
                          Case{"exit 255", {ExitStatus::Kind::Code, 255}, 255},
                          Case{"kill -KILL $$", {ExitStatus::Kind::Signal, 9}, 137},
                          Case{"kill -SEGV $$", {ExitStatus::Kind::Signal, 11}, 139}}) {
        auto status = run_to_end(shell(c.script));
        EXPECT_EQ(status, c.status) << c.script;
        EXPECT_EQ(status.code(), c.code) << c.script;
        EXPECT_EQ(status.success(), c.code == 0) << c.script;
    }
}

TEST(ProcessSpawn, PipedStderrIsReadWithoutBlocking) {
    TempDir dir;
    auto request = shell("printf 'first ' >&2; until [ -e go ]; do sleep 0.01; done; printf 'second' >&2; exit 4");
    request.working_folder = dir.path();
    request.stderr_mode = StdStream::Pipe;
    auto child = start(request);

    std::string text;
    const auto deadline = Clock::now() + 10s;
    while (text.empty() && Clock::now() < deadline) {
        auto ended = child.read_stderr(text);
        ASSERT_TRUE(ended.has_value());
        EXPECT_FALSE(*ended);  // the child still holds its end
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(text, "first ");
    write_file(dir / "go", "");
    EXPECT_EQ(child.wait(), (ExitStatus{ExitStatus::Kind::Code, 4}));
    EXPECT_EQ(child.read_stderr(text), true);
    EXPECT_EQ(text, "first second");
}

TEST(ProcessSpawn, NullStreamsAndPipedStdin) {
    TempDir dir;
    auto request = shell("cat > got; echo out; echo err >&2");
    request.working_folder = dir.path();
    request.stdin_mode = StdStream::Null;
    request.stdout_mode = StdStream::Null;
    request.stderr_mode = StdStream::Null;
    EXPECT_TRUE(run_to_end(request).success());
    EXPECT_EQ(read_file(dir / "got"), "");

    request.stdin_mode = StdStream::Pipe;
    auto child = start(request);
    EXPECT_FALSE(child.write_stdin(std::string("ticket\0bytes", 12)));
    child.close_stdin();
    EXPECT_TRUE(child.wait()->success());
    EXPECT_EQ(read_file(dir / "got"), std::string("ticket\0bytes", 12));

    request.stdout_mode = StdStream::Pipe;
    EXPECT_EQ(ChildProcess::spawn(request).error(), std::errc::invalid_argument);
}

TEST(ProcessControl, TryWaitKillAndReap) {
    auto child = start(shell("sleep 30"));
    auto running = child.try_wait();
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(running->has_value());
    EXPECT_FALSE(child.kill());
    EXPECT_EQ(child.wait(), (ExitStatus{ExitStatus::Kind::Signal, SIGKILL}));
    // Once reaped, the id may belong to someone else: kill does nothing, the status stays.
    EXPECT_FALSE(child.kill());
    auto after = child.try_wait();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, std::optional(ExitStatus{ExitStatus::Kind::Signal, SIGKILL}));
}

TEST(ProcessControl, DroppingTheHandleLeavesTheProcessRunning) {
    TempDir dir;
    std::uint32_t pid = 0;
    {
        auto request = shell("until [ -e go ]; do sleep 0.01; done; echo done > gone");
        request.working_folder = dir.path();
        auto child = start(request);
        pid = child.id();
    }
    auto watch = ProcessWatch::open(pid);
    ASSERT_TRUE(watch.has_value());
    EXPECT_FALSE(watch->wait_for_exit(50ms));
    write_file(dir / "go", "");
    EXPECT_TRUE(watch->wait_for_exit(10s));
    EXPECT_EQ(read_file(dir / "gone"), "done\n");
}

TEST(ProcessWatchTest, WaitsOnAnyProcessById) {
    EXPECT_FALSE(ProcessWatch::open(0).has_value());
    EXPECT_FALSE(ProcessWatch::open(0xFFFFFFF0U).has_value());

    TempDir dir;
    auto request = shell("until [ -e go ]; do sleep 0.01; done");
    request.working_folder = dir.path();
    auto child = start(request);
    auto watch = ProcessWatch::open(child.id());
    ASSERT_TRUE(watch.has_value());
    const auto before = Clock::now();
    EXPECT_FALSE(watch->wait_for_exit(100ms));
    EXPECT_GE(Clock::now() - before, 100ms);
    write_file(dir / "go", "");
    EXPECT_TRUE(watch->wait_for_exit(10s));

    // Ended and reaped: nothing left to open.
    EXPECT_TRUE(child.wait()->success());
    EXPECT_FALSE(ProcessWatch::open(child.id()).has_value());
}

TEST(ProcessFiles, AllowExecutionFollowsReadPermission) {
    TempDir dir;
    for (auto [before, after] : {std::pair{0644, 0755}, std::pair{0600, 0700}, std::pair{0640, 0750}}) {
        const auto file = dir / "prog";
        write_file(file, "#!/bin/sh\nexit 7\n");
        std::filesystem::permissions(file, static_cast<std::filesystem::perms>(before));
        EXPECT_FALSE(allow_execution(file));
        EXPECT_EQ(std::filesystem::status(file).permissions(), static_cast<std::filesystem::perms>(after));
        SpawnRequest request;
        request.program = file;
        EXPECT_EQ(run_to_end(request).value, 7U);
    }
    EXPECT_EQ(allow_execution(dir / "missing"), std::errc::no_such_file_or_directory);
}

TEST(ProcessFiles, CurrentExecutableIsThisTestProgram) {
    auto path = current_executable_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "core_tests");
    EXPECT_TRUE(std::filesystem::equivalent(*path, "/proc/self/exe"));
}

// The detached start of a long-lived program (the game client).

// What the system shows of a running process: its session, open descriptors, environment and
// working folder, read from outside while it waits.
struct ProcessView {
    std::string session;
    std::set<std::string> descriptors;
    std::map<std::string, std::string> environment;
    std::filesystem::path working_folder;
};

ProcessView view_of(std::uint32_t pid) {
    const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
    ProcessView view;
    // The fields after the command name's closing parenthesis: state, parent, group, session.
    std::istringstream stat(read_file(proc / "stat").substr(read_file(proc / "stat").rfind(')') + 2));
    std::string state, parent, group;
    stat >> state >> parent >> group >> view.session;
    for (const auto& entry : std::filesystem::directory_iterator(proc / "fd")) {
        view.descriptors.insert(entry.path().filename().string());
    }
    std::istringstream environ_text(read_file(proc / "environ"));
    for (std::string entry; std::getline(environ_text, entry, '\0');) {
        auto eq = entry.find('=');
        view.environment[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    view.working_folder = std::filesystem::read_symlink(proc / "cwd");
    return view;
}

// A shell that says it runs (the system shows a new program's environment only once it has
// fully started) and then waits for "go"; it opens no file of its own meanwhile.
SpawnRequest waiting_shell(const std::filesystem::path& folder) {
    auto request = shell("touch started; until [ -e go ]; do sleep 0.01; done");
    request.working_folder = folder;
    return request;
}

TEST(DetachedSpawn, OwnSessionOnlyStandardDescriptorsAndAddedEnvironment) {
    TempDir dir;
    // Held open by this process while the child starts: none of them may reach the child, also
    // not one opened without close-on-exec.
    auto lock = InstanceLock::try_acquire(dir / "root");
    ASSERT_TRUE(lock.has_value());
    const int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 3);

    auto request = waiting_shell(dir.path());
    request.detached = true;
    request.stdin_mode = StdStream::Pipe;
    request.added_environment = {{"ZOKA_RELEASE_VERSION", "42"}, {"HOME", "/replaced"}};
    auto child = start(request);
    await_file(dir / "started");
    const auto view = view_of(child.id());
    write_file(dir / "go", "");
    EXPECT_TRUE(child.wait()->success());
    ::close(inheritable);

    EXPECT_EQ(view.session, std::to_string(child.id())) << "the child leads its own session";
    EXPECT_EQ(view.descriptors, (std::set<std::string>{"0", "1", "2"}));
    EXPECT_EQ(view.environment.at("ZOKA_RELEASE_VERSION"), "42");
    EXPECT_EQ(view.environment.at("HOME"), "/replaced");
    EXPECT_FALSE(view.environment.contains("ZOKA_SITE_URL"));
    EXPECT_EQ(view.environment.at("PATH"), std::getenv("PATH"));
    EXPECT_EQ(view.working_folder, dir.path());
}

TEST(DetachedSpawn, WithoutDetachTheChildStaysInOurSession) {
    TempDir dir;
    auto child = start(waiting_shell(dir.path()));
    await_file(dir / "started");
    const auto view = view_of(child.id());
    write_file(dir / "go", "");
    EXPECT_TRUE(child.wait()->success());
    EXPECT_EQ(view.session, std::to_string(::getsid(0)));
}

sigset_t current_mask() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

TEST(DetachedSpawn, WritingToAClosedInputFailsWithoutASignal) {
    TempDir dir;
    // The default action of SIGPIPE would end this test program: keep it in force.
    const auto previous_handler = std::signal(SIGPIPE, SIG_DFL);
    const sigset_t mask_before = current_mask();

    auto request = shell("exec 0<&-; echo closed > closed; sleep 30");
    request.working_folder = dir.path();
    request.stdin_mode = StdStream::Pipe;
    request.detached = true;
    auto child = start(request);
    await_file(dir / "closed");

    EXPECT_EQ(child.write_stdin(std::string(200000, 't')), std::errc::broken_pipe);
    EXPECT_EQ(child.write_stdin("again"), std::errc::broken_pipe);

    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE left pending";
    const sigset_t mask_after = current_mask();
    EXPECT_EQ(sigismember(&mask_after, SIGPIPE), sigismember(&mask_before, SIGPIPE));
    EXPECT_EQ(std::signal(SIGPIPE, previous_handler), SIG_DFL);

    EXPECT_FALSE(child.kill());
    EXPECT_EQ(child.wait()->code(), 128U + SIGKILL);
}

}  // namespace
}  // namespace launcher_core::platform
