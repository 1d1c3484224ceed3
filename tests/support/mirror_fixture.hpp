// An in-memory update mirror for tests of the metadata chain: signed roots, timestamps,
// snapshots and release manifests made at test time with the test signer, served through the
// `MirrorFetcher` interface with per-path failures on demand.
#pragma once

#include "download/downloader.hpp"
#include "support/signing.hpp"

#include <map>
#include <string>
#include <vector>

namespace launcher_test {

// Serves `files` by relative path; a missing path is "404 on every mirror". A path listed in
// `errors` fails with that error instead. Every requested path is logged in order, with the
// byte cap it was asked with.
class MemoryMirror : public launcher_core::MirrorFetcher {
public:
    std::map<std::string, std::string> files;
    std::map<std::string, launcher_core::CoreError> errors;
    std::vector<std::string> requested;
    std::vector<std::uint64_t> caps;

    asio::awaitable<launcher_core::Result<std::optional<std::string>>> fetch(std::string rel_path,
                                                                             std::uint64_t max_bytes) override;
};

// One channel's release as a publisher would sign it, with every field a test may change
// before `publish` writes the documents to a mirror.
struct ChainRelease {
    std::string channel = "stable";
    std::uint64_t timestamp_version = 1;
    std::uint64_t snapshot_version = 1;
    std::uint64_t release_version = 1;
    std::string snapshot_channel;  // empty: the channel
    std::string manifest_channel;  // empty: the channel
    std::string release_path = "release-1.json";
    std::string expires_utc = "2100-01-01T00:00:00Z";
    std::string issued_utc = "2024-01-01T00:00:00Z";
    // The components object of the manifest, as JSON text.
    std::string components_json = R"({"client":{"mount_dir":"Game/Client","files":[]}})";

    std::string manifest_text(const TestRoot& root) const;  // signed by the targets keys
    std::string snapshot_text(const TestRoot& root, const std::string& manifest) const;
    std::string timestamp_text(const TestRoot& root, const std::string& snapshot) const;
    // Writes the three documents under the channel's folder.
    void publish(const TestRoot& root, MemoryMirror& mirror) const;
};

// Publishes `next` as "root.{version}.json", signed by the keys of both roots' root roles.
void publish_root(const TestRoot& previous, const TestRoot& next, MemoryMirror& mirror);

}  // namespace launcher_test
