// The facade through which the update tasks and the view reach an install root: the settings
// and the compiled-in trust root, the state files, the install-root lock, the mirror client,
// the verified metadata chain and the plan for one game client edition.
//
// An `Updater` lives inside one task or one view call and is never shared between threads.
// Every operation blocks on file I/O except `fetch_verified_release`, which waits on fetches.
#pragma once

#include "disk_space.hpp"
#include "download/downloader.hpp"
#include "error.hpp"
#include "lock.hpp"
#include "records/installed_state.hpp"
#include "records/release_manifest.hpp"
#include "records/signed_metadata.hpp"
#include "settings.hpp"
#include "update/layout.hpp"
#include "update/metadata_chain.hpp"
#include "update/plan.hpp"
#include "update_progress.hpp"
#include "utc_time.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace launcher_core {

// The most bytes `trust_state.json` is read for. It holds the trusted root, which a mirror may
// serve with up to `kRootFetchCap` bytes and which is written back pretty (every member on an
// indented line of its own, about four times as long at most for a root's keys and key ids),
// and a floor record of about a hundred bytes for every channel ever checked.
inline constexpr std::uint64_t kTrustStateMaxBytes = 16 * kRootFetchCap;

// The components that make up one edition of the game client, in the order patch, launch,
// data; only names the release lists, each once (0 to 3 names).
std::vector<std::string> components_for_client(ClientKind kind, const ReleaseManifest& manifest);

// The data component of an edition: the launch descriptor's `data_mount_component` when the
// release has it, else "data-shared" when present, else the edition's own fallback.
std::string data_component_for(ClientKind kind, const ReleaseManifest& manifest);

// The install-root lock held for the length of one operation: the updater's shared guard, or
// the lock it took for this operation alone.
struct HeldInstallLock {
    std::shared_ptr<InstanceLock> shared;
    std::optional<InstanceLock> own;
    // The install root, held as long as the lock (`hold_install_root` holds it through
    // `hold_checked_install_root`, right after the lock has checked the launcher's folders);
    // none for a lock taken without it (`take_install_lock`).
    std::optional<platform::FolderGuard> folders;
    const InstanceLock& get() const { return own ? *own : *shared; }
};

class Updater {
public:
    // Copies both values; the system free-space query is the probe; no lock is held.
    static Updater create(LauncherSettings settings, SignedEnvelope embedded_root);

    // The updater, now holding the caller's shared lock guard (a guard held before is dropped).
    // From then on no operation of this updater tries to take the lock itself.
    Updater with_instance_lock(std::shared_ptr<InstanceLock> guard) &&;

    // First refuses a junction or link at any folder the launcher writes in
    // (`check_launcher_folders`: `CoreError::PathEscapesRoot`); then none when a guard is held,
    // otherwise takes the install root's lock and returns it, for the caller to hold while it
    // works (`CoreError::AlreadyRunning`, `CoreError::IoPath`).
    Result<std::optional<InstanceLock>> lock_install_root() const;
    // The lock as `lock_install_root` takes it, for a caller that holds the folders itself.
    Result<HeldInstallLock> take_install_lock() const;
    // The lock to hold while writing: the updater's guard when it holds one, else the lock
    // taken now (`lock_install_root`'s errors); with it the whole install root is held, so that a
    // folder below it swapped for a link meanwhile fails the next write with
    // `CoreError::PathEscapesRoot`.
    Result<HeldInstallLock> hold_install_root() const;

    // The stored trust state, or a fresh one around the embedded root when there is none (no
    // regular file at the name itself: `read_state_file`); a newer embedded root replaces the
    // stored one (resetting the floors its key changes void). A name that cannot be examined, and
    // a file that cannot be read (longer than `kTrustStateMaxBytes` included) or parsed, fail
    // with that error and leave the file as it is: a fresh state would carry no floors.
    Result<TrustState> load_trust_state() const;
    // The installed release, or none when `active.json` is not a regular file (`read_state_file`);
    // errors as `launcher_core::load_active_state`.
    Result<std::optional<ActiveState>> load_active_state() const;
    // Both write only under the install-root lock.
    Result<void> store_trust_state(const TrustState& state) const;
    Result<void> store_verified_files(const VerifiedFileRecord& record) const;

    // A new mirror client from the effective mirrors and the retry setting.
    Result<Downloader> downloader() const;

    Result<UpdatePlan> plan_update(const VerifiedRelease& release, std::span<const std::string> components,
                                   bool full_check, const ProgressSink& sink) const;
    Result<UpdatePlan> plan_for_client(const VerifiedRelease& release, ClientKind kind, bool full_check,
                                       const ProgressSink& sink) const;

    // The verified metadata chain of the configured channel, fetched from the mirrors through a
    // new `downloader()`. `now` is the one time every check of the run compares with. Writes
    // nothing: the caller stores the returned trust state when it accepts the release.
    asio::awaitable<Result<VerifiedRelease>> fetch_verified_release(ProgressSink sink, UtcTime now) const;
    // The same chain through any fetcher (tests, or a caller that already has a client).
    asio::awaitable<Result<VerifiedRelease>> fetch_verified_release(MirrorFetcher& fetcher, ProgressSink sink,
                                                                    UtcTime now) const;

    const LauncherSettings& settings() const { return settings_; }
    const SignedEnvelope& embedded_root() const { return embedded_root_; }
    const std::shared_ptr<DiskSpaceProbe>& disk_space() const { return disk_space_; }
    const std::shared_ptr<InstanceLock>& instance_lock() const { return instance_lock_; }
    // Tests replace the probe to simulate a full volume.
    void set_disk_space_probe(std::shared_ptr<DiskSpaceProbe> probe) { disk_space_ = std::move(probe); }
    // The HTTP options of every mirror client this updater builds (tests add their CA here).
    void set_client_options(http::ClientOptions options) { client_options_ = std::move(options); }

private:
    Updater(LauncherSettings settings, SignedEnvelope embedded_root)
        : settings_(std::move(settings)), embedded_root_(std::move(embedded_root)),
          disk_space_(std::make_shared<SystemDiskSpaceProbe>()) {}

    LauncherSettings settings_;
    SignedEnvelope embedded_root_;
    std::shared_ptr<DiskSpaceProbe> disk_space_;
    std::shared_ptr<InstanceLock> instance_lock_;
    http::ClientOptions client_options_ = mirror_client_options();
};

}  // namespace launcher_core
