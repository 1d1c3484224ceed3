/*
 * Builds fake releases from in-memory file contents and lays them out on disk in the updater's
 * layout. make_fake_release cuts each file into uncompressed chunks and fills both the manifest
 * and a map of contents by rel_path. Every other helper reads that map back, so a release's
 * manifest and contents must come from the same call. install_release, fill_chunk_store,
 * plan_update and stage_plan each write or compare one stage of an update, and snapshot_install
 * reads an install back so tests can compare it. Every failure becomes a std::runtime_error.
 */
#include "support/update_fixture.hpp"

#include "crypto.hpp"
#include "fs/whole_file.hpp"
#include "support/temp_dir.hpp"
#include "update/layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace launcher_test {

namespace fs = std::filesystem;
using namespace launcher_core;

namespace {

// Creates missing parent folders and truncates, so a file written twice holds only the second
// content. The stream state is checked after the write, so a failed open and a short write both
// throw.
void put_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Reads at most kTestFileMaxBytes; a larger or unreadable file throws with the core error's text.
std::string get_file(const fs::path& path) {
    auto bytes = read_whole_file(path, kTestFileMaxBytes);
    if (!bytes) throw std::runtime_error(core_error_to_string(bytes.error()));
    return *bytes;
}

// Works for any record type with to_pretty_json, so each state file comes out in the form the
// record itself produces.
template <typename Record>
void put_record(const fs::path& path, const Record& record) {
    auto text = record.to_pretty_json();
    if (!text) throw std::runtime_error(core_error_to_string(text.error()));
    put_file(path, *text);
}

// Splits content into views of chunk_size bytes, the last one shorter: 40 bytes with chunk_size 16
// give pieces of 16, 16 and 8. Empty content gives no pieces, and so a file with no chunks. The
// views point into `content`, so it must outlive them.
std::vector<std::string_view> pieces_of(std::string_view content, std::uint32_t chunk_size) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < content.size(); at += chunk_size) pieces.push_back(content.substr(at, chunk_size));
    return pieces;
}

}  // namespace

FakeRelease make_fake_release(const std::string& channel, std::uint64_t version, const std::vector<ReleaseComponent>& components,
                         std::uint32_t chunk_size) {
    FakeRelease release;
    auto& m = release.manifest;
    m.schema_version = 1;
    m.channel = channel;
    m.version = version;
    // Version 2 is displayed as 1.0.2.
    m.display_version = fmt::format("1.0.{}", version);
    // Fixed times, so two calls with the same inputs give equal manifests.
    m.issued_utc = UtcTime::from_unix(1'700'000'000, 0);
    m.expires_utc = UtcTime::from_unix(2'000'000'000, 0);
    // Three values derived from chunk_size: 16 gives 4, 8 and 16.
    m.chunk_params = ChunkParams{chunk_size / 4, chunk_size / 2, chunk_size};
    for (const auto& component : components) {
        ComponentSpec spec{component.mount_dir, {}, component.launch, {}};
        for (const auto& file : component.files) {
            // Both whole-file hashes are taken over the full content; the chunk list is filled
            // below.
            FileEntry entry{file.path, file.content.size(), sha256_hex(file.content), blake3_hex(file.content),
                            file.executable, {}};
            // Running offset of each chunk within its file. With chunk_size 16, the chunks of a
            // 40-byte file start at 0, 16 and 32; fill_chunk_store uses these offsets to cut the
            // same bytes back out.
            std::uint64_t offset = 0;
            for (auto piece : pieces_of(file.content, chunk_size)) {
                auto size = static_cast<std::uint32_t>(piece.size());
                // Raw and compressed size are equal and compression is none, because pieces are
                // stored as they are.
                entry.chunks.push_back(ChunkRef{blake3_hex(piece), size, size, ChunkCompression::none, offset});
                offset += size;
            }
            spec.files.push_back(std::move(entry));
            // Keyed by mount_dir/path, the key every other helper here uses to find a file's
            // bytes.
            release.contents[component.mount_dir + "/" + file.path] = file.content;
        }
        // If two components share a name, only the last spec is kept, while contents keep the
        // files of both.
        m.components[component.name] = std::move(spec);
    }
    return release;
}

ActiveState fake_active_state(const FakeRelease& release) {
    // Starts with no installed components; the loop below lists every component name of the
    // manifest.
    ActiveState state{release.manifest.channel, release.manifest.version, release.manifest.display_version, {},
                      release.manifest};
    for (const auto& [name, spec] : release.manifest.components) state.installed_components.push_back(name);
    return state;
}

TrustState make_trust_state(std::uint64_t version) {
    // Sets the root version and the live channel's timestamp, snapshot and release floors all to
    // `version`, with no signatures.
    auto state = TrustState::from_json(fmt::format(
        R"({{"root":{{"signed":{{"version":{}}},"signatures":[]}},"channels":{{"live":{{"timestamp_version":{},"snapshot_version":{},"release_version":{}}}}}}})",
        version, version, version, version));
    if (!state) throw std::runtime_error(core_error_to_string(state.error()));
    return *state;
}

void install_release(const fs::path& root, const FakeRelease& release, const TrustState& trust) {
    // Writes the files first, then the active state and the trust state, each at its layout path.
    for (const auto& [rel, content] : release.contents) put_file(root / rel, content);
    put_record(active_state_path(root), fake_active_state(release));
    put_record(trust_state_path(root), trust);
}

void fill_chunk_store(const fs::path& root, const FakeRelease& release) {
    const auto store = chunk_store_dir(root);
    for (const auto& [name, spec] : release.manifest.components) {
        for (const auto& entry : spec.files) {
            // at() throws on a file that the contents map lacks.
            const auto& content = release.contents.at(spec.mount_dir + "/" + entry.path);
            for (const auto& chunk : entry.chunks) {
                // Each chunk file is named by its BLAKE3 plus .chk and holds the raw slice
                // starting at offset, raw_size bytes long. A chunk shared by several files is
                // written again with the same bytes.
                put_file(store / (chunk.blake3 + ".chk"), std::string_view(content).substr(chunk.offset, chunk.raw_size));
            }
        }
    }
}

UpdatePlan plan_update(const fs::path& root, const std::optional<FakeRelease>& installed, const FakeRelease& next) {
    UpdatePlan plan;
    plan.manifest = next.manifest;
    plan.verified_files.schema_version = 1;
    for (const auto& [name, spec] : next.manifest.components) {
        plan.components.push_back(name);
        for (const auto& entry : spec.files) {
            auto rel = spec.mount_dir + "/" + entry.path;
            if (installed) {
                auto old = installed->contents.find(rel);
                // A file whose content is byte-equal in both releases is skipped; a changed or new
                // one is planned for writing.
                if (old != installed->contents.end() && old->second == next.contents.at(rel)) continue;
            }
            std::error_code ignored;
            // existed comes from the disk, not from `installed`. The error is ignored, so an
            // unreadable path counts as absent.
            bool existed = fs::is_regular_file(root / rel, ignored);
            plan.files_to_write.push_back(PlannedFile{name, spec.mount_dir, entry, rel, existed});
            plan.write_bytes += entry.size;
        }
    }
    if (installed) {
        for (const auto& [rel, content] : installed->contents) {
            // Only files that `installed` has and `next` lacks are deleted.
            if (!next.contents.contains(rel)) plan.files_to_delete.push_back(rel);
        }
    }
    // Nothing beyond the bytes to write is counted as needed.
    plan.need_bytes = plan.write_bytes;
    return plan;
}

void stage_plan(const fs::path& root, const std::string& txn_id, const UpdatePlan& plan, const FakeRelease& next) {
    // The staging folder for the transaction; a failure to get it throws.
    auto staging = txn_staging_dir(root, txn_id);
    if (!staging) throw std::runtime_error(core_error_to_string(staging.error()));
    // Writes each file under the transaction's files folder at its rel_path with next's content,
    // as if assembly had finished.
    for (const auto& file : plan.files_to_write) put_file(txn_files_dir(*staging) / file.rel_path, next.contents.at(file.rel_path));
}

std::map<std::string, std::string> snapshot_install(const fs::path& root) {
    std::map<std::string, std::string> snapshot;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        auto rel = fs::relative(it->path(), root).generic_string();
        // Top-level state and staging are skipped whole. Disabling recursion keeps the iterator
        // out of them, and continue keeps the entries themselves out.
        if (it.depth() == 0 && (rel == "state" || rel == "staging")) {
            it.disable_recursion_pending();
            continue;
        }
        // The symlink test comes first because is_regular_file follows a link. A link is recorded
        // by its target, and the iterator does not descend into linked folders by default.
        if (it->is_symlink()) {
            snapshot[rel] = "-> " + fs::read_symlink(it->path()).generic_string();
        } else if (it->is_regular_file()) {
            snapshot[rel] = get_file(it->path());
        }
    }
    return snapshot;
}

UpdatePair small_update() {
    auto components = [](int v) {
        // Every client release launches bin/client.exe; the strings "data" and "patch" name the
        // other two components.
        LaunchSpec launch{"bin/client.exe", {}, "data", "patch", {}, {}};
        std::vector<ReleaseComponent> list{
            {"client", "game/client", {{"bin/client.exe", fmt::format("client executable v{} with some code", v), true},
                                       {"lib/a.dll", fmt::format("library a, version {}, longer than a chunk", v)},
                                       {"lib/keep.dll", "kept library"}}, launch},
            {"data", "game/data", {{"pak/d1.pak", fmt::format("data pack one, version {}", v)}}, std::nullopt},
            {"patch", "game/patch", {{"Patch/p1.bin", "patch file"}}, std::nullopt}};
        // Version 1 carries a pack that version 2 drops. Version 2 adds a nested library and a
        // second pack, so a plan between them writes, deletes and needs a new folder.
        if (v == 1) {
            list[1].files.push_back({"pak/gone.pak", "a pack the next release drops"});
        } else {
            list[0].files.push_back({"lib/sub/new.dll", "a library new in version 2"});
            list[1].files.push_back({"pak/d2.pak", "data pack two, new"});
        }
        return list;
    };
    // Both releases use 16-byte chunks, so lib/a.dll spans several chunks. Trust states 1 and 2
    // tell old and new apart.
    return UpdatePair{make_fake_release("live", 1, components(1), 16), make_fake_release("live", 2, components(2), 16),
                      make_trust_state(1), make_trust_state(2)};
}

// A copy of the contents map; an install of this release alone holds exactly these files.
std::map<std::string, std::string> release_files(const FakeRelease& release) { return release.contents; }

std::map<std::string, std::string> junctions_of(const std::map<std::string, std::string>& snapshot) {
    std::map<std::string, std::string> links;
    for (const auto& [rel, value] : snapshot) {
        // Keeps only the entries that snapshot_install recorded as links.
        if (value.starts_with("-> ")) links[rel] = value;
    }
    return links;
}

}  // namespace launcher_test
