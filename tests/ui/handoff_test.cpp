// The self-update handoff and the backup cleanup: who waits for what, which event comes out,
// and what happens to the previous launcher's backup.
#include "app/handoff.hpp"

#include "lock.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "update/self_update.hpp"

#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace launcher_ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using launcher_core::InstanceLock;
using launcher_test::TempDir;
using launcher_test::write_file;

// Result of one handoff run: the event it posted, if any, and how long the call blocked, which the
// tests compare against their time limits.
struct Handoff {
    std::optional<UiEvent> event;
    Clock::duration took{};
};

// Runs the handoff synchronously on a fresh channel and times the call. It then takes one event
// and fails the test if a second one is waiting, so a handoff may post at most one event.
Handoff run_handoff(const fs::path& root, std::uint32_t pid, const std::optional<fs::path>& exe) {
    auto [sender, receiver] = make_channel<UiEvent>();
    const auto start = Clock::now();
    run_self_update_handoff(sender, root, pid, exe);
    Handoff out;
    out.took = Clock::now() - start;
    out.event = receiver.try_receive();
    EXPECT_FALSE(receiver.try_receive()) << "exactly one event";
    return out;
}

// Yields the lock carried by a SelfUpdateReady event, or null when nothing was posted or the event
// is another alternative such as HandoffLockFailed. The returned pointer shares ownership with the
// event.
std::shared_ptr<InstanceLock> held_lock(const Handoff& handoff) {
    if (!handoff.event) return nullptr;
    auto* ready = std::get_if<ui_event::SelfUpdateReady>(&*handoff.event);
    return ready ? ready->lock : nullptr;
}

TEST(SelfUpdateHandoff, NoPreviousProcessToWaitForTakesTheLockAtOnce) {
    TempDir dir;
    // Pid 0 and the test's own pid both mean there is nothing to wait for. Waiting for the current
    // process to end could never finish, so both must pass the 3s limit.
    for (std::uint32_t pid : {0U, launcher_core::platform::current_process_id()}) {
        auto handoff = run_handoff(dir / "install", pid, std::nullopt);
        auto lock = held_lock(handoff);
        ASSERT_TRUE(lock) << pid;
        EXPECT_LT(handoff.took, 3s) << pid;
        // The event carries the held lock; dropping it frees the root again.
        EXPECT_FALSE(InstanceLock::try_acquire(dir / "install"));
        // The local pointer and the copy inside the event both hold the lock. Each must be dropped
        // before the root can be acquired again.
        lock.reset();
        handoff.event.reset();
        EXPECT_TRUE(InstanceLock::try_acquire(dir / "install"));
    }
}

TEST(SelfUpdateHandoff, WaitsForThePreviousLauncherToEndThenRemovesItsBackup) {
    TempDir dir;
    const auto exe = dir / "zoka-launcher.exe";
    write_file(exe, "new");
    // The new launcher sits at exe and the previous one's backup beside it. Afterwards only the
    // backup may be gone.
    write_file(launcher_core::launcher_backup_path(exe), "old");
    // The previous launcher: holds the lock until it ends, about a second from now.
    auto taken = InstanceLock::try_acquire(dir / "install");
    ASSERT_TRUE(taken);
    // Moved into an optional so the release thread can drop it with reset() at the moment the
    // sleeper exits.
    std::optional<InstanceLock> old_lock(std::move(*taken));
    launcher_core::platform::SpawnRequest sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.arguments = {"1"};
    const auto spawned = Clock::now();  // the previous launcher cannot end sooner than a second after
    auto previous = launcher_core::platform::ChildProcess::spawn(sleeper);
    ASSERT_TRUE(previous);
    // Plays the previous launcher ending: the lock is freed only after the one-second sleeper has
    // exited, so the handoff cannot take it before then.
    std::thread release([&] {
        (void)previous->wait();
        old_lock.reset();
    });
    // The sleeper's pid is what the handoff waits on.
    auto handoff = run_handoff(dir / "install", previous->id(), exe);
    const auto handed_over = Clock::now();
    release.join();
    EXPECT_TRUE(held_lock(handoff));
    // Measured from before the spawn, so the sleeper's full second must have passed if the handoff
    // really waited.
    EXPECT_GE(handed_over - spawned, 1s);
    EXPECT_FALSE(fs::exists(launcher_core::launcher_backup_path(exe)));
    EXPECT_TRUE(fs::exists(exe));
}

TEST(SelfUpdateHandoff, AThirdLauncherHoldingTheLockMakesItFail) {
    TempDir dir;
    auto third = InstanceLock::try_acquire(dir / "install");
    ASSERT_TRUE(third);
    // With pid 0 there is nothing to wait for, so the third party's lock is the only obstacle. The
    // handoff must give up with HandoffLockFailed within 15s rather than hang.
    auto handoff = run_handoff(dir / "install", 0, std::nullopt);
    ASSERT_TRUE(handoff.event);
    EXPECT_TRUE(std::holds_alternative<ui_event::HandoffLockFailed>(*handoff.event));
    EXPECT_LT(handoff.took, 15s);
}

TEST(SelfUpdateHandoff, AnUndeletableBackupDelaysReadinessByTheBackupLimitOnly) {
    TempDir dir;
    const auto exe = dir / "zoka-launcher";
    const auto backup = launcher_core::launcher_backup_path(exe);  // "zoka-launcher.old"
    // The handoff still reports ready with the lock, but only after spending at least 9.5s on
    // deletion attempts. The backup survives them.
    write_file(backup / "in-use", "x");                            // a non-empty folder: never deleted
    auto handoff = run_handoff(dir / "install", 0, exe);
    EXPECT_TRUE(held_lock(handoff));
    EXPECT_GE(handoff.took, 9500ms);
    EXPECT_TRUE(fs::exists(backup));
}

TEST(SelfUpdateHandoff, TheThreadPostsItsOutcome) {
    TempDir dir;
    auto [sender, receiver] = make_channel<UiEvent>();
    // The thread entry point gets no exe, so only the lock is involved. The test polls until the
    // detached thread posts.
    ASSERT_TRUE(start_detached_thread(
        [sender, root = dir / "install"] { self_update_handoff_thread(sender, root, 0); }));
    std::optional<UiEvent> event;
    // The assignment inside the predicate keeps the received event once wait_until stops polling.
    launcher_test::wait_until([&] { return (event = receiver.try_receive()).has_value(); });
    ASSERT_TRUE(event);
    EXPECT_TRUE(std::holds_alternative<ui_event::SelfUpdateReady>(*event));
}

TEST(BackupCleanup, RemovesALeftoverBackupAndGivesUpQuicklyOnOneItCannotDelete) {
    TempDir dir;
    const auto exe = dir / "zoka-launcher.exe";
    // The backup name puts .old before the .exe extension; with no extension it is appended, as
    // above.
    write_file(dir / "zoka-launcher.old.exe", "old");
    // Called directly rather than on a thread, so the deletion has finished when the call returns.
    launcher_backup_cleanup_thread(exe);
    EXPECT_FALSE(fs::exists(dir / "zoka-launcher.old.exe"));
    launcher_backup_cleanup_thread(exe);  // nothing left: nothing to do

    write_file(dir / "zoka-launcher.old.exe" / "in-use", "x");
    const auto start = Clock::now();
    launcher_backup_cleanup_thread(exe);
    const auto took = Clock::now() - start;
    // The cleanup keeps trying for at least 200ms and gives up before 5s, much sooner than the
    // handoff's limit.
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(fs::exists(dir / "zoka-launcher.old.exe"));
}

}  // namespace
}  // namespace launcher_ui
