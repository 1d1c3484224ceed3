/*
 * Builds the signed metadata chain into a `MemoryMirror`. The manifest is signed by the targets
 * keys. The snapshot carries the manifest's size and SHA-256 and is signed by the snapshot keys.
 * The timestamp carries the snapshot's size and SHA-256 and is signed by the timestamp keys. Each
 * document hashes the exact bytes of the one before it, so `publish` makes them in that order and
 * stores those same strings.
 */
#include "support/mirror_fixture.hpp"

#include "crypto.hpp"

#include <fmt/format.h>

namespace launcher_test {

using launcher_core::CoreError;
using launcher_core::Result;

// The path and cap are logged before any lookup, so failing and missing paths show up in
// `requested` too. An entry in `errors` wins over one in `files` for the same path.
asio::awaitable<Result<std::optional<std::string>>> MemoryMirror::fetch(std::string rel_path, std::uint64_t max_bytes) {
    requested.push_back(rel_path);
    caps.push_back(max_bytes);
    if (auto error = errors.find(rel_path); error != errors.end()) co_return std::unexpected(error->second);
    if (auto file = files.find(rel_path); file != files.end()) co_return std::optional<std::string>(file->second);
    co_return std::optional<std::string>{};
}

std::string ChainRelease::manifest_text(const TestRoot& root) const {
    // Doubled braces are fmt's escape for literal JSON braces. The display version is "v" followed
    // by the release version, e.g. 3 gives "v3"; the chunk sizes are fixed.
    const std::string payload = fmt::format(
        R"({{"schema_version":1,"channel":"{}","version":{},"display_version":"v{}","issued_utc":"{}",)"
        R"("expires_utc":"{}","chunk_params":{{"min_size":16384,"avg_size":65536,"max_size":262144}},"components":{}}})",
        manifest_channel.empty() ? channel : manifest_channel, release_version, release_version, issued_utc,
        expires_utc, components_json);
    return envelope_bytes(sign_envelope(json_value(payload), root.targets.keys));
}

std::string ChainRelease::snapshot_text(const TestRoot& root, const std::string& manifest) const {
    // The release object repeats `release_version`, so a test can make it disagree with the
    // snapshot's own `snapshot_version`.
    const std::string payload = fmt::format(
        R"({{"schema_version":1,"channel":"{}","version":{},"expires_utc":"{}","release_path":"{}",)"
        R"("release":{{"version":{},"size":{},"sha256":"{}"}}}})",
        snapshot_channel.empty() ? channel : snapshot_channel, snapshot_version, expires_utc, release_path,
        release_version, manifest.size(), launcher_core::sha256_hex(manifest));
    return envelope_bytes(sign_envelope(json_value(payload), root.snapshot.keys));
}

std::string ChainRelease::timestamp_text(const TestRoot& root, const std::string& snapshot) const {
    const std::string payload = fmt::format(
        R"({{"schema_version":1,"version":{},"expires_utc":"{}","snapshot":{{"version":{},"size":{},"sha256":"{}"}}}})",
        timestamp_version, expires_utc, snapshot_version, snapshot.size(), launcher_core::sha256_hex(snapshot));
    return envelope_bytes(sign_envelope(json_value(payload), root.timestamp.keys));
}

void ChainRelease::publish(const TestRoot& root, MemoryMirror& mirror) const {
    const std::string manifest = manifest_text(root);
    const std::string snapshot = snapshot_text(root, manifest);
    // The storage paths always use `channel`; the channel overrides change only the signed text.
    mirror.files[fmt::format("channels/{}/{}", channel, release_path)] = manifest;
    mirror.files[fmt::format("channels/{}/snapshot.json", channel)] = snapshot;
    mirror.files[fmt::format("channels/{}/timestamp.json", channel)] = timestamp_text(root, snapshot);
}

void publish_root(const TestRoot& previous, const TestRoot& next, MemoryMirror& mirror) {
    auto envelope = next.envelope();
    // Adding the previous root's signatures to the next root's envelope lets a client that trusts
    // `previous` accept `next`; version 2 is stored as "root.2.json".
    for (const auto& key : previous.root.keys) add_signature(envelope, key);
    mirror.files[fmt::format("root.{}.json", next.version)] = envelope_bytes(envelope);
}

}  // namespace launcher_test
