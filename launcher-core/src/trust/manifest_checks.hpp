// Consistency rules of a release manifest and of its file entries, checked after the release
// document's signatures: path rules, lowercase digests, chunk sizes, contiguous chunk offsets that
// add up to the file's size, the chunking parameters, the launcher artifact's size cap, and no two
// files of the release landing on the same path (compared ignoring ASCII case).
#pragma once

#include "error.hpp"
#include "json/array_split.hpp"

#include <cstdint>

namespace launcher_core {

struct FileEntry;
struct ReleaseManifest;

// Largest raw or compressed chunk, and largest `max_size` of the chunking parameters: 16 MiB.
inline constexpr std::uint64_t kMaxChunkBytes = 16777216;
// Largest launcher executable a release may offer: 128 MiB.
inline constexpr std::uint64_t kMaxLauncherArtifactBytes = 134217728;

// Checks one file entry, in this order: `validate_manifest_path` of `path` (its
// `CoreError::InvalidPath` as is); `sha256` and `blake3` as 64 lowercase hex characters; each
// chunk's `blake3`, `raw_size` and `compressed_size` (1 to 16 MiB) and `offset` (the sum of the
// raw sizes before it); finally the sum of all raw sizes equals `size`. Every failure after the
// path is `CoreError::InvalidManifest`.
Result<void> validate_file_entry(const FileEntry& entry);

// Checks a release manifest, in this order: the chunking parameters (1 <= min <= avg <= max <=
// 16 MiB); `display_version` (no control character: it reaches the game's environment); the
// launcher artifact, when present (size 1 to 128 MiB, else `CoreError::MetadataTooLarge`, then
// its file entry and its `display_version`); then every component in name order: its
// `mount_dir` (a valid path whose first folder is none of the launcher's own,
// `kLauncherRootEntries`, in any letter case), its launch executable, required markers and default arguments (no control
// character), and each file entry, with no two paths of a component, and no two joined paths of
// the release, equal ignoring ASCII case; last, no client's data folder link (at its
// `mount_dir` joined with "Data") may lead back to itself, directly or through other such links.
// With `run`, the file entries' own checks are made in slices side by side through it; the
// verdict is the same.
Result<void> validate_release_manifest(const ReleaseManifest& manifest, const json::RunJobs* run = nullptr);

}  // namespace launcher_core
