#include "update/plan.hpp"

#include "crypto.hpp"
#include "download/chunk_store.hpp"
#include "fs/preserve.hpp"
#include "fs/safe_join.hpp"
#include "platform/file_info.hpp"
#include "saturating.hpp"
#include "update/layout.hpp"
#include "update/plan_reads.hpp"
#include "update/scan.hpp"
#include "update/verified_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <set>
#include <unordered_map>

namespace launcher_core {
namespace {

bool is_preserved(const std::vector<std::string>& patterns, std::string_view path) {
    return std::ranges::any_of(patterns, [path](const std::string& p) { return preserve_pattern_matches(path, p); });
}

bool same_release(const ActiveState& installed, const ReleaseManifest& release) {
    return installed.release_version == release.version && installed.channel == release.channel;
}

// The considered components: the requested names (each once), then, when another release is
// installed, the installed components the release still defines.
Result<std::vector<std::string>> considered_components(const std::optional<ActiveState>& installed,
                                                       const ReleaseManifest& release,
                                                       std::span<const std::string> requested) {
    std::vector<std::string> names;
    auto listed = [&names](const std::string& name) { return std::ranges::find(names, name) != names.end(); };
    for (const std::string& name : requested) {
        if (!release.components.contains(name)) {
            return fail(CoreError::InvalidManifest{
                fmt::format("manifest does not define requested component '{}'", name)});
        }
        if (!listed(name)) names.push_back(name);
    }
    if (installed && !same_release(*installed, release)) {
        for (const std::string& name : installed->installed_components) {
            if (release.components.contains(name) && !listed(name)) names.push_back(name);
        }
    }
    return names;
}

// What planning needs of an installed file, by cache key: the BLAKE3 it had in the installed
// release, for the cache's vouching, and whether a file of the release has the same key, which
// keeps it from deletion.
struct InstalledFile {
    std::optional<std::string_view> blake3;  // none when no installed component lists the key
    bool in_release = false;
};
using InstalledFiles = std::unordered_map<std::string, InstalledFile>;

// The installed files, together with the keys the deletion list examines: the files of the
// installed release's components that are installed or considered now. The digest of a key is that of the last
// installed component's entry with it, the file the installed release left there. The digests
// stay in the installed state, which outlives planning.
InstalledFiles installed_files(const std::optional<ActiveState>& installed, const std::vector<std::string>& components) {
    InstalledFiles files;
    if (!installed) return files;
    const auto& old = installed->manifest.components;
    std::size_t count = 0;
    for (const auto& [name, component] : old) count += component.files.size();
    files.reserve(count);
    const auto& installed_names = installed->installed_components;
    for (const std::string& name : components) {
        const auto component = old.find(name);
        if (component == old.end() || std::ranges::find(installed_names, name) != installed_names.end()) continue;
        for (const FileEntry& entry : component->second.files) {
            files.try_emplace(verified_files_key(component->second.mount_dir, entry.path));
        }
    }
    for (const std::string& name : installed_names) {
        const auto component = old.find(name);
        if (component == old.end()) continue;
        for (const FileEntry& entry : component->second.files) {
            files[verified_files_key(component->second.mount_dir, entry.path)].blake3 = entry.blake3;
        }
    }
    return files;
}

// The cache can vouch for a file, unread, only when the file did not change between the
// installed release and this one and still has the size and last-write time it had when it was
// last found equal to the release.
bool cache_vouches(const InstalledFile* previous, const VerifiedFileRecord& cache, const std::string& key,
                   const FileEntry& entry, const platform::FileInfo& info) {
    if (previous == nullptr || previous->blake3 != entry.blake3) return false;
    const auto cached = cache.files.find(key);
    if (cached == cache.files.end()) return false;
    const VerifiedFileEntry& c = cached->second;
    const UnixFileTime mtime = filetime_to_unix(info.last_write_time);
    return info.size == c.size && c.size == entry.size && c.blake3 == entry.blake3 && c.sha256 == entry.sha256 &&
           c.mtime_secs == mtime.mtime_secs && c.mtime_nanos == mtime.mtime_nanos;
}

// A release file of a considered component, in planning order.
struct ReleaseFile {
    const std::string* component;  // the component's name
    const ComponentSpec* spec;
    const FileEntry* entry;

    // mount_dir "/" path, as the release spells them.
    void append_rel_path(std::string& out) const { out.append(spec->mount_dir).append("/").append(entry->path); }
    std::string rel_path() const {
        std::string rel;
        append_rel_path(rel);
        return rel;
    }
    std::string key() const { return verified_files_key(spec->mount_dir, entry->path); }
};

// How judging settles a release file, from what stands at its place and the cache. A file is
// present when something other than a folder stands there; a folder in the way counts as absent
// and is simply written.
enum class Verdict : std::uint8_t {
    Absent,    // written
    Kept,      // present and preserved: stays whatever it holds, unread
    Current,   // present and vouched for by the cache
    Outdated,  // present but not the release's file: written again, after a look for reusable chunks
    Hash,      // present with the release's size: its digests decide
};

// The deletion list: files the installed release put there that no considered component still
// has. A file is listed only while it is exactly what the installed release wrote; anything the
// player changed, or that a preserve pattern covers, stays.
std::vector<std::string> files_to_delete(const std::filesystem::path& install_root, const ActiveState& installed,
                                         const ReleaseManifest& release, const std::vector<std::string>& components,
                                         const InstalledFiles& installed_files) {
    std::vector<std::string> names = components;
    if (!same_release(installed, release)) {
        for (const std::string& name : installed.installed_components) {
            if (!release.components.contains(name) && std::ranges::find(names, name) == names.end()) {
                names.push_back(name);
            }
        }
    }

    std::set<std::string> deletions;
    SafeJoiner joiner(install_root);
    static const std::vector<std::string> kNoPatterns;
    for (const std::string& name : names) {
        const auto old_component = installed.manifest.components.find(name);
        if (old_component == installed.manifest.components.end()) continue;
        const ComponentSpec& old_spec = old_component->second;
        const auto new_component = release.components.find(name);
        const auto& new_patterns =
            new_component != release.components.end() ? new_component->second.preserve_patterns : kNoPatterns;

        for (const FileEntry& entry : old_spec.files) {
            const auto known = installed_files.find(verified_files_key(old_spec.mount_dir, entry.path));
            if (known != installed_files.end() && known->second.in_release) continue;
            if (is_preserved(old_spec.preserve_patterns, entry.path) || is_preserved(new_patterns, entry.path)) {
                continue;
            }
            const std::string rel = fmt::format("{}/{}", old_spec.mount_dir, entry.path);
            const auto target = joiner.examine(rel);
            if (!target || !target->info || target->info->is_directory || target->info->size != entry.size) continue;
            const auto hashes = hash_file(target->path);
            if (!hashes || hashes->sha256 != entry.sha256 || hashes->blake3 != entry.blake3) continue;
            deletions.insert(rel);
        }
    }
    return {deletions.begin(), deletions.end()};
}

}  // namespace

void report_verify_progress(const ProgressSink& sink, std::uint64_t done, std::uint64_t total) {
    report_progress(sink, UpdateProgress::counted(UpdatePhase::VerifyingFiles, done, total));
}

Result<void> note_reusable_chunk(ReusableChunks chunks, const std::filesystem::path& candidate,
                                 std::uint64_t offset, std::uint64_t length, std::string_view hash) {
    const auto needed = chunks.needed.find(std::string(hash));
    if (needed == chunks.needed.end() || needed->second.raw_size != length) return {};
    if (chunks.local_chunks.contains(needed->first)) return {};
    SharedPath source;
    if (chunks.last_source) {
        if (chunks.last_source->get() != candidate) *chunks.last_source = SharedPath(candidate);
        source = *chunks.last_source;
    } else {
        source = SharedPath(candidate);
    }
    chunks.local_chunks.emplace(needed->first, LocalChunkSource{std::move(source), offset, needed->second.raw_size});
    return {};
}

const std::filesystem::path& SharedPath::empty_path() {
    static const std::filesystem::path empty;
    return empty;
}

Result<UpdatePlan> build_update_plan(const std::filesystem::path& install_root,
                                     const std::optional<ActiveState>& installed, const ReleaseManifest& release,
                                     std::span<const std::string> requested, bool full_check,
                                     std::uint64_t reserve_free_bytes, const ProgressSink& sink) {
    auto components = considered_components(installed, release, requested);
    if (!components) return fail(std::move(components.error()));

    UpdatePlan plan;
    plan.components = std::move(*components);
    plan.full_check = full_check;

    std::vector<ReleaseFile> files;
    std::size_t file_count = 0;
    for (const std::string& name : plan.components) file_count += release.components.at(name).files.size();
    files.reserve(file_count);
    for (const std::string& name : plan.components) {
        const ComponentSpec& component = release.components.at(name);
        for (const FileEntry& entry : component.files) files.push_back(ReleaseFile{&name, &component, &entry});
    }

    // Judging the places: every release file of the considered components. What stands at each
    // file's place is examined on several threads while the cache is loaded, the installed
    // release's files are listed and the plan's copy of the release is made: for a large install
    // each of those takes about as long.
    PlaceExamination examination(install_root, files.size(),
                                 [&files](std::size_t i, std::string& rel) { files[i].append_rel_path(rel); });
    auto installed_listing = std::async(std::launch::async | std::launch::deferred,
                                        [&installed, &plan] { return installed_files(installed, plan.components); });
    plan.verified_files = load_verified_files(install_root);
    // Started once the cache is in: the text it is parsed from is held until then, and the two
    // together would be most of the plan's memory.
    auto release_copy = std::async(std::launch::async | std::launch::deferred, [&release] { return release; });
    auto previous = installed_listing.get();
    Places places = examination.finish();
    VerifiedFileRecord& working = plan.verified_files;

    // Each file is settled from the cache as loaded, before the plan's copy of it changes (two
    // release files can share a key). Only files before the first refused place count.
    const std::size_t judged = places.failed_at;
    std::vector<Verdict> verdicts(judged);
    std::vector<std::size_t> to_hash;
    for (std::size_t i = 0; i < judged; ++i) {
        const ReleaseFile& file = files[i];
        const std::string key = file.key();
        InstalledFile* old = nullptr;
        if (const auto found = previous.find(key); found != previous.end()) {
            old = &found->second;
            old->in_release = true;
        }
        const auto& found = places.found[i];
        if (!found || found->is_directory) {
            verdicts[i] = Verdict::Absent;
        } else if (is_preserved(file.spec->preserve_patterns, file.entry->path)) {
            verdicts[i] = Verdict::Kept;
        } else if (!full_check && cache_vouches(old, working, key, *file.entry, *found)) {
            verdicts[i] = Verdict::Current;
        } else if (found->size == file.entry->size) {
            verdicts[i] = Verdict::Hash;
            to_hash.push_back(i);
        } else {
            verdicts[i] = Verdict::Outdated;
        }
    }
    if (full_check) {
        // A repair trusts no entry of the files it checks; those found equal now come back.
        for (const ReleaseFile& file : files) working.files.erase(file.key());
    }

    // The files to hash are read several at a time; their results come back in order.
    OrderedHashing hashing(to_hash.size(), [&install_root, &files, &to_hash](std::size_t n) {
        return install_root / files[to_hash[n]].rel_path();
    });
    std::vector<std::filesystem::path> scan_candidates;
    for (std::size_t i = 0; i < judged; ++i) {
        const ReleaseFile& file = files[i];
        const FileEntry& entry = *file.entry;
        Verdict verdict = verdicts[i];
        if (verdict == Verdict::Hash) {
            auto hashes = hashing.take();
            if (!hashes) return fail(std::move(hashes.error()));
            ++plan.files_hashed;
            if (hashes->size != entry.size || hashes->sha256 != entry.sha256 || hashes->blake3 != entry.blake3) {
                verdict = Verdict::Outdated;
            } else {
                const UnixFileTime mtime = filetime_to_unix(places.found[i]->last_write_time);
                // The digest texts are copied, not moved: they were made on a hashing thread, and
                // copies made here reuse the memory of the entries a repair dropped above.
                working.files[file.key()] = VerifiedFileEntry{
                    .size = hashes->size,
                    .mtime_secs = mtime.mtime_secs,
                    .mtime_nanos = mtime.mtime_nanos,
                    .blake3 = std::string(hashes->blake3),
                    .sha256 = std::string(hashes->sha256),
                };
            }
        }
        if (verdict == Verdict::Absent || verdict == Verdict::Outdated) {
            std::string rel = file.rel_path();
            working.files.erase(file.key());
            if (verdict == Verdict::Outdated) scan_candidates.push_back(install_root / rel);
            plan.files_to_write.push_back(
                PlannedFile{*file.component, file.spec->mount_dir, entry, std::move(rel), verdict == Verdict::Outdated});
        }
        report_verify_progress(sink, i + 1, files.size());
    }
    if (places.error) return fail(std::move(*places.error));

    // The needed chunks, each hash once (its first reference), and the bytes to write.
    std::map<std::string, ChunkRef> needed;
    for (const PlannedFile& file : plan.files_to_write) {
        plan.write_bytes = saturating_add(plan.write_bytes, file.entry.size);
        for (const ChunkRef& chunk : file.entry.chunks) needed.try_emplace(chunk.blake3, chunk);
    }

    // Reusable chunks: those on disk inside outdated files. A failed scan only loses reuse.
    if (!needed.empty()) {
        SharedPath last_source;
        const ReusableChunks reusable{needed, plan.local_chunks, &last_source};
        for (const std::filesystem::path& candidate : scan_candidates) {
            (void)scan_file_chunks(candidate, release.chunk_params,
                                   [&](std::uint64_t offset, std::uint64_t length, std::string_view hash) {
                                       return note_reusable_chunk(reusable, candidate, offset, length, hash);
                                   });
        }
    }

    // The download list: what must come from the mirrors, in ascending hash order.
    // One reading of the store folder answers for every chunk it does not hold: on a fresh
    // install that is all of them, and a look-up each cost tens of thousands of system calls.
    const ChunkStore store(chunk_store_dir(install_root));
    const ChunkListing stored = !needed.empty() ? store.list() : ChunkListing();
    for (const auto& [hash, chunk] : needed) {
        if (plan.local_chunks.contains(hash)) continue;
        if (stored.may_hold(hash) && store.keep_if_valid(chunk)) {
            plan.stored_bytes = saturating_add(plan.stored_bytes, chunk.compressed_size);
            continue;
        }
        plan.download_bytes = saturating_add(plan.download_bytes, chunk.compressed_size);
        plan.chunks_to_download.push_back(chunk);
    }
    plan.need_bytes = saturating_add(saturating_add(plan.download_bytes, plan.write_bytes), reserve_free_bytes);

    // The deletion list.
    if (installed) {
        plan.files_to_delete = files_to_delete(install_root, *installed, release, plan.components, previous);
    }

    plan.manifest = release_copy.get();
    return plan;
}

}  // namespace launcher_core
