// The install-root instance lock (within one process and across processes, waiting with a
// time-out).
#include "lock.hpp"

#include "support/child_process.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>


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

TEST(InstanceLockWait, ZeroTimeOutTriesOnceAndAShortOneGivesUp) {
    TempDir dir;
    auto held = InstanceLock::try_acquire(dir.path());
    ASSERT_TRUE(held);

    // Retries are 40 ms apart: tries that each waited for one would take a second at least.
    constexpr int kTries = 25;
    auto start = Clock::now();
    for (int i = 0; i < kTries; ++i) expect_already_running(InstanceLock::acquire_until(dir.path(), 0ms), dir.path());
    EXPECT_LT(Clock::now() - start, kTries * 40ms) << "a zero time-out must not wait for a retry";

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
        std::this_thread::sleep_for(300ms);
        released = Clock::now();
        held = fail(CoreError::NoMirrors{});  // drops the lock
    });
    auto waited = InstanceLock::acquire_until(dir.path(), 60s);
    const auto acquired = Clock::now();
    holder.join();
    ASSERT_TRUE(waited) << core_error_to_string(waited.error());
    EXPECT_GE(acquired, released);
    // Retries are 40 ms apart: the next one takes it, however long a loaded machine makes that.
    EXPECT_LT(acquired - released, 5s);
}

}  // namespace
}  // namespace launcher_core
