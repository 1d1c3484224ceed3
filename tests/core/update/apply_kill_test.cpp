// The kill test: a helper process applies a real staged update (hundreds of files, some deleted,
// junctions) and is killed with SIGKILL at a random moment; in every second run the recovery is
// started in a helper too and killed as well. The recovery of the next start must then reach
// the old or the new release entirely. ZOKA_KILL_RUNS sets the number of runs (5 by default;
// the long variant runs a thousand).
#include "lock.hpp"
#include "support/apply_kill_scenario.hpp"
#include "support/child_process.hpp"
#include "support/install_checks.hpp"
#include "support/temp_dir.hpp"
#include "update/layout.hpp"
#include "update/recovery.hpp"
#include "support/system.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace launcher_test;
using Clock = std::chrono::steady_clock;

int run_count() {
    const char* text = std::getenv("ZOKA_KILL_RUNS");
    int runs = text ? std::atoi(text) : 0;
    return runs > 0 ? runs : 5;
}

// Starts the helper on `root` and returns it once it has said "ready".
// ZOKA_APPLY_KILL_HELPER in the environment names another copy of the helper (for a long run
// from a frozen copy of the binaries).
std::string helper_program() {
    const char* program = std::getenv("ZOKA_APPLY_KILL_HELPER");
    return program && *program ? program : ZOKA_APPLY_KILL_HELPER;
}

ChildProcess start_helper(const std::string& mode, const fs::path& root) {
    auto child = ChildProcess::start(helper_program(), {mode, root.string()});
    EXPECT_EQ(child.read_line(), "ready");
    return child;
}

// How long the helper's apply takes from "ready" to its end, on a root of its own.
Clock::duration measure_apply(const fs::path& root) {
    prepare_kill_scenario(root);
    auto child = start_helper("apply", root);
    auto start = Clock::now();
    EXPECT_EQ(child.wait(), 0);
    return Clock::now() - start;
}

TEST(ApplyKill, RecoveryAfterAKillAtARandomMomentReachesTheOldOrTheNewRelease) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    const int runs = run_count();
    const auto& update = kill_scenario().update;
    TempDir dir(memory_backed_temp_base());
    const auto span = measure_apply(dir / "measure");
    ASSERT_EQ(install_side(dir / "measure", update), InstallSide::New);

    std::mt19937_64 random(std::random_device{}());
    // A little past the end too, so that some kills find the apply finished.
    std::uniform_int_distribution<std::int64_t> delay_us(
        0, std::chrono::duration_cast<std::chrono::microseconds>(span).count() * 11 / 10);
    int old_side = 0, new_side = 0, mixed = 0, recoveries_killed = 0;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(run);
        const auto root = dir / ("run-" + std::to_string(run));
        prepare_kill_scenario(root);
        {
            auto child = start_helper("apply", root);
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
            child.kill();
            (void)child.wait();
        }
        if (run % 2 == 1 && fs::exists(transaction_journal_path(root))) {
            auto child = start_helper("recover", root);
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random) / 2));
            child.kill();
            (void)child.wait();
            ++recoveries_killed;
        }

        auto lock = InstanceLock::try_acquire(root);
        ASSERT_TRUE(lock);
        auto recovered = recover_pending_transaction(*lock, root);
        ASSERT_TRUE(recovered) << core_error_to_string(recovered.error());
        auto again = recover_pending_transaction(*lock, root);
        ASSERT_TRUE(again);
        EXPECT_FALSE(*again);

        switch (install_side(root, update)) {
            case InstallSide::Old: ++old_side; break;
            case InstallSide::New: ++new_side; break;
            case InstallSide::Mixed:
                ++mixed;
                ADD_FAILURE() << "mixed install after a kill:\n"
                              << install_differences(root, update.old_release, update.old_trust);
                break;
        }
        expect_client_junctions(root);
        fs::remove_all(root);
    }
    std::printf("kill runs: %d (recoveries also killed: %d); old release: %d, new release: %d, mixed: %d\n", runs,
                recoveries_killed, old_side, new_side, mixed);
    EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace launcher_core
