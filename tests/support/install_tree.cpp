/*
 * Builds fixture releases in memory and lays them out on disk for tests. `make_release` turns each
 * fixture file into a manifest entry carrying its hashes and chunk references, splitting it with a
 * Chunker built from the given parameters, and collects the stored chunks keyed by hash.
 * `install_files` writes chosen components under their mount directories. `active_state_of` builds
 * the matching ActiveState, and `store_chunks` writes chosen chunks out as files.
 */
#include "support/install_tree.hpp"

#include "chunker.hpp"
#include "crypto.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace launcher_test {

using namespace launcher_core;

const FileEntry& FixtureRelease::entry(const std::string& component, const std::string& path) const {
    const auto& files = manifest.components.at(component).files;
    // `at` throws for an unknown component, while an unknown path is reported as a test failure.
    const auto found = std::ranges::find(files, path, &FileEntry::path);
    EXPECT_NE(found, files.end()) << component << ": " << path;
    return *found;
}

FixtureRelease make_release(const std::string& channel, std::uint64_t version,
                            std::vector<FixtureComponent> components, ChunkParams params) {
    FixtureRelease release;
    release.manifest.schema_version = 1;
    release.manifest.channel = channel;
    release.manifest.version = version;
    // For example, version 7 gives "1.0.7".
    release.manifest.display_version = "1.0." + std::to_string(version);
    release.manifest.chunk_params = params;
    const auto chunker = Chunker::create({params.min_size, params.avg_size, params.max_size});
    EXPECT_TRUE(chunker);

    for (const FixtureComponent& component : components) {
        ComponentSpec spec;
        spec.mount_dir = component.mount_dir;
        spec.preserve_patterns = component.preserve_patterns;
        for (const FixtureFile& file : component.files) {
            FileEntry entry;
            entry.path = file.path;
            entry.size = file.content.size();
            entry.sha256 = sha256_hex(file.content);
            entry.blake3 = blake3_hex(file.content);
            const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(file.content.data()), file.content.size());
            for (const ChunkSpan& span : chunker->split(bytes)) {
                StoredChunk chunk = make_chunk(file.content.substr(span.offset, span.length));
                // The manifest's reference carries the chunk's place in this file; it is reset to
                // 0 before the chunk is stored, so the same bytes at offsets 0 and 4096 give two
                // references but one stored chunk.
                chunk.ref.offset = span.offset;
                entry.chunks.push_back(chunk.ref);
                chunk.ref.offset = 0;
                // `try_emplace` keeps the first chunk stored under a hash; a repeat is not
                // replaced.
                release.chunks.try_emplace(chunk.ref.blake3, std::move(chunk));
            }
            spec.files.push_back(std::move(entry));
        }
        // A second component of the same name replaces the first in the manifest.
        release.manifest.components[component.name] = std::move(spec);
    }
    // The fixture components are kept so `install_files` can write the original contents.
    release.components = std::move(components);
    return release;
}

void install_files(const std::filesystem::path& root, const FixtureRelease& release,
                   const std::vector<std::string>& components) {
    for (const FixtureComponent& component : release.components) {
        // An empty list selects every component; otherwise only the ones named.
        if (!components.empty() && std::ranges::find(components, component.name) == components.end()) continue;
        for (const FixtureFile& file : component.files) {
            // For example, root "/t", mount "game" and file "bin/a" give "/t/game/bin/a".
            const auto path = root / component.mount_dir / file.path;
            std::filesystem::create_directories(path.parent_path());
            write_file(path, file.content);
        }
    }
}

ActiveState active_state_of(const FixtureRelease& release, std::vector<std::string> components) {
    // Sorted, so the result compares equal whatever order the components were given in.
    std::ranges::sort(components);
    return ActiveState{
        .channel = release.manifest.channel,
        .release_version = release.manifest.version,
        .display_version = release.manifest.display_version,
        .installed_components = std::move(components),
        .manifest = release.manifest,
    };
}

void store_chunks(const std::filesystem::path& dir, const FixtureRelease& release,
                  const std::vector<std::string>& hashes) {
    std::filesystem::create_directories(dir);
    // Each chunk becomes `<hash>.chk` holding its stored bytes; `at` throws for a hash the release
    // does not have.
    for (const std::string& hash : hashes) write_file(dir / (hash + ".chk"), release.chunks.at(hash).stored);
}

}  // namespace launcher_test
