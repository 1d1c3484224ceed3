/*
 * Implements the `Updater` facade and the choice of an edition's components from the manifest.
 * Every write goes through `hold_install_root`: it checks the launcher's folders, takes the lock
 * unless a shared guard is held, then holds the root folders. `load_trust_state` merges the stored
 * state with the compiled-in root; the verified chain and the plans read that state and the
 * installed state through this class.
 */
#include "update/updater.hpp"

#include "fs/whole_file.hpp"
#include "trust/root.hpp"
#include "update/layout.hpp"
#include "update/metadata_chain.hpp"
#include "update/recover_and_load.hpp"
#include "update/verified_files.hpp"

#include <system_error>

namespace launcher_core {
namespace {

// The names of an edition's launch component and the data component used when nothing else
// applies.
struct EditionNames {
    const char* launch;
    const char* data_fallback;
};

// Every kind other than `unity` gets the "client" and "data-axp" pair.
EditionNames edition(ClientKind kind) {
    return kind == ClientKind::unity ? EditionNames{"client-unity", "data-unity-packs"}
                                     : EditionNames{"client", "data-axp"};
}

// Null when the release lacks the edition's launch component or that component carries no launch
// descriptor.
const LaunchSpec* launch_descriptor(ClientKind kind, const ReleaseManifest& manifest) {
    const auto it = manifest.components.find(edition(kind).launch);
    if (it == manifest.components.end() || !it->second.launch) return nullptr;
    return &*it->second.launch;
}

}  // namespace

std::string data_component_for(ClientKind kind, const ReleaseManifest& manifest) {
    if (const LaunchSpec* launch = launch_descriptor(kind, manifest);
        launch && launch->data_mount_component && manifest.components.contains(*launch->data_mount_component)) {
        return *launch->data_mount_component;
    }
    if (manifest.components.contains("data-shared")) return "data-shared";
    return edition(kind).data_fallback;
}

std::vector<std::string> components_for_client(ClientKind kind, const ReleaseManifest& manifest) {
    const LaunchSpec* launch = launch_descriptor(kind, manifest);
    // "shared-config" is the patch component when there is no descriptor or it names no patch
    // component.
    std::string patch = launch && launch->patch_mount_component ? *launch->patch_mount_component : "shared-config";
    std::vector<std::string> result;
    for (std::string candidate : {std::move(patch), std::string(edition(kind).launch), data_component_for(kind, manifest)}) {
        if (!manifest.components.contains(candidate)) continue;
        // Drops repeats. Example: a descriptor naming "shared" as both patch and data component
        // yields "shared" once, in patch position.
        if (std::find(result.begin(), result.end(), candidate) != result.end()) continue;
        result.push_back(std::move(candidate));
    }
    return result;
}

Updater Updater::create(LauncherSettings settings, SignedEnvelope embedded_root) {
    return Updater(std::move(settings), std::move(embedded_root));
}

// Callable only on an rvalue; it moves the whole updater out, so the source must not be used
// afterwards.
Updater Updater::with_instance_lock(std::shared_ptr<InstanceLock> guard) && {
    instance_lock_ = std::move(guard);
    return std::move(*this);
}

Result<std::optional<InstanceLock>> Updater::lock_install_root() const {
    // Whoever takes the root for writing first makes sure that no folder it writes in leads
    // out of it, every time: a link may be planted while the view holds its lock.
    if (auto folders = check_launcher_folders(settings_.install_root); !folders) return fail(folders.error());
    // An empty optional means the shared guard already covers the root; the folder check above has
    // still run.
    if (instance_lock_) return std::optional<InstanceLock>{};
    auto lock = InstanceLock::try_acquire(settings_.install_root);
    if (!lock) return fail(lock.error());
    return std::optional<InstanceLock>(std::move(*lock));
}

Result<HeldInstallLock> Updater::take_install_lock() const {
    auto taken = lock_install_root();
    if (!taken) return fail(taken.error());
    // `shared` may be null here; `get()` then relies on `own` holding the lock that was just
    // taken.
    return HeldInstallLock{instance_lock_, std::move(*taken), std::nullopt};
}

Result<HeldInstallLock> Updater::hold_install_root() const {
    auto held = take_install_lock();
    if (!held) return fail(held.error());
    // `lock_install_root` has checked the launcher's folders just now.
    auto folders = hold_checked_install_root(settings_.install_root);
    if (!folders) return fail(folders.error());
    // The guard is stored inside the returned lock, so the folders are released together with the
    // lock when the caller drops it.
    held->folders = std::move(*folders);
    return held;
}

Result<TrustState> Updater::load_trust_state() const {
    const auto path = trust_state_path(settings_.install_root);
    auto text = read_state_file(path, kTrustStateMaxBytes);
    if (!text) return fail(std::move(text.error()));
    // No file gives a state around a clone of the embedded root, with no channel floors.
    if (!*text) return TrustState{embedded_root_.clone(), {}};
    auto state = TrustState::from_json(**text);
    if (!state) return fail(state.error());
    // A stored root that cannot be read, or an embedded root that does not verify, leaves the
    // stored state as it is: the chain verifies the stored root again and fails there.
    auto stored_root = root_metadata_of(*state);
    auto embedded = load_trusted_root(embedded_root_);
    if (!stored_root || !embedded) return state;
    // Only a strictly newer embedded root wins. Example: stored version 3 and embedded version 4
    // reset the voided floors and swap in the root; a stored version of 4 or more keeps the stored
    // root. Nothing is written to disk here.
    if (embedded->version > stored_root->version) {
        reset_floors_on_key_rotation(*stored_root, *embedded, state->channels);
        state->root = embedded_root_.clone();
    }
    return state;
}

Result<std::optional<ActiveState>> Updater::load_active_state() const {
    return launcher_core::load_active_state(settings_.install_root);
}

Result<void> Updater::store_trust_state(const TrustState& state) const {
    auto lock = hold_install_root();
    // The lock is held until the atomic write has returned, and is released when `lock` goes out
    // of scope.
    if (!lock) return fail(lock.error());
    auto text = state.to_pretty_json();
    if (!text) return fail(text.error());
    return write_file_atomic(trust_state_path(settings_.install_root), *text);
}

Result<void> Updater::store_verified_files(const VerifiedFileRecord& record) const {
    auto lock = hold_install_root();
    if (!lock) return fail(lock.error());
    return save_verified_files(settings_.install_root, record);
}

Result<Downloader> Updater::downloader() const {
    const auto mirrors = settings_.effective_mirrors();
    // Builds a new client on each call, with the current `client_options_`.
    return Downloader::create(mirrors, settings_.max_chunk_retries, client_options_);
}

Result<UpdatePlan> Updater::plan_update(const VerifiedRelease& release, std::span<const std::string> components,
                                        bool full_check, const ProgressSink& sink) const {
    auto installed = load_active_state();
    if (!installed) return fail(installed.error());
    // The plan compares against the installed state, which is empty when nothing is installed yet.
    return build_update_plan(settings_.install_root, *installed, release.manifest, components, full_check,
                             settings_.reserve_free_bytes, sink);
}

Result<UpdatePlan> Updater::plan_for_client(const VerifiedRelease& release, ClientKind kind, bool full_check,
                                            const ProgressSink& sink) const {
    const auto components = components_for_client(kind, release.manifest);
    return plan_update(release, components, full_check, sink);
}

asio::awaitable<Result<VerifiedRelease>> Updater::fetch_verified_release(ProgressSink sink, UtcTime now) const {
    report_progress(sink, UpdateProgress::checking());
    // The mirror client is built before the trust state is read, so a client that cannot be
    // created fails before any state file is touched.
    auto downloader = this->downloader();
    if (!downloader) co_return fail(downloader.error());
    auto state = load_trust_state();
    if (!state) co_return fail(state.error());
    co_return co_await verify_release_chain(*downloader, settings_, std::move(*state), now);
}

asio::awaitable<Result<VerifiedRelease>> Updater::fetch_verified_release(MirrorFetcher& fetcher, ProgressSink sink,
                                                                         UtcTime now) const {
    report_progress(sink, UpdateProgress::checking());
    // Unlike the overload above, no downloader is built; the caller's fetcher serves every
    // request.
    auto state = load_trust_state();
    if (!state) co_return fail(state.error());
    co_return co_await verify_release_chain(fetcher, settings_, std::move(*state), now);
}

}  // namespace launcher_core
