#include "tasks/update_tasks.hpp"

#include "cache_repair/cache_repair.hpp"
#include "download/chunk_store.hpp"
#include "fs.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "update/apply.hpp"
#include "update/assemble.hpp"
#include "update/layout.hpp"
#include "update/recovery.hpp"
#include "update/self_update.hpp"
#include "utc_time.hpp"

#include <zoka/embedded_root.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace launcher_ui {

using namespace launcher_core;

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Updater make_updater(const UpdateTaskContext& context) {
    Updater updater = Updater::create(context.settings, context.embedded_root);
    if (context.lock) updater = std::move(updater).with_instance_lock(context.lock);
    updater.set_client_options(context.client_options);
    if (context.disk_space) updater.set_disk_space_probe(context.disk_space);
    return updater;
}

// The lock to hold while writing: the view's guard when given, else one taken here.
struct HeldLock {
    std::shared_ptr<InstanceLock> shared;
    std::optional<InstanceLock> own;
    const InstanceLock& get() const { return own ? *own : *shared; }
};

Result<HeldLock> hold_install_root(const Updater& updater) {
    auto taken = updater.lock_install_root();
    if (!taken) return fail(taken.error());
    HeldLock held{updater.instance_lock(), std::move(*taken)};
    return held;
}

std::vector<ChunkRef> unique_by_hash(const std::vector<ChunkRef>& chunks) {
    std::vector<ChunkRef> out;
    std::set<std::string> seen;
    for (const auto& chunk : chunks) {
        if (seen.insert(chunk.blake3).second) out.push_back(chunk);
    }
    return out;
}

// Writes the artifact from its stored chunks into the temporary file, then renames it.
Result<void> assemble_launcher(const std::filesystem::path& install_root, const LauncherArtifact& artifact) {
    const auto temp = self_update_assembling_path(install_root);
    const auto chunk_dir = self_update_chunk_store_dir(install_root);
    auto out = platform::NewFile::create_or_truncate(temp);
    if (!out) return fail(CoreError::IoPath{temp, out.error()});
    std::uint64_t total = 0;
    for (const auto& chunk : artifact.file.chunks) {
        auto stored = read_whole_file(chunk_dir / (chunk.blake3 + ".chk"));
        if (!stored) return fail(stored.error());
        auto raw = decode_chunk(*stored, chunk);
        if (!raw) return fail(raw.error());
        total = saturating_add(total, raw->size());
        if (total > kMaxLauncherArtifactBytes || total > artifact.file.size) {
            (void)out->close();
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return fail(CoreError::SizeMismatch{"launcher self-update binary", artifact.file.size, total});
        }
        if (auto error = out->write_all(*raw)) return fail(CoreError::IoPath{temp, error});
    }
    if (auto error = out->sync()) return fail(CoreError::IoPath{temp, error});
    if (auto error = out->close()) return fail(CoreError::IoPath{temp, error});
    return replace_with_retry(temp, self_update_staged_path(install_root));
}

}  // namespace

std::optional<SignedEnvelope> embedded_root_metadata() {
    auto envelope = SignedEnvelope::from_json(kEmbeddedRootJson);
    if (!envelope) return std::nullopt;
    return std::move(*envelope);
}

void post_progress(const UiSender& sender, const UpdateProgress& report) { sender.send(ui_event::Progress{report}); }

ProgressSink view_progress_sink(UiSender sender) {
    return [sender = std::move(sender)](const UpdateProgress& report) { post_progress(sender, report); };
}

std::uint8_t error_category(const CoreError& error) {
    // By variant position, in the error type's fixed order.
    static constexpr std::uint8_t kByIndex[] = {
        5, 5, 5, 5, 5, 5,  // InvalidPath .. RollbackDetected
        6, 6,              // MetadataExpired, MetadataFromFuture
        5, 5,              // InvalidChannelName, ChannelMismatch
        4, 4, 4,           // HashMismatch, SizeMismatch, ChunkFailed
        2,                 // InsufficientDiskSpace
        3, 3, 3,           // FileLocked, GameRunning, AlreadyRunning
        7, 7, 7,           // ApplyFailed, RollbackFailed, ApplyInterrupted
        8,                 // FinalizeFailed
        9, 9,              // DownloadCancelled, NoMirrors
        5,                 // InvalidMirrorUrl
        0,                 // Network
        1,                 // HttpStatus
    };
    const std::size_t index = error.index();
    return index < std::size(kByIndex) ? kByIndex[index] : 9;
}

std::optional<ActiveState> active_state_or_none(Result<std::optional<ActiveState>> loaded) {
    if (!loaded) return std::nullopt;
    return std::move(*loaded);
}

ui_event::Failed failed_event(const CoreError& error) {
    return ui_event::Failed{error.user_message(), core_error_to_string(error), error_category(error)};
}

void remove_stale_transaction_folders(const std::filesystem::path& install_root) {
    const std::filesystem::path sample = "txn-x";
    for (const auto& parent : {staging_dir(install_root), state_dir(install_root) / "backup"}) {
        std::error_code error;
        std::vector<std::string> ids;
        for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
            const auto name = it->path().filename().string();
            if (validate_txn_id(name)) ids.push_back(name);
        }
        for (const auto& id : ids) {
            // The checked joins refuse a link planted in place of a folder.
            auto folder = parent == staging_dir(install_root) ? txn_staging_dir(install_root, id)
                                                               : txn_backup_dir(install_root, id);
            if (!folder) continue;
            std::error_code ignored;
            std::filesystem::remove_all(*folder, ignored);
        }
    }
}

asio::awaitable<Result<bool>> run_self_update(const Updater& updater, const VerifiedRelease& release,
                                              const std::filesystem::path& exe, const UpdateCheckInput& input) {
    const auto& artifact = release.manifest.launcher;
    if (!artifact || artifact->version <= kLauncherVersion) co_return false;
    const std::uint64_t size = artifact->file.size;
    if (size < 1 || size > kMaxLauncherArtifactBytes) {
        co_return fail(CoreError::MetadataTooLarge{"launcher self-update binary", size, kMaxLauncherArtifactBytes});
    }
    auto held = hold_install_root(updater);
    if (!held) co_return fail(held.error());
    const auto& root = updater.settings().install_root;
    const std::uint64_t need = saturating_add(saturating_add(size, size), updater.settings().reserve_free_bytes);
    if (auto space = ensure_free_space(*updater.disk_space(), root, need); !space) co_return fail(space.error());
    auto downloader = updater.downloader();
    if (!downloader) co_return fail(downloader.error());

    ChunkDownload download{
        .rate_cap = updater.settings().max_download_bytes_per_sec,
        .pause_flag = std::make_shared<std::atomic<bool>>(false),
        .workers = updater.settings().download_workers,
        .progress = {},
        .downloader = std::move(*downloader),
        .chunks = unique_by_hash(artifact->file.chunks),
        .chunk_dir = self_update_chunk_store_dir(root),
        .journal_path = self_update_journal_path(root),
    };
    auto downloaded = co_await download_chunks(std::move(download));
    if (!downloaded) co_return fail(downloaded.error());
    if (auto assembled = assemble_launcher(root, *artifact); !assembled) co_return fail(assembled.error());

    InstallStagedOptions options{
        .self_test_timeout = input.self_test_timeout,
        .ready_timeout = input.ready_timeout,
        .state_root = root,
        .relaunch_args = input.relaunch_args,
        .relaunch = true,
    };
    auto installed = install_staged_launcher(exe, self_update_staged_path(root), *artifact, options);
    if (!installed) co_return fail(installed.error());
    std::error_code ignored;
    std::filesystem::remove_all(self_update_staging_dir(root), ignored);
    co_return true;
}

asio::awaitable<void> update_check_task(UpdateCheckInput input) {
    const auto& sender = input.context.sender;
    const Updater updater = make_updater(input.context);
    auto release = co_await updater.fetch_verified_release(input.context.progress, UtcTime::now());
    if (!release) {
        sender.send(failed_event(release.error()));
        co_return;
    }

    if (const auto& artifact = release->manifest.launcher; artifact && artifact->version > kLauncherVersion) {
        const std::uint64_t version = artifact->version;
        const bool already = input.installed_self_update_version && *input.installed_self_update_version >= version;
        const bool failed_before = input.failed_self_update_version == version;
        std::optional<std::filesystem::path> exe;
        if (!already && !failed_before) {
            if (input.current_exe) {
                exe = input.current_exe();
            } else if (auto own = platform::current_executable_path()) {
                exe = std::move(*own);
            }
        }
        if (exe) {
            sender.send(ui_event::LauncherUpdating{artifact->display_version, version});
            auto outcome = co_await run_self_update(updater, *release, *exe, input);
            if (outcome && *outcome) {
                sender.send(ui_event::NewLauncherStarted{});
                co_return;
            }
            if (!outcome) {
                sender.send(ui_event::ContinueWithCurrentLauncher{
                    fmt::format("Chưa cập nhật được trình khởi chạy lên bản {} (vẫn dùng bản cũ): {}",
                                artifact->display_version, outcome.error().user_message()),
                    version});
            }
        }
    }

    auto installed = active_state_or_none(updater.load_active_state());
    // An interrupted transaction is finished or rolled back before the files are judged, so the
    // plan describes what recovery leaves on disk. When the lock is held elsewhere the plan
    // stands on its own; the update task repeats this under the lock.
    if (auto held = hold_install_root(updater)) {
        if (auto recovered = recover_pending_transaction(held->get(), updater.settings().install_root);
            recovered && *recovered) {
            installed = active_state_or_none(updater.load_active_state());
        }
    }
    auto plan = updater.plan_for_client(*release, input.context.kind, false, input.context.progress);
    if (!plan) {
        sender.send(failed_event(plan.error()));
        co_return;
    }
    if (installed && plan->files_hashed != 0) (void)updater.store_verified_files(plan->verified_files);
    if (!plan->has_work()) (void)updater.store_trust_state(release->trust_state);

    ui_event::UpdateCheckResult result{
        std::make_unique<VerifiedRelease>(std::move(*release)),
        std::make_unique<UpdatePlan>(std::move(*plan)),
        installed ? std::make_unique<ActiveState>(std::move(*installed)) : nullptr,
    };
    sender.send(std::move(result));
}

namespace {

// Frees what only the download and the assembly needed: the chunk list of every planned file and
// where the reusable chunks lie. For a large release these are tens of megabytes, which would
// otherwise stay through the apply, the phase that needs the most memory of its own.
void drop_assembly_data(UpdatePlan& plan) {
    for (auto& file : plan.files_to_write) std::vector<ChunkRef>().swap(file.entry.chunks);
    std::map<std::string, LocalChunkSource>().swap(plan.local_chunks);
    std::vector<ChunkRef>().swap(plan.chunks_to_download);
}

// `release` loses its manifest once the plan, which keeps its own copy, is made.
asio::awaitable<Result<ActiveState>> run_game_update(const Updater& updater, VerifiedRelease& release,
                                                     const UpdateGameInput& input) {
    const auto& context = input.context;
    const auto& root = updater.settings().install_root;
    const auto& settings = updater.settings();

    // The lock comes first and recovery before planning: planning over the half-applied files
    // of an interrupted transaction would skip files that recovery then puts back.
    auto held = hold_install_root(updater);
    if (!held) co_return fail(held.error());
    if (auto recovered = recover_pending_transaction(held->get(), root); !recovered) co_return fail(recovered.error());
    remove_stale_transaction_folders(root);

    auto plan = updater.plan_for_client(release, context.kind, input.repair, context.progress);
    if (!plan) co_return fail(plan.error());
    if (input.repair && !plan->has_work()) (void)updater.store_verified_files(plan->verified_files);
    release.manifest = ReleaseManifest{};

    if (auto space = ensure_free_space(*updater.disk_space(), root, plan->need_bytes); !space) {
        co_return fail(space.error());
    }
    if (!plan->chunks_to_download.empty()) {
        auto downloader = updater.downloader();
        if (!downloader) co_return fail(downloader.error());
        ChunkDownload download{
            .rate_cap = settings.max_download_bytes_per_sec,
            .pause_flag = input.pause_flag ? input.pause_flag : std::make_shared<std::atomic<bool>>(false),
            .workers = settings.download_workers,
            .progress = context.progress,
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
    {
        std::error_code ignored;
        std::filesystem::remove_all(*staging, ignored);
    }
    if (auto assembled = assemble_staged_files(root, *plan, *staging, context.progress); !assembled) {
        co_return fail(assembled.error());
    }
    drop_assembly_data(*plan);
    auto before = updater.load_active_state();
    if (!before) co_return fail(before.error());
    auto applied = apply_transaction(root, txn_id, *plan, release.trust_state, *before, context.progress, {});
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

asio::awaitable<void> update_game_task(UpdateGameInput input) {
    const auto& sender = input.context.sender;
    const Updater updater = make_updater(input.context);
    if (!input.release) {
        auto fetched = co_await updater.fetch_verified_release(input.context.progress, UtcTime::now());
        if (!fetched) {
            sender.send(failed_event(fetched.error()));
            co_return;
        }
        input.release = std::move(*fetched);
    }
    auto outcome = co_await run_game_update(updater, *input.release, input);
    if (outcome) {
        sender.send(ui_event::UpdateApplied{std::make_unique<ActiveState>(std::move(*outcome)), input.repair});
    } else if (outcome.error().is<CoreError::DownloadCancelled>()) {
        sender.send(ui_event::Paused{});
    } else {
        sender.send(failed_event(outcome.error()));
    }
}

}  // namespace launcher_ui
