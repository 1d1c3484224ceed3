// Releases and install roots built from file contents in memory: a manifest whose entries carry
// the real digests and content-defined chunks of their bytes, the stored form of every chunk,
// and helpers that lay files out under an install root as an install would have left them.
#pragma once

#include "records/installed_state.hpp"
#include "records/release_manifest.hpp"
#include "support/chunk_fixture.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace launcher_test {

// Small sizes, so files of a few KiB have several chunks.
inline constexpr launcher_core::ChunkParams kSmallChunkParams{256, 1024, 4096};

struct FixtureFile {
    std::string path;
    std::string content;
};

struct FixtureComponent {
    std::string name;
    std::string mount_dir;
    std::vector<FixtureFile> files;
    std::vector<std::string> preserve_patterns = {};
};

struct FixtureRelease {
    launcher_core::ReleaseManifest manifest;
    std::map<std::string, StoredChunk> chunks;  // every chunk of every file, by hash (zstd)
    std::vector<FixtureComponent> components;   // as given

    // The entry of `mount_dir`/`path`'s component file (fails the test when absent).
    const launcher_core::FileEntry& entry(const std::string& component, const std::string& path) const;
};

// A release of `channel` and `version` with the components' files cut into chunks by the
// release's chunking sizes.
FixtureRelease make_release(const std::string& channel, std::uint64_t version,
                            std::vector<FixtureComponent> components,
                            launcher_core::ChunkParams params = kSmallChunkParams);

// Writes every file of the named components (all when the list is empty) under `root`.
void install_files(const std::filesystem::path& root, const FixtureRelease& release,
                   const std::vector<std::string>& components = {});

// The installed state an apply of `release` for `components` records.
launcher_core::ActiveState active_state_of(const FixtureRelease& release, std::vector<std::string> components);

// Stores the chunks of `release` with these hashes in the chunk store folder `dir`.
void store_chunks(const std::filesystem::path& dir, const FixtureRelease& release,
                  const std::vector<std::string>& hashes);

// Sets a file's last-write time (seconds and nanoseconds since 1970).
void set_mtime(const std::filesystem::path& path, std::int64_t secs, std::uint32_t nanos);

}  // namespace launcher_test
