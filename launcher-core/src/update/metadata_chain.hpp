// The verified metadata chain of one channel: root rotation, timestamp, snapshot and release
// manifest, each signed under a role of the current root, within its validity window, at or
// above its version floor, and matching the size and SHA-256 the previous file names.
//
// Mirror layout (paths relative to a mirror base address):
//   root.{n}.json                      root metadata of version n, shared by every channel
//   channels/{channel}/timestamp.json  the channel's timestamp
//   channels/{channel}/snapshot.json   the channel's snapshot
//   channels/{channel}/{release_path}  the release manifest the snapshot names
#pragma once

#include "download/downloader.hpp"
#include "error.hpp"
#include "records/release_manifest.hpp"
#include "records/signed_metadata.hpp"
#include "settings.hpp"
#include "utc_time.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher_core {

// A release proven authentic and current by the metadata chain, with the trust state to keep
// once the release is accepted.
struct VerifiedRelease {
    TrustState trust_state;
    ReleaseManifest manifest;
};

inline constexpr std::uint64_t kRootFetchCap = 1048576;
inline constexpr std::uint64_t kTimestampFetchCap = 65536;
inline constexpr std::uint64_t kSnapshotFetchCap = 1048576;
inline constexpr std::uint64_t kManifestFetchCap = 67108864;
inline constexpr std::uint32_t kMaxRootRotations = 32;

std::string root_metadata_rel_path(std::uint64_t version);
std::string timestamp_rel_path(std::string_view channel);
std::string snapshot_rel_path(std::string_view channel);
std::string release_manifest_rel_path(std::string_view channel, std::string_view release_path);

// Fetches one metadata file: an error unchanged, no body (no mirror served it and one answered
// 404) as `CoreError::HttpStatus` {404, rel_path}, more than `cap` bytes as
// `CoreError::MetadataTooLarge` {rel_path, length, cap}; exactly `cap` bytes is accepted.
asio::awaitable<Result<std::string>> fetch_limited(MirrorFetcher& fetcher, std::string rel_path, std::uint64_t cap);

// Runs the chain for `settings.channel` from `trust_state` (already loaded, not stored): the
// channel name, the root and its rotation (at most 32 fetches), expiry, floors, timestamp,
// snapshot and release manifest, the first failing check ending the run with its error.
asio::awaitable<Result<VerifiedRelease>> verify_release_chain(MirrorFetcher& fetcher, const LauncherSettings& settings,
                                                              TrustState trust_state, UtcTime now);

}  // namespace launcher_core
