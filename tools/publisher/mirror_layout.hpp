// Where each file of a mirror tree lives, relative to the tree's top folder: the numbered roots
// at the top, one folder per channel for its timestamp, snapshot and release documents, and the
// chunk files sharded by the first four hex digits of their hash.
#pragma once

#include "error.hpp"
#include "records/signed_metadata.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace launcher_publisher {

// The bound of every whole-file read of the publisher. It reads only the operator's own files
// (keys, component descriptions) and the mirror tree it writes itself, each far below this.
inline constexpr std::uint64_t kPublisherReadMaxBytes = std::uint64_t{1} << 30;

// "root.{version}.json".
std::filesystem::path root_file(const std::filesystem::path& mirror, std::uint64_t version);
// "channels/{channel}/timestamp.json" and "channels/{channel}/snapshot.json".
std::filesystem::path timestamp_file(const std::filesystem::path& mirror, std::string_view channel);
std::filesystem::path snapshot_file(const std::filesystem::path& mirror, std::string_view channel);
// The snapshot's `release_path` of a release version: "releases/{version}.json".
std::string release_path_for(std::uint64_t version);
// "channels/{channel}/{release_path}".
std::filesystem::path release_file(const std::filesystem::path& mirror, std::string_view channel,
                                   std::string_view release_path);
// "chunks/{aa}/{bb}/{hash}.chk" for a 64-digit lowercase hash.
std::filesystem::path chunk_file(const std::filesystem::path& mirror, std::string_view blake3);

// The highest n for which "root.{n}.json" exists, counting up from 1 without gaps; 0 when the
// tree has no root yet.
std::uint64_t latest_root_version(const std::filesystem::path& mirror);

// The newest root of the tree, verified against its own root role (`load_trusted_root`).
// `CoreError::InvalidManifest` when the tree has no root; read and verification errors as they
// come.
struct MirrorRoot {
    std::uint64_t version = 0;
    launcher_core::SignedEnvelope envelope;
    launcher_core::RootMetadata metadata;
};
launcher_core::Result<MirrorRoot> load_latest_root(const std::filesystem::path& mirror);

}  // namespace launcher_publisher
