// The process that the kill tests kill: it takes the install root's lock, says "ready" on its
// standard error (the stream its starter reads), and then runs the scenario's apply transaction
// ("apply") or the recovery of what a killed apply left ("recover"). Exit code 0 when that
// succeeded, 1 when it failed, 2 for a wrong command line.
//
// "hold-lock <install root>" takes the lock, says "ready" and holds it until killed.
// "wait-for-go <folder>" ends once a file "go" appears in the folder (other tests' waited-on
// process).
//
// "disk-full <folder>" runs the disk-full cases on a 1 MiB volume of its own mounted at the
// folder (small_volume.hpp), and prints one "case: outcome" line each; "unavailable" when no such volume can be had here.
#include "error.hpp"
#include "lock.hpp"
#include "support/apply_kill_scenario.hpp"
#include "support/install_checks.hpp"
#include "update/apply.hpp"
#include "update/apply_junctions.hpp"
#include "update/assemble.hpp"
#include "update/layout.hpp"
#include "update/recovery.hpp"

#include "small_volume.hpp"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace launcher_core;
using namespace launcher_test;

std::string outcome(const Result<void>& result) { return result ? "ok" : core_error_to_string(result.error()); }
template <typename T>
std::string outcome(const Result<T>& result) { return result ? "ok" : core_error_to_string(result.error()); }

std::string intact(const fs::path& root, const UpdatePair& update) {
    auto differences = install_differences(root, update.old_release, update.old_trust);
    return differences.empty() ? "yes" : differences;
}

void prepare_old(const fs::path& root, const UpdatePair& update) {
    install_release(root, update.old_release, update.old_trust);
    (void)mount_component_junctions(root, fake_active_state(update.old_release));
    fill_chunk_store(root, update.new_release);
}

// Takes the install root's lock and holds it until killed (at most a minute).
int hold_lock(const fs::path& root) {
    auto lock = InstanceLock::try_acquire(root);
    if (!lock) {
        std::fprintf(stderr, "%s\n", core_error_to_string(lock.error()).c_str());
        return 1;
    }
    std::fprintf(stderr, "ready\n");
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
}

// Ends once a file "go" appears in `folder` (or after 30 s).
int wait_for_go(const fs::path& folder) {
    for (int i = 0; i < 3000; ++i) {
        std::error_code error;
        if (fs::exists(folder / "go", error)) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

int disk_full(const fs::path& folder) {
    if (!enter_small_volume(folder)) {
        std::fprintf(stderr, "unavailable\n");
        return 0;
    }
    const auto update = small_update();
    const std::string txn = "txn-disk-full";

    // Staging on a full disk, then again with room.
    {
        const auto root = folder / "staging-case";
        prepare_old(root, update);
        const auto plan = plan_update(root, update.old_release, update.new_release);
        const auto staging = *txn_staging_dir(root, txn);
        auto ballast = eat_space(folder);
        std::fprintf(stderr, "staging: %s\n", outcome(assemble_staged_files(root, plan, staging, {})).c_str());
        std::fprintf(stderr, "staging old intact: %s\n", intact(root, update).c_str());
        fs::remove(ballast);
        fs::remove_all(staging);
        std::fprintf(stderr, "staging with room: %s\n", outcome(assemble_staged_files(root, plan, staging, {})).c_str());
        fs::remove_all(root);
    }
    // The journal cannot be written.
    {
        const auto root = folder / "journal-case";
        prepare_old(root, update);
        const auto plan = plan_update(root, update.old_release, update.new_release);
        (void)assemble_staged_files(root, plan, *txn_staging_dir(root, txn), {});
        auto ballast = eat_space(folder);
        auto applied = apply_transaction(root, txn, plan, update.new_trust, fake_active_state(update.old_release), {}, {});
        std::fprintf(stderr, "journal: %s\n", outcome(applied).c_str());
        std::fprintf(stderr, "journal old intact: %s\n", intact(root, update).c_str());
        fs::remove(ballast);
        fs::remove_all(root);
    }
    // The disk fills up while the ops run: the commit marker cannot be written.
    {
        const auto root = folder / "commit-case";
        prepare_old(root, update);
        const auto plan = plan_update(root, update.old_release, update.new_release);
        (void)assemble_staged_files(root, plan, *txn_staging_dir(root, txn), {});
        fs::path ballast;
        auto applied = apply_transaction(root, txn, plan, update.new_trust, fake_active_state(update.old_release), {},
                                         [&](const CrashPoint& point) -> Result<bool> {
                                             if (point.is<CrashPoint::BeforeJunctions>()) ballast = eat_space(folder);
                                             return false;
                                         });
        std::fprintf(stderr, "commit: %s\n", outcome(applied).c_str());
        std::fprintf(stderr, "commit old intact: %s\n", intact(root, update).c_str());
        fs::remove(ballast);
        auto lock = InstanceLock::try_acquire(root);
        std::fprintf(stderr, "commit recovery: %s\n", lock ? outcome(recover_pending_transaction(*lock, root)).c_str() : "no lock");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: apply_kill_helper apply|recover|disk-full|hold-lock|wait-for-go <folder>\n");
        return 2;
    }
    const std::string_view mode = argv[1];
    const std::filesystem::path root = argv[2];
    using namespace launcher_core;
    if (mode == "disk-full") return disk_full(root);
    if (mode == "hold-lock") return hold_lock(root);
    if (mode == "wait-for-go") return wait_for_go(root);
    if (mode != "apply" && mode != "recover") return 2;

    const auto& scenario = launcher_test::kill_scenario();
    // Built before the lock and the "ready" line, so that a kill after "ready" lands in the work.
    const auto plan = launcher_test::kill_scenario_plan(root);
    const std::optional<ActiveState> installed = launcher_test::fake_active_state(scenario.update.old_release);

    auto lock = InstanceLock::try_acquire(root);
    if (!lock) {
        std::fprintf(stderr, "%s\n", core_error_to_string(lock.error()).c_str());
        return 1;
    }
    std::fprintf(stderr, "ready\n");

    if (mode == "apply") {
        auto applied = apply_transaction(root, scenario.txn_id, plan, scenario.update.new_trust, installed, {}, {});
        if (!applied) {
            std::fprintf(stderr, "%s\n", core_error_to_string(applied.error()).c_str());
            return 1;
        }
        return 0;
    }
    auto recovered = recover_pending_transaction(*lock, root);
    if (!recovered) {
        std::fprintf(stderr, "%s\n", core_error_to_string(recovered.error()).c_str());
        return 1;
    }
    return 0;
}
