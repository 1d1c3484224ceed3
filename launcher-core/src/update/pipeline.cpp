#include "update/pipeline.hpp"

#include "cache_repair/cache_repair.hpp"
#include "disk_space.hpp"
#include "download/chunk_store.hpp"
#include "fs/junction.hpp"
#include "platform/open_folder.hpp"
#include "saturating.hpp"
#include "update/apply.hpp"
#include "update/apply_junctions.hpp"
#include "update/assemble.hpp"
#include "update/layout.hpp"
#include "update/recover_and_load.hpp"
#include "update/recovery.hpp"
#include "utc_time.hpp"

#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace launcher_core {

namespace {

// Frees what only the download and the assembly needed: the chunk list of every planned file and
// where the reusable chunks lie. For a large release these are tens of megabytes, which would
// otherwise stay through the apply, the phase that needs the most memory of its own.
void drop_assembly_data(UpdatePlan& plan) {
    for (auto& file : plan.files_to_write) std::vector<ChunkRef>().swap(file.entry.chunks);
    std::map<std::string, LocalChunkSource>().swap(plan.local_chunks);
    std::vector<ChunkRef>().swap(plan.chunks_to_download);
}

// The installed state a run starts from. One that was read and is not a valid state fails an
// update, but a repair counts it as nothing installed: repair is the player's way back from it,
// and its full check keeps every file on disk that already matches the release. A file that could
// not be read at all (an I/O, permission or sharing error) may be a good state read at a bad
// moment: taken as nothing installed, the repair would write a state without the optional
// components the player chose and leave their files untracked, so the run fails with the error.
Result<std::optional<ActiveState>> installed_before_run(const Updater& updater, bool repair) {
    auto installed = updater.load_active_state();
    if (!installed && repair && installed.error().is<CoreError::Json>()) return std::optional<ActiveState>{};
    return installed;
}

// The run's plan, as `Updater::plan_for_client` makes it (a repair is a full check), from the
// installed state above.
Result<UpdatePlan> plan_run(const Updater& updater, const VerifiedRelease& release, const GameRun& run,
                            const std::optional<ActiveState>& installed) {
    const auto components = components_for_client(run.kind, release.manifest);
    const auto& settings = updater.settings();
    return build_update_plan(settings.install_root, installed, release.manifest, components, run.repair,
                             settings.reserve_free_bytes, run.progress);
}

// Whether the state the plan leaves mounts a component through a junction: the plan's components
// and the installed ones the release still lists, as the apply mounts them.
bool plan_mounts_junctions(const UpdatePlan& plan, const std::optional<ActiveState>& installed) {
    std::vector<std::string> after = plan.components;
    if (installed) {
        after.insert(after.end(), installed->installed_components.begin(), installed->installed_components.end());
    }
    return mounts_junctions(after, plan.manifest);
}

// `release` loses its manifest once the plan, which keeps its own copy, is made.
asio::awaitable<Result<ActiveState>> apply_release(const Updater& updater, VerifiedRelease& release,
                                                   const GameRun& run) {
    const auto& root = updater.settings().install_root;
    const auto& settings = updater.settings();

    // The lock comes first and recovery before planning: planning over the half-applied files
    // of an interrupted transaction would skip files that recovery then puts back.
    auto held = updater.hold_install_root();
    if (!held) co_return fail(held.error());
    if (auto recovered = recover_pending_transaction(held->get(), root); !recovered) co_return fail(recovered.error());
    remove_stale_transaction_folders(root);

    auto installed = installed_before_run(updater, run.repair);
    if (!installed) co_return fail(installed.error());
    auto plan = plan_run(updater, release, run, *installed);
    if (!plan) co_return fail(plan.error());
    // A drive without reparse points (FAT32, exFAT) can never hold the junctions that mount a
    // component: said now, before a download that the apply would only roll back.
    if (plan_mounts_junctions(*plan, *installed)) {
        if (auto possible = require_junction_support(*held->folders, root); !possible) co_return fail(possible.error());
    }
    if (run.repair && !plan->has_work()) (void)updater.store_verified_files(plan->verified_files);
    release.manifest = ReleaseManifest{};

    if (auto space = ensure_free_space(*updater.disk_space(), root, plan->need_bytes); !space) {
        co_return fail(space.error());
    }
    if (!plan->chunks_to_download.empty()) {
        auto downloader = updater.downloader();
        if (!downloader) co_return fail(downloader.error());
        ChunkDownload download{
            .rate_cap = settings.max_download_bytes_per_sec,
            .pause_flag = run.pause_flag ? run.pause_flag : std::make_shared<std::atomic<bool>>(false),
            .workers = settings.download_workers,
            .progress = run.progress,
            // What an earlier run stored stays counted: the figures go on from where it stopped.
            .done_before = plan->stored_bytes,
            .downloader = std::move(*downloader),
            .chunks = std::move(plan->chunks_to_download),
            .chunk_dir = chunk_store_dir(root),
            .journal_path = download_journal_path(root),
        };
        auto downloaded = co_await download_chunks(std::move(download));
        if (!downloaded) co_return fail(downloaded.error());
    }
    const std::uint64_t write_need = saturating_add(plan->write_bytes, settings.reserve_free_bytes);
    if (auto space = ensure_free_space(*updater.disk_space(), root, write_need); !space) co_return fail(space.error());

    const std::string txn_id = new_txn_id();
    auto staging = txn_staging_dir(root, txn_id);
    if (!staging) co_return fail(staging.error());
    remove_tree_quietly(*staging);
    if (auto assembled = assemble_staged_files(root, *plan, *staging, run.progress); !assembled) {
        co_return fail(assembled.error());
    }
    drop_assembly_data(*plan);
    auto before = installed_before_run(updater, run.repair);
    if (!before) co_return fail(before.error());
    auto applied = apply_transaction(root, txn_id, *plan, release.trust_state, *before, run.progress, {});
    if (!applied) co_return fail(applied.error());

    if (plan->full_check) {
        std::vector<std::string> written;
        written.reserve(plan->files_to_write.size());
        for (const auto& file : plan->files_to_write) written.push_back(file.rel_path);
        auto repaired = repair_player_caches(root, *applied, plan->components, written);
        if (!repaired) co_return fail(repaired.error());
    }
    co_return std::move(*applied);
}

}  // namespace

Result<GameCheck> check_installed_game(const Updater& updater, const VerifiedRelease& release, ClientKind kind,
                                       const ProgressSink& progress) {
    // An interrupted transaction is finished or rolled back before the files are judged, so the
    // plan describes what recovery leaves on disk. When the lock is held elsewhere, or recovery
    // fails, the plan stands on the files as they are; the update run recovers again under the
    // lock and stops there when it still cannot.
    const auto& root = updater.settings().install_root;
    auto installed = [&] {
        // A lock taken here is released before the stores below take it again; the recovery
        // holds the install root itself.
        auto held = updater.take_install_lock();
        auto recovered = recover_and_load_installed(held ? &held->get() : nullptr, root, true);
        return recovered ? std::move(recovered) : recover_and_load_installed(nullptr, root, true);
    }();
    auto plan = updater.plan_for_client(release, kind, false, progress);
    if (!plan) return fail(plan.error());
    if (*installed && plan->files_hashed != 0) (void)updater.store_verified_files(plan->verified_files);
    if (!plan->has_work()) (void)updater.store_trust_state(release.trust_state);
    return GameCheck{std::move(*plan), std::move(*installed)};
}

asio::awaitable<Result<ActiveState>> run_game_update(const Updater& updater, GameRun run) {
    if (!run.release) {
        auto fetched = co_await updater.fetch_verified_release(run.progress, UtcTime::now());
        if (!fetched) co_return fail(fetched.error());
        run.release = std::move(*fetched);
    }
    co_return co_await apply_release(updater, *run.release, run);
}

void remove_stale_transaction_folders(const std::filesystem::path& install_root) {
    for (const auto& parent : {staging_dir(install_root), state_dir(install_root) / "backup"}) {
        std::vector<std::string> ids;
        // Listed through the platform layer, which takes paths of any length.
        if (auto folder = platform::OpenFolder::open_no_follow(parent)) {
            if (auto entries = folder->entries()) {
                for (const auto& entry : *entries) {
                    if (validate_txn_id(entry.name)) ids.push_back(entry.name);
                }
            }
        }
        for (const auto& id : ids) {
            // The checked joins refuse a link planted in place of a folder.
            auto folder = parent == staging_dir(install_root) ? txn_staging_dir(install_root, id)
                                                               : txn_backup_dir(install_root, id);
            if (!folder) continue;
            remove_tree_quietly(*folder);
        }
    }
}

}  // namespace launcher_core
