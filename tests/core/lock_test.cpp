// The install-root instance lock (within one process and across processes, waiting with a
// time-out) and the free-space check.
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

class FixedProbe final : public DiskSpaceProbe {
public:
    explicit FixedProbe(Result<std::uint64_t> answer) : answer_(std::move(answer)) {}
    Result<std::uint64_t> available_space(const std::filesystem::path& path) const override {
        asked_ = path;
        return answer_;
    }
    mutable std::filesystem::path asked_;

private:
    Result<std::uint64_t> answer_;
};

TEST(EnsureFreeSpace, ExactlyEnoughIsEnoughAndOneByteLessIsNot) {
    const std::filesystem::path root = "/games/lv";
    struct Row {
        std::uint64_t available;
        std::uint64_t need;
        bool enough;
    };
    const std::vector<Row> rows = {
        {1000, 1000, true}, {1000, 1001, false}, {1000, 0, true}, {0, 0, true}, {0, 1, false},
        {UINT64_MAX, UINT64_MAX, true}, {UINT64_MAX - 1, UINT64_MAX, false},
    };
    for (const auto& row : rows) {
        const FixedProbe probe(row.available);
        const auto result = ensure_free_space(probe, root, row.need);
        EXPECT_EQ(probe.asked_, root);
        if (row.enough) {
            ASSERT_TRUE(result) << row.available << " for " << row.need;
            EXPECT_EQ(*result, row.available);
        } else {
            ASSERT_FALSE(result) << row.available << " for " << row.need;
            const auto* space = result.error().get_if<CoreError::InsufficientDiskSpace>();
            ASSERT_NE(space, nullptr);
            EXPECT_EQ(space->path, root);
            EXPECT_EQ(space->need, row.need);
            EXPECT_EQ(space->available, row.available);
        }
    }
}

TEST(EnsureFreeSpace, TheProbesErrorComesBackUnchanged) {
    const FixedProbe probe(fail(io_path_error("/games", ENOENT)));
    const auto result = ensure_free_space(probe, "/games/lv", 1);
    ASSERT_FALSE(result);
    const auto* io = result.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->path, "/games");
    EXPECT_EQ(io->error.value(), ENOENT);
}

TEST(FreeSpace, MeasuresTheNearestExistingAncestor) {
    TempDir dir;
    launcher_test::write_file(dir / "file", "x");
    struct Row {
        std::filesystem::path path;
        std::filesystem::path measured;
    };
    const std::vector<Row> rows = {
        {dir.path(), dir.path()},
        {dir / "not" / "yet" / "installed", dir.path()},
        {dir / "file", dir / "file"},
        {"no-such-folder-7f3a/sub/dir", "."},
        {"", "."},
    };
    for (const auto& row : rows) EXPECT_EQ(nearest_existing_ancestor(row.path), row.measured) << row.path;

    const SystemDiskSpaceProbe probe;
    for (const auto& path : {dir / "not" / "yet" / "installed", std::filesystem::path("no-such-folder-7f3a/x")}) {
        const auto space = probe.available_space(path);
        ASSERT_TRUE(space) << core_error_to_string(space.error());
        EXPECT_GT(*space, 0u) << path;
    }
}

TEST(FreeSpace, ALinkThatLeadsNowhereDoesNotExist) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    TempDir dir;
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_EQ(nearest_existing_ancestor(dir / "dangling" / "x"), dir.path());
}

}  // namespace
}  // namespace launcher_core
