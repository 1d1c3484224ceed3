/*
 * Decides whether a release offers a newer launcher, and fetches one that is offered: it checks
 * the size, holds the install root, checks free space, downloads the chunks into the self-update
 * chunk store, assembles them into a temporary file, renames that to the staged path, then calls
 * `install_staged_launcher`. `assemble_launcher` reads back the chunks that `download_chunks`
 * stored, so it can only run after the download succeeds.
 */
#include "update/self_update_fetch.hpp"

#include "disk_space.hpp"
#include "download/chunk_download.hpp"
#include "download/chunk_store.hpp"
#include "fs/junction.hpp"
#include "fs/whole_file.hpp"
#include "platform/fs.hpp"
#include "saturating.hpp"
#include "update/layout.hpp"

#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace launcher_core {

namespace {

// Keeps the first chunk of each blake3 digest, in the original order, so a chunk repeated in the
// file is downloaded once. Example: digests a, b, a give a, b. Assembly still walks the full list
// and reads a repeated chunk from the store each time.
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
    const ChunkStore chunk_store(self_update_chunk_store_dir(install_root));
    auto out = platform::NewFile::create_or_truncate(temp);
    if (!out) return fail(io_path_error(temp, out.error()));
    std::uint64_t total = 0;
    for (const auto& chunk : artifact.file.chunks) {
        auto raw = chunk_store.read_chunk(chunk);
        if (!raw) return fail(raw.error());
        // Saturating, so a sum near the 64-bit limit stays at the maximum and still trips both
        // limits below instead of wrapping to a small value.
        total = saturating_add(total, raw->size());
        // The check runs before the write, so no more than `artifact.file.size` bytes are written.
        // Example: size 100 with chunks of 60 and 50 gives a total of 110 after the second read,
        // which fails before the second chunk is written.
        if (total > kMaxLauncherArtifactBytes || total > artifact.file.size) {
            (void)out->close();
            (void)platform::remove_file(temp);
            return fail(CoreError::SizeMismatch{"launcher self-update binary", artifact.file.size, total});
        }
        if (auto error = out->write_all(*raw)) return fail(io_path_error(temp, error));
    }
    // Syncs before closing and renaming, so the staged name only ever points at contents already
    // on disk.
    if (auto error = out->sync()) return fail(io_path_error(temp, error));
    if (auto error = out->close()) return fail(io_path_error(temp, error));
    // The rename replaces any staged file left by an earlier attempt.
    return replace_with_retry(temp, self_update_staged_path(install_root));
}

}  // namespace

const LauncherArtifact* offered_launcher_update(const ReleaseManifest& manifest, const LauncherVersions& versions) {
    const auto& artifact = manifest.launcher;
    // Example: running version 5 and release version 5 give null; version 6 is offered unless one
    // of the checks below rejects it.
    if (!artifact || artifact->version <= versions.running) return nullptr;
    const std::uint64_t version = artifact->version;
    // Version 6 is refused after a self-update installed this process as 6 or later.
    if (versions.installed_by_self_update && *versions.installed_by_self_update >= version) return nullptr;
    // The optional equals `version` only when it holds that value, so an empty
    // `failed_since_start` rejects nothing.
    if (versions.failed_since_start == version) return nullptr;
    // Points into `manifest`, so it is valid only while the manifest lives.
    return &*artifact;
}

asio::awaitable<Result<void>> fetch_self_update(const Updater& updater, const LauncherArtifact& artifact,
                                                const std::filesystem::path& exe, InstallStagedOptions options) {
    const std::uint64_t size = artifact.file.size;
    // A size of 0 is also reported as `MetadataTooLarge`.
    if (size < 1 || size > kMaxLauncherArtifactBytes) {
        co_return fail(CoreError::MetadataTooLarge{"launcher self-update binary", size, kMaxLauncherArtifactBytes});
    }
    // `held` lives until the coroutine returns, so the lock and the folders stay held across the
    // download's suspension.
    auto held = updater.hold_install_root();
    if (!held) co_return fail(held.error());
    const auto& root = updater.settings().install_root;
    // Room for the stored chunks plus the assembled copy, plus the reserve. Example: 50 MB with a
    // 100 MB reserve needs 200 MB. Saturation makes an overflowing sum fail the check.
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
        .chunks = unique_by_hash(artifact.file.chunks),
        .chunk_dir = self_update_chunk_store_dir(root),
        .journal_path = self_update_journal_path(root),
    };
    auto downloaded = co_await download_chunks(std::move(download));
    if (!downloaded) co_return fail(downloaded.error());
    if (auto assembled = assemble_launcher(root, artifact); !assembled) co_return fail(assembled.error());

    options.state_root = root;
    auto installed = install_staged_launcher(exe, self_update_staged_path(root), artifact, options);
    if (!installed) co_return fail(installed.error());
    // The staging folder is removed only after a successful install.
    remove_tree_quietly(self_update_staging_dir(root));
    co_return Result<void>{};
}

}  // namespace launcher_core
