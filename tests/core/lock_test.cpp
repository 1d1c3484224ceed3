// The install-root instance lock (within one process and across processes, waiting with a
// time-out).
#include "lock.hpp"

#include "support/child_process.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>


namespace launcher_core {
namespace {

using launcher_test::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void expect_already_running(const Result<InstanceLock>& result, const std::filesystem::path& root) {
    ASSERT_FALSE(result) << "the lock was granted twice";
    const auto* running = result.error().get_if<CoreError::AlreadyRunning>();
    ASSERT_NE(running, nullptr) << core_error_to_string(result.error());
    EXPECT_EQ(running->path, root / "state" / "launcher.lock");
}

TEST(InstanceLock, LockFileLivesInTheStateFolder) {
    EXPECT_EQ(launcher_lock_path("/games/lv"), std::filesystem::path("/games/lv/state/launcher.lock"));
}

TEST(InstanceLock, CreatesStateFolderAndEmptyLockFileAndNeverTruncates) {
    TempDir dir;
    const auto root = dir / "root";
    {
        auto lock = InstanceLock::try_acquire(root);
        ASSERT_TRUE(lock) << core_error_to_string(lock.error());
        EXPECT_EQ(lock->path(), launcher_lock_path(root));
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(launcher_lock_path(root)));
    EXPECT_EQ(std::filesystem::file_size(launcher_lock_path(root)), 0u);

    launcher_test::write_file(launcher_lock_path(root), "left by someone");
    ASSERT_TRUE(InstanceLock::try_acquire(root));
    EXPECT_EQ(launcher_test::read_file(launcher_lock_path(root)), "left by someone");
}

TEST(InstanceLock, SecondAcquisitionInTheSameProcessIsRefusedUntilTheFirstIsDropped) {
    TempDir dir;
    std::optional<Result<InstanceLock>> first = InstanceLock::try_acquire(dir.path());
    ASSERT_TRUE(*first);
    expect_already_running(InstanceLock::try_acquire(dir.path()), dir.path());

    // Moving the held value keeps the lock held.
    std::optional<InstanceLock> moved(std::move(**first));
    first.reset();
    expect_already_running(InstanceLock::try_acquire(dir.path()), dir.path());

    moved.reset();
    EXPECT_TRUE(InstanceLock::try_acquire(dir.path()));
}

TEST(InstanceLock, HolderInAnotherProcessIsAnotherLauncher) {
    TempDir dir;
    {
        auto holder = launcher_test::ChildProcess::start(ZOKA_APPLY_KILL_HELPER, {"hold-lock", dir.path().string()});
        ASSERT_EQ(holder.read_line(), "ready");
        expect_already_running(InstanceLock::try_acquire(dir.path()), dir.path());
        holder.kill();  // a killed holder's lock goes with it
        (void)holder.wait();
    }
    auto held = InstanceLock::try_acquire(dir.path());
    ASSERT_TRUE(held);

    // And the other way round: this process holds it, a second process is refused.
    auto second = launcher_test::ChildProcess::start(ZOKA_APPLY_KILL_HELPER, {"hold-lock", dir.path().string()});
    const std::string refusal = second.read_line();
    EXPECT_EQ(second.wait(), 1) << refusal;
    EXPECT_EQ(refusal, core_error_to_string(CoreError::AlreadyRunning{launcher_lock_path(dir.path())}));
}

TEST(InstanceLock, OtherFailuresAreIoErrorsNotAlreadyRunning) {
    TempDir dir;
    // A file where the state folder should be: the folder cannot be created.
    launcher_test::write_file(dir / "a" / "state", "");
    auto blocked = InstanceLock::try_acquire(dir / "a");
    ASSERT_FALSE(blocked);
    const auto* io = blocked.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr) << core_error_to_string(blocked.error());
    EXPECT_EQ(io->path, dir / "a" / "state");

    // A folder where the lock file should be: the lock file cannot be opened.
    std::filesystem::create_directories(launcher_lock_path(dir / "b"));
    auto unopenable = InstanceLock::acquire_until(dir / "b", 200ms);
    ASSERT_FALSE(unopenable);
    io = unopenable.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr) << core_error_to_string(unopenable.error());
    EXPECT_EQ(io->path, launcher_lock_path(dir / "b"));
}

// A link where `state` or the lock file should be, dangling or not, is never followed: the lock
// is refused naming that path, and nothing is created or locked where the link leads.
TEST(InstanceLock, ALinkAtTheStateFolderOrTheLockFileIsRefused) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    struct Case {
        const char* name;
        std::string at;      // the entry that is a link, below the root
        std::string target;  // where it leads, below the folder outside
    };
    const std::vector<Case> cases = {
        {"state to a folder", "state", "folder"},
        {"state dangling", "state", "missing-folder"},
        {"lock file to a file", "state/launcher.lock", "folder/file"},
        {"lock file dangling", "state/launcher.lock", "missing-file"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto root = dir / "root";
        const auto outside = dir / "outside";
        launcher_test::write_file(outside / "folder/file", "someone else's");
        std::filesystem::create_directories(root / "state");
        std::filesystem::remove(root / c.at);
        std::filesystem::create_symlink(outside / c.target, root / c.at);

        auto taken = InstanceLock::try_acquire(root);
        ASSERT_FALSE(taken) << c.name;
        EXPECT_EQ(core_error_to_string(taken.error()),
                  "path '" + (root / c.at).string() + "' escapes root or crosses a reparse point/symlink")
            << c.name;
        EXPECT_FALSE(std::filesystem::exists(outside / "missing-folder")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(outside / "missing-file")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(outside / "folder/launcher.lock")) << c.name;
        EXPECT_EQ(launcher_test::read_file(outside / "folder/file"), "someone else's") << c.name;
    }
}

// What a write into `state` that failed on a full disk leaves behind goes once the lock is held;
// every other entry stays, also one whose name only looks like such a file.
TEST(InstanceLock, StaleTemporaryFilesOfStateWritesAreRemovedUnderTheLock) {
    TempDir dir;
    const auto state = dir / "root" / "state";
    const std::vector<std::string> stale = {".trust_state.json.tmp.4120.0", ".active.json.tmp.1.22", ".x.tmp.7.3"};
    std::vector<std::string> kept = {"trust_state.json", ".x.tmp.12", ".tmp.1.2",     "x.tmp.1.2",
                                     ".x.tmp.1.2x",      ".x.tmp..2", ".x.tmp.1.2.y"};
#ifndef _WIN32
    kept.push_back(".x.tmp.1.");  // Windows drops a name's trailing dot
#endif
    for (const auto& name : stale) launcher_test::write_file(state / name, "partial");
    for (const auto& name : kept) launcher_test::write_file(state / name, "kept");
    std::filesystem::create_directories(state / ".folder.tmp.1.2");

    auto lock = InstanceLock::try_acquire(dir / "root");
    ASSERT_TRUE(lock) << core_error_to_string(lock.error());
    remove_stale_state_temp_files(*lock);

    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(state)) left.insert(entry.path().filename().string());
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert({".folder.tmp.1.2", "launcher.lock"});
    EXPECT_EQ(left, expected);
}

TEST(InstanceLockWait, ZeroTimeOutTriesOnceAndAShortOneGivesUp) {
    TempDir dir;
    auto held = InstanceLock::try_acquire(dir.path());
    ASSERT_TRUE(held);

    auto start = Clock::now();
    expect_already_running(InstanceLock::acquire_until(dir.path(), 0ms), dir.path());
    EXPECT_LT(Clock::now() - start, 40ms) << "a zero time-out must not wait for a retry";

    start = Clock::now();
    expect_already_running(InstanceLock::acquire_until(dir.path(), 200ms), dir.path());
    EXPECT_GE(Clock::now() - start, 200ms);
}

TEST(InstanceLockWait, SucceedsSoonAfterTheHolderLetsGo) {
    TempDir dir;
    auto held = InstanceLock::try_acquire(dir.path());
    ASSERT_TRUE(held);
    Clock::time_point released;
    std::thread holder([&] {
        std::this_thread::sleep_for(1s);
        released = Clock::now();
        held = fail(CoreError::NoMirrors{});  // drops the lock
    });
    const auto start = Clock::now();
    auto waited = InstanceLock::acquire_until(dir.path(), 3s);
    const auto acquired = Clock::now();
    holder.join();
    ASSERT_TRUE(waited) << core_error_to_string(waited.error());
    EXPECT_GE(acquired - start, 900ms);
    // Retries are 40 ms apart; the margin allows for a loaded test machine.
    EXPECT_LT(acquired - released, 500ms);
}

}  // namespace
}  // namespace launcher_core
