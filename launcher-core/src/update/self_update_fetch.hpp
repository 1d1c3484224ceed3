// The launcher's own update, the first step of the update check: whether a verified release
// offers this executable a newer launcher, and fetching it, assembling it and handing it to the
// self-update handshake (`update/self_update.hpp`), which swaps it in and starts it.
#pragma once

#include "error.hpp"
#include "records/release_manifest.hpp"
#include "trust/manifest_checks.hpp"
#include "update/self_update.hpp"
#include "update/updater.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace launcher_core {

// The launcher versions that decide whether a release's launcher is tried.
struct LauncherVersions {
    std::uint64_t running = 0;  // this executable's release number
    // The version this process was installed as by a self-update ("--self-update-version"):
    // never offered again, nor anything older.
    std::optional<std::uint64_t> installed_by_self_update;
    // The last version whose self-update failed since this launcher started: not tried twice.
    std::optional<std::uint64_t> failed_since_start;
};

// The release's launcher artifact when it is newer than the running launcher and neither the
// one this process was installed as nor the one that already failed; null otherwise.
const LauncherArtifact* offered_launcher_update(const ReleaseManifest& manifest, const LauncherVersions& versions);

// The self-update fetch of `artifact`: its size is checked (1 byte to
// `kMaxLauncherArtifactBytes`, else `CoreError::MetadataTooLarge`), the install-root lock is
// held and free space for twice the size plus the reserve is checked, its chunks are downloaded
// into the self-update staging folder (no progress reports, nothing pauses it), assembled into
// the staged executable and handed to `install_staged_launcher` with `options` (its
// `state_root` is set to the install root here), which replaces `exe` and starts the new
// launcher. Success means the new launcher runs; the staging folder is then removed. On failure
// it stays, so the next attempt reuses its chunks. Must run as a task of a `runtime::Runtime`.
asio::awaitable<Result<void>> fetch_self_update(const Updater& updater, const LauncherArtifact& artifact,
                                                const std::filesystem::path& exe, InstallStagedOptions options);

}  // namespace launcher_core
