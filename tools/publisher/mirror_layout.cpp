/*
 * Maps a mirror folder to the paths of its roots, channel documents and chunk files, and finds and
 * loads the newest root. Root versions are found by probing root.1.json, root.2.json and onward
 * until the first missing number. load_latest_root then reads that file, parses its envelope and
 * verifies it with load_trusted_root, so publishing and root rotation both start from the same
 * root.
 */
#include "publisher/mirror_layout.hpp"

#include "fs/whole_file.hpp"
#include "trust/root.hpp"

namespace launcher_publisher {

using launcher_core::CoreError;
using launcher_core::Result;
using launcher_core::fail;

std::filesystem::path root_file(const std::filesystem::path& mirror, std::uint64_t version) {
    return mirror / ("root." + std::to_string(version) + ".json");
}

std::filesystem::path timestamp_file(const std::filesystem::path& mirror, std::string_view channel) {
    return mirror / "channels" / channel / "timestamp.json";
}

std::filesystem::path snapshot_file(const std::filesystem::path& mirror, std::string_view channel) {
    return mirror / "channels" / channel / "snapshot.json";
}

std::string release_path_for(std::uint64_t version) { return "releases/" + std::to_string(version) + ".json"; }

std::filesystem::path release_file(const std::filesystem::path& mirror, std::string_view channel,
                                   std::string_view release_path) {
    return mirror / "channels" / channel / release_path;
}

std::filesystem::path chunk_file(const std::filesystem::path& mirror, std::string_view blake3) {
    // The first two and next two characters of the hash name the shard folders: a hash starting
    // "ab12" lands in chunks/ab/12/, with the full hash plus ".chk" as its file name.
    return mirror / "chunks" / blake3.substr(0, 2) / blake3.substr(2, 2) / (std::string(blake3) + ".chk");
}

std::uint64_t latest_root_version(const std::filesystem::path& mirror) {
    std::uint64_t version = 0;
    std::error_code error;
    while (std::filesystem::is_regular_file(root_file(mirror, version + 1), error)) ++version;
    return version;
}

Result<MirrorRoot> load_latest_root(const std::filesystem::path& mirror) {
    MirrorRoot out;
    out.version = latest_root_version(mirror);
    if (out.version == 0) {
        return fail(CoreError::InvalidManifest{"no root.1.json in '" + launcher_core::path_display(mirror) +
                                               "'; write the first root before publishing"});
    }
    auto text = launcher_core::read_whole_file(root_file(mirror, out.version), kPublisherReadMaxBytes);
    if (!text) return fail(text.error());
    auto envelope = launcher_core::SignedEnvelope::from_json(*text);
    if (!envelope) return fail(envelope.error());
    auto metadata = launcher_core::load_trusted_root(*envelope);
    if (!metadata) return fail(metadata.error());
    out.envelope = std::move(*envelope);
    out.metadata = std::move(*metadata);
    return out;
}

}  // namespace launcher_publisher
