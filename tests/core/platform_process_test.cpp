// The process layer against a real program (tests/fixtures/process_probe): argument vectors
// passed unchanged, working folder, standard streams, exit codes and deaths, stopping, waiting on
// a process by id, the detached start (own session or process group, only the standard streams,
// added environment) and a write to a child that closed its input, which must not touch this
// process's signal handling.
#include "platform/process.hpp"

#include "lock.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace launcher_core::platform {
namespace {

using namespace std::chrono_literals;
using launcher_test::Need;
using launcher_test::read_file;
using launcher_test::TempDir;
using launcher_test::write_file;
using Clock = std::chrono::steady_clock;

// The probe doing `mode` with `args`, in `folder` when one is given.
SpawnRequest probe(std::string mode, std::vector<std::string> args = {},
                   std::optional<std::filesystem::path> folder = std::nullopt) {
    SpawnRequest request;
    request.program = ZOKA_PROCESS_PROBE;
    request.arguments = {std::move(mode)};
    request.arguments.insert(request.arguments.end(), args.begin(), args.end());
    request.working_folder = std::move(folder);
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

// Waits until `path` exists (the child's sign that it reached a point).
void await_file(const std::filesystem::path& path) {
    ASSERT_TRUE(launcher_test::wait_until([&] { return std::filesystem::exists(path); })) << path;
}

TEST(ProcessSpawn, ArgumentsArriveUnchangedInTheWorkingFolder) {
    TempDir dir;
    // Quotes and backslashes are what a Windows command line must escape; the rest is plain.
    const std::vector<std::string> args = {"plain", "with space", "", "quote\"and'dollar$HOME", "--flag", "ünï",
                                           "back\\slash\\", "a\\\\\"b", "tab\there"};
    EXPECT_EQ(run_to_end(probe("args", args, dir.path())), (ExitStatus{ExitStatus::Kind::Code, 0}));
    std::string expected;
    for (const auto& arg : args) expected += "[" + arg + "]\n";
    EXPECT_EQ(read_file(dir / "args"), expected);
    EXPECT_EQ(read_file(dir / "cwd"), dir.path().string() + "\n");
}

TEST(ProcessSpawn, StartFailuresAreTheSystemsErrors) {
    TempDir dir;
    write_file(dir / "not-a-program", "#!/bin/sh\n");
    struct Case {
        const char* name;
        SpawnRequest request;
        std::error_code expected;
    };
    SpawnRequest missing;
    missing.program = dir / "missing";
    SpawnRequest not_executable;
    not_executable.program = dir / "not-a-program";
    // No search path: a bare name is not looked up in PATH.
    SpawnRequest bare;
    bare.program = "sh";
    // Without permission to run (POSIX), or with content the system cannot start (Windows).
    const int refused = launcher_test::missing(Need::PosixPermissions) ? ENOEXEC : EACCES;
    for (const auto& c : {Case{"missing", missing, launcher_test::os_error(ENOENT)},
                          Case{"not executable", not_executable, launcher_test::os_error(refused)},
                          Case{"bad working folder", probe("exit", {"0"}, dir / "no-such-folder"),
                               launcher_test::missing_working_folder_error()},
                          Case{"bare name", bare, launcher_test::os_error(ENOENT)}}) {
        auto child = ChildProcess::spawn(c.request);
        ASSERT_FALSE(child.has_value()) << c.name;
        EXPECT_EQ(child.error(), c.expected) << c.name;
    }
}

TEST(ProcessSpawn, ExitCodesAndDeaths) {
    struct Case {
        std::vector<std::string> args;
        ExitStatus status;
        std::uint32_t code;
    };
    std::vector<Case> cases = {
        {{"exit", "0"}, {ExitStatus::Kind::Code, 0}, 0},
        {{"exit", "3"}, {ExitStatus::Kind::Code, 3}, 3},
        {{"exit", "255"}, {ExitStatus::Kind::Code, 255}, 255},
        {{"killed"}, launcher_test::killed_status(), launcher_test::killed_status().code()},
    };
    if (!launcher_test::missing(Need::SignalDeaths)) {
        cases.push_back({{"signal", std::to_string(SIGSEGV)}, {ExitStatus::Kind::Signal, 11}, 139});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto request = probe(c.args[0], {c.args.begin() + 1, c.args.end()});
        auto status = run_to_end(request);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(status.code(), c.code);
        EXPECT_EQ(status.success(), c.code == 0);
    }
}

TEST(ProcessSpawn, PipedStderrIsReadWithoutBlocking) {
    TempDir dir;
    auto request = probe("stderr-then-go", {}, dir.path());
    request.stderr_mode = StdStream::Pipe;
    auto child = start(request);

    std::string text;
    const auto deadline = Clock::now() + launcher_test::kEventLimit;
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
    auto request = probe("copy-stdin", {}, dir.path());
    request.stdin_mode = StdStream::Null;
    request.stdout_mode = StdStream::Null;
    request.stderr_mode = StdStream::Null;
    EXPECT_TRUE(run_to_end(request).success());
    EXPECT_EQ(read_file(dir / "got"), "");

    request.stdin_mode = StdStream::Pipe;
    auto child = start(request);
    EXPECT_FALSE(child.write_stdin(std::string("ticket\0bytes\r\n", 14)));
    child.close_stdin();
    EXPECT_TRUE(child.wait()->success());
    EXPECT_EQ(read_file(dir / "got"), std::string("ticket\0bytes\r\n", 14));

    request.stdout_mode = StdStream::Pipe;
    EXPECT_EQ(ChildProcess::spawn(request).error(), std::errc::invalid_argument);
}

TEST(ProcessControl, TryWaitKillAndReap) {
    TempDir dir;
    auto child = start(probe("wait", {}, dir.path()));
    auto running = child.try_wait();
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(running->has_value());
    EXPECT_FALSE(child.kill());
    EXPECT_EQ(child.wait(), launcher_test::killed_status());
    // Once reaped, the id may belong to someone else: kill does nothing, the status stays.
    EXPECT_FALSE(child.kill());
    auto after = child.try_wait();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, std::optional(launcher_test::killed_status()));
}

TEST(ProcessControl, DroppingTheHandleLeavesTheProcessRunning) {
    TempDir dir;
    std::uint32_t pid = 0;
    {
        auto child = start(probe("wait", {}, dir.path()));
        pid = child.id();
    }
    auto watch = ProcessWatch::open(pid);
    ASSERT_TRUE(watch.has_value());
    EXPECT_FALSE(watch->wait_for_exit(50ms));
    write_file(dir / "go", "");
    EXPECT_TRUE(watch->wait_for_exit(launcher_test::kEventLimit));
    EXPECT_EQ(read_file(dir / "gone"), "done\n");
}

TEST(ProcessWatchTest, WaitsOnAnyProcessById) {
    EXPECT_FALSE(ProcessWatch::open(0).has_value());
    EXPECT_FALSE(ProcessWatch::open(0xFFFFFFF0U).has_value());

    TempDir dir;
    auto child = start(probe("wait", {}, dir.path()));
    auto watch = ProcessWatch::open(child.id());
    ASSERT_TRUE(watch.has_value());
    const auto before = Clock::now();
    EXPECT_FALSE(watch->wait_for_exit(100ms));
    EXPECT_GE(Clock::now() - before, 100ms);
    write_file(dir / "go", "");
    EXPECT_TRUE(watch->wait_for_exit(launcher_test::kEventLimit));

    // Ended and reaped: nothing left to open.
    EXPECT_TRUE(child.wait()->success());
    EXPECT_FALSE(ProcessWatch::open(child.id()).has_value());
}

TEST(ProcessFiles, AllowExecutionFollowsReadPermission) {
    ZOKA_SKIP_WITHOUT(Need::PosixPermissions);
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
}

TEST(ProcessFiles, AllowExecutionMakesACopiedProgramStartable) {
    TempDir dir;
    const auto copy = dir.path() / std::filesystem::path(ZOKA_PROCESS_PROBE).filename();
    std::filesystem::copy_file(ZOKA_PROCESS_PROBE, copy);
    // Assembled files are written without permission to run.
    std::filesystem::permissions(copy, std::filesystem::perms(0644));
    EXPECT_FALSE(allow_execution(copy));
    auto request = probe("exit", {"7"});
    request.program = copy;
    EXPECT_EQ(run_to_end(request).value, 7U);
    EXPECT_EQ(allow_execution(dir / "missing"), std::errc::no_such_file_or_directory);
}

TEST(ProcessFiles, CurrentExecutableIsThisTestProgram) {
    auto path = current_executable_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->stem(), "core_tests");
    EXPECT_TRUE(std::filesystem::equivalent(*path, ZOKA_CORE_TESTS_PROGRAM));
}

// The detached start of a long-lived program (the game client).

// What the probe reported of itself in "facts": by key ("env" by name).
std::map<std::string, std::string> facts_in(const std::filesystem::path& folder) {
    std::map<std::string, std::string> facts;
    std::istringstream in(read_file(folder / "facts"));
    for (std::string line; std::getline(in, line);) {
        auto space = line.find(' ');
        std::string key = line.substr(0, space);
        std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "env") {
            space = value.find(' ');
            key += " " + value.substr(0, space);
            value = value.substr(space + 1);
        }
        facts[key] = value;
    }
    return facts;
}

TEST(DetachedSpawn, OwnSessionOnlyStandardStreamsAndAddedEnvironment) {
    TempDir dir;
    // Held open by this process while the child starts: none of them may reach the child, also
    // not one left inheritable.
    auto lock = InstanceLock::try_acquire(dir / "root");
    ASSERT_TRUE(lock.has_value());
    std::optional<launcher_test::InheritableFile> inheritable(std::in_place);

    auto request = probe("facts", {"ZOKA_RELEASE_VERSION", "HOME", "ZOKA_SITE_URL", "PATH"}, dir.path());
    request.detached = true;
    request.stdin_mode = StdStream::Pipe;
    request.added_environment = {{"ZOKA_RELEASE_VERSION", "42"}, {"HOME", "/replaced"}};
    auto child = start(request);
    await_file(dir / "started");
    write_file(dir / "go", "");
    EXPECT_TRUE(child.wait()->success());
    inheritable.reset();

    const auto facts = facts_in(dir.path());
    EXPECT_EQ(facts.at("session_leader"), "yes") << "the child leads its own session or process group";
    EXPECT_EQ(facts.at("fds"), launcher_test::missing(Need::DescriptorListing) ? "unknown" : "0 1 2");
    EXPECT_EQ(facts.at("env ZOKA_RELEASE_VERSION"), "42");
    EXPECT_EQ(facts.at("env HOME"), "/replaced");
    EXPECT_EQ(facts.at("env ZOKA_SITE_URL"), "absent");
    EXPECT_EQ(facts.at("env PATH"), std::getenv("PATH"));
    EXPECT_EQ(facts.at("cwd"), dir.path().string());
}

TEST(DetachedSpawn, WithoutDetachTheChildStaysInOurSession) {
    TempDir dir;
    auto child = start(probe("facts", {}, dir.path()));
    await_file(dir / "started");
    write_file(dir / "go", "");
    EXPECT_TRUE(child.wait()->success());
    EXPECT_EQ(facts_in(dir.path()).at("session_leader"), "no");
}

TEST(DetachedSpawn, WritingToAClosedInputFailsWithoutASignal) {
    TempDir dir;
    // The default action of SIGPIPE would end this test program: keep it in force.
    const launcher_test::DefaultBrokenPipeAction default_action;

    auto request = probe("close-stdin", {}, dir.path());
    request.stdin_mode = StdStream::Pipe;
    request.detached = true;
    auto child = start(request);
    await_file(dir / "closed");

    EXPECT_EQ(child.write_stdin(std::string(200000, 't')), std::errc::broken_pipe);
    EXPECT_EQ(child.write_stdin("again"), std::errc::broken_pipe);
    launcher_test::expect_no_broken_pipe_signal();

    EXPECT_FALSE(child.kill());
    EXPECT_EQ(child.wait()->code(), launcher_test::killed_status().code());
}

}  // namespace
}  // namespace launcher_core::platform
