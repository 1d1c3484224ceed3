/*
 * Runs the update check, the game update and recovery, and reports each outcome to the view as UI
 * events. Each update task builds its Updater from the shared context and awaits the core. Any
 * CoreError becomes a Failed event through failed_event. The check may instead hand over to a
 * newer launcher and stop there. Recovery does its blocking file work on the blocking pool and
 * posts one Recovered event.
 */
#include "tasks/update_tasks.hpp"

#include "download/chunk_download.hpp"
#include "download/chunk_store.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"
#include "update/pipeline.hpp"
#include "update/recover_and_load.hpp"
#include "update/layout.hpp"
#include "update/self_update_fetch.hpp"
#include "utc_time.hpp"

#include <zoka/embedded_root.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace launcher_ui {

using namespace launcher_core;

namespace {

// A lock, client options and disk-space probe from the context are applied on top of create. The
// lock and probe are applied only when set.
Updater make_updater(const UpdateTaskContext& context) {
    Updater updater = Updater::create(context.settings, context.embedded_root);
    if (context.lock) updater = std::move(updater).with_instance_lock(context.lock);
    updater.set_client_options(context.client_options);
    if (context.disk_space) updater.set_disk_space_probe(context.disk_space);
    return updater;
}

// An input callback, when set, takes precedence over the platform lookup. With neither, the
// launcher update is not attempted.
std::optional<std::filesystem::path> running_executable(const UpdateCheckInput& input) {
    if (input.current_exe) return input.current_exe();
    if (auto own = platform::current_executable_path()) return std::move(*own);
    return std::nullopt;
}

// The launcher's own update, when the release offers one and this executable can be found.
// True when the new launcher now runs and this task is over.
asio::awaitable<bool> update_launcher_first(const Updater& updater, const VerifiedRelease& release,
                                            const UpdateCheckInput& input) {
    const LauncherVersions versions{kLauncherVersion, input.installed_self_update_version,
                                    input.failed_self_update_version};
    const LauncherArtifact* artifact = offered_launcher_update(release.manifest, versions);
    // A null artifact means the manifest offers no launcher update for these versions, so the game
    // check goes on.
    if (artifact == nullptr) co_return false;
    auto exe = running_executable(input);
    if (!exe) co_return false;

    const auto& sender = input.context.sender;
    // Sent before the fetch so the view can show the launcher update while it downloads.
    sender.send(ui_event::LauncherUpdating{artifact->display_version, artifact->version});
    InstallStagedOptions options{
        .self_test_timeout = input.self_test_timeout,
        .ready_timeout = input.ready_timeout,
        .state_root = {},
        .relaunch_args = input.relaunch_args,
        .relaunch = true,
    };
    // A successful fetch means the new launcher has been relaunched with the given arguments.
    auto installed = co_await fetch_self_update(updater, *artifact, *exe, std::move(options));
    if (installed) {
        sender.send(ui_event::NewLauncherStarted{});
        co_return true;
    }
    // On failure the view gets a user message with the target version and the error's user text,
    // and this task goes on with the current launcher.
    sender.send(ui_event::ContinueWithCurrentLauncher{
        fmt::format("Chưa cập nhật được trình khởi chạy lên bản {} (vẫn dùng bản cũ): {}", artifact->display_version,
                    installed.error().user_message()),
        artifact->version});
    co_return false;
}

// The bytes of `plan`'s download that partial files in the chunk store already hold, counted as
// the download counts them when it starts (`partial_length`): a partial file longer than its
// chunk is none of it, and so is anything the download would not continue.
std::uint64_t resumed_download_bytes(const UpdatePlan& plan, const std::filesystem::path& install_root) {
    // Nothing to download means nothing resumed, and the store is not listed.
    if (plan.chunks_to_download.empty()) return 0;
    const ChunkStore store(chunk_store_dir(install_root));
    const ChunkListing listed = store.list();
    std::uint64_t resumed = 0;
    for (const ChunkRef& chunk : plan.chunks_to_download) {
        // Only chunks the listing may hold as partial files are measured.
        if (!listed.may_hold_partial(chunk.blake3)) continue;
        const auto size = partial_length(store.partial_path(chunk.blake3));
        // A partial file longer than its compressed chunk counts for nothing. For a 1000-byte
        // chunk, a 400-byte partial adds 400 and a 1200-byte partial adds 0.
        if (size && *size <= chunk.compressed_size) resumed += *size;
    }
    // Clamped so the resumed figure never exceeds the plan's download bytes.
    return std::min(resumed, plan.download_bytes);
}

}  // namespace

// Parses the compiled-in root JSON; a parse failure yields none, and its error is dropped.
std::optional<SignedEnvelope> embedded_root_metadata() {
    auto envelope = SignedEnvelope::from_json(kEmbeddedRootJson);
    if (!envelope) return std::nullopt;
    return std::move(*envelope);
}

void post_progress(const UiSender& sender, const UpdateProgress& report) { sender.send(ui_event::Progress{report}); }

ProgressSink view_progress_sink(UiSender sender) {
    // The sender is moved into the sink, so the sink keeps its own sending end.
    return [sender = std::move(sender)](const UpdateProgress& report) { post_progress(sender, report); };
}

ui_event::Failed failed_event(const CoreError& error) {
    return ui_event::Failed{error.user_message(), core_error_to_string(error), error_category(error)};
}

// For tasks that end abnormally: a generic user message, the raw text as details, and category
// Other.
ui_event::Failed abnormal_end_event(std::string text) {
    return ui_event::Failed{kGenericUserMessage, std::move(text), ErrorCategory::Other};
}

asio::awaitable<void> update_check_task(UpdateCheckInput input) {
    const auto& sender = input.context.sender;
    const Updater updater = make_updater(input.context);
    // The current time is passed for the metadata date checks.
    auto release = co_await updater.fetch_verified_release(input.context.progress, UtcTime::now());
    if (!release) {
        sender.send(failed_event(release.error()));
        co_return;
    }
    // True means a new launcher took over, so no UpdateCheckResult is sent.
    if (co_await update_launcher_first(updater, *release, input)) co_return;

    // Not awaited: the installed-game check runs synchronously on this worker.
    auto checked = check_installed_game(updater, *release, input.context.kind, input.context.progress);
    if (!checked) {
        sender.send(failed_event(checked.error()));
        co_return;
    }
    // Counts partial chunks in the install root's store so the view does not show those bytes as
    // left to download.
    const std::uint64_t resumed = resumed_download_bytes(checked->plan, input.context.settings.install_root);
    sender.send(ui_event::UpdateCheckResult{
        std::make_unique<VerifiedRelease>(std::move(*release)),
        std::make_unique<UpdatePlan>(std::move(checked->plan)),
        checked->installed ? std::make_unique<ActiveState>(std::move(*checked->installed)) : nullptr,
        resumed,
    });
}

asio::awaitable<void> update_game_task(UpdateGameInput input) {
    const auto& sender = input.context.sender;
    const Updater updater = make_updater(input.context);
    GameRun run{
        .release = std::move(input.release),
        .kind = input.context.kind,
        .repair = input.repair,
        .pause_flag = input.pause_flag,
        .progress = input.context.progress,
    };
    auto outcome = co_await run_game_update(updater, std::move(run));
    if (outcome) {
        sender.send(ui_event::UpdateApplied{std::make_unique<ActiveState>(std::move(*outcome)), input.repair});
    } else if (outcome.error().is<CoreError::DownloadCancelled>()) {
        sender.send(ui_event::Paused{});
    } else {
        sender.send(failed_event(outcome.error()));
    }
}

// Runs synchronously. A recovery error fills `error`; an empty optional leaves `installed` null.
// So a null `installed` with no error means nothing was read or nothing is installed.
ui_event::Recovered recovered_event(const RecoveryInput& input) {
    ui_event::Recovered event;
    event.then = input.then;
    event.read_installed = input.read_installed;
    auto installed = recover_and_load_installed(input.lock.get(), input.install_root, input.read_installed);
    if (!installed) {
        event.error = failed_event(installed.error());
    } else if (*installed) {
        event.installed = std::make_unique<ActiveState>(std::move(**installed));
    }
    return event;
}

asio::awaitable<void> recovery_task(RecoveryInput input) {
    // Recovery moves and syncs files: on the blocking pool, never on a scheduler worker.
    auto event = co_await runtime::run_blocking([&input] { return recovered_event(input); });
    // Exactly one Recovered event is posted, whether the recovery succeeded or failed.
    input.sender.send(std::move(event));
}

}  // namespace launcher_ui
