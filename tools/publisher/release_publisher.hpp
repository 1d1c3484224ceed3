// Publishing one release of a channel into a mirror tree: every file of the source folder's
// components (and an optional launcher executable) is cut into content-defined chunks, the
// chunks are stored compressed, and the release manifest, the snapshot and the timestamp are
// signed and written, in that order, so that a reader of the tree never finds a document that
// points at something not yet there.
#pragma once

#include "error.hpp"
#include "publisher/key_set.hpp"
#include "records/release_manifest.hpp"
#include "utc_time.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace launcher_publisher {

// The chunking sizes a release is cut with unless told otherwise: 256 KiB / 1 MiB / 4 MiB. Each
// chunk costs the launcher a request, and a request waits a round trip while only a few are in
// flight; each changed byte costs an update its whole chunk. Measured on a 1 GiB game of 1,500
// files whose update changes 10% of the bytes: 16 KiB chunks take 54,000 requests, which a 40 ms
// line cannot hide; these take 2,200 and an update fetches a quarter of the stored bytes
// (the README's publishing section has the figures).
inline constexpr launcher_core::ChunkParams kDefaultChunkParams{262144, 1048576, 4194304};

// How long each document stays valid unless told otherwise.
inline constexpr std::int64_t kSecondsPerDay = 86400;
inline constexpr std::int64_t kDefaultTimestampLifetime = 1 * kSecondsPerDay;
inline constexpr std::int64_t kDefaultSnapshotLifetime = 7 * kSecondsPerDay;
inline constexpr std::int64_t kDefaultReleaseLifetime = 30 * kSecondsPerDay;
inline constexpr std::int64_t kDefaultRootLifetime = 30 * kSecondsPerDay;

// The launcher executable offered with a release.
struct LauncherInput {
    std::filesystem::path executable;
    std::uint64_t version = 0;
    std::string display_version;  // empty: the version number
};

struct ReleaseOptions {
    std::filesystem::path mirror;
    // One sub-folder per component, named like the component. Beside a sub-folder, an optional
    // "{name}.component.json" gives its `mount_dir` (default: the name), `preserve_patterns` and
    // `launch`.
    std::filesystem::path source;
    std::string channel;
    std::uint64_t version = 0;
    std::string display_version;  // empty: the version number
    // Versions of the channel's timestamp and snapshot; none: one above the channel's current.
    std::optional<std::uint64_t> timestamp_version;
    std::optional<std::uint64_t> snapshot_version;
    launcher_core::UtcTime now;  // the issue time, and the base of the default expiries
    std::optional<launcher_core::UtcTime> timestamp_expires;
    std::optional<launcher_core::UtcTime> snapshot_expires;
    std::optional<launcher_core::UtcTime> release_expires;
    launcher_core::ChunkParams chunk_params = kDefaultChunkParams;
    std::optional<LauncherInput> launcher;
    std::size_t jobs = 0;  // files worked on at once; 0: one per processor
};

struct PublishedRelease {
    launcher_core::ReleaseManifest manifest;
    std::string release_path;
    std::uint64_t timestamp_version = 0;
    std::uint64_t snapshot_version = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t chunks_written = 0;
    std::uint64_t chunks_reused = 0;
};

// Publishes the release described by `options`, signed with `keys`, which must match the
// tree's newest root for the timestamp, snapshot and targets roles.
// Failures, with nothing but unreferenced chunk files written:
//   - `CoreError::InvalidChannelName`, `CoreError::InvalidPath` (a file name that a manifest
//     cannot carry), `CoreError::InvalidManifest` (no root in the tree, keys that do not match
//     it, bad chunk sizes, a symbolic link or special file in the source, colliding paths);
//   - `CoreError::PublishVersionNotGreater` when a version is not above the channel's current
//     one, `CoreError::ChannelMetadataUnreadable` when the channel's documents cannot be read;
//   - `CoreError::IoPath` for a file that cannot be read or written, `CoreError::Json` for an
//     unreadable component description.
launcher_core::Result<PublishedRelease> publish_release(const ReleaseOptions& options, const KeySet& keys);

}  // namespace launcher_publisher
