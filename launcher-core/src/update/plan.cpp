#include "update/plan.hpp"

#include "crypto.hpp"
#include "download/chunk_store.hpp"
#include "fs.hpp"
#include "platform/file_info.hpp"
#include "update/layout.hpp"
#include "update/scan.hpp"
#include "update/verified_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace launcher_core {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool is_preserved(const std::vector<std::string>& patterns, std::string_view path) {
    return std::ranges::any_of(patterns, [path](const std::string& p) { return preserve_pattern_matches(path, p); });
}

// A file is present when its attributes can be read (links followed) and it is not a folder;
// anything else, a folder in the way included, counts as absent and is simply written.
std::optional<platform::FileInfo> present_file(const std::filesystem::path& target) {
    auto info = platform::file_info(target);
    if (!info || info->is_directory) return std::nullopt;
    return *info;
}

bool same_release(const ActiveState& installed, const ReleaseManifest& release) {
    return installed.release_version == release.version && installed.channel == release.channel;
}

// Steps 1 and 2: the requested names (each once), then, when another release is installed, the
// installed components the release still defines.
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

// Step 3: the BLAKE3 each installed file had in the installed release, by cache key. The
// digests stay in the installed state, which outlives planning.
std::unordered_map<std::string, std::string_view> previous_digests(const std::optional<ActiveState>& installed) {
    std::unordered_map<std::string, std::string_view> digests;
    if (!installed) return digests;
    for (const std::string& name : installed->installed_components) {
        const auto component = installed->manifest.components.find(name);
        if (component == installed->manifest.components.end()) continue;
        for (const FileEntry& entry : component->second.files) {
            digests[verified_files_key(component->second.mount_dir, entry.path)] = entry.blake3;
        }
    }
    return digests;
}

// The cache can vouch for a file, unread, only when the file did not change between the
// installed release and this one and still has the size and last-write time it had when it was
// last found equal to the release.
bool cache_vouches(const std::unordered_map<std::string, std::string_view>& previous,
                   const VerifiedFileEntry* cached, const std::string& key, const FileEntry& entry,
                   const platform::FileInfo& info, const UnixFileTime& mtime) {
    const auto prev = previous.find(key);
    if (prev == previous.end() || prev->second != entry.blake3 || cached == nullptr) return false;
    const VerifiedFileEntry& c = *cached;
    return info.size == c.size && c.size == entry.size && c.blake3 == entry.blake3 && c.sha256 == entry.sha256 &&
           c.mtime_secs == mtime.mtime_secs && c.mtime_nanos == mtime.mtime_nanos;
}

// Step 12: files the installed release put there that no considered component still has. A
// file is listed only while it is exactly what the installed release wrote; anything the
// player changed, or that a preserve pattern covers, stays.
std::vector<std::string> files_to_delete(const std::filesystem::path& install_root, const ActiveState& installed,
                                         const ReleaseManifest& release, const std::vector<std::string>& components,
                                         const std::unordered_set<std::string>& release_keys) {
    std::vector<std::string> names = components;
    if (!same_release(installed, release)) {
        for (const std::string& name : installed.installed_components) {
            if (!release.components.contains(name) && std::ranges::find(names, name) == names.end()) {
                names.push_back(name);
            }
        }
    }

    std::set<std::string> deletions;
    static const std::vector<std::string> kNoPatterns;
    for (const std::string& name : names) {
        const auto old_component = installed.manifest.components.find(name);
        if (old_component == installed.manifest.components.end()) continue;
        const ComponentSpec& old_spec = old_component->second;
        const auto new_component = release.components.find(name);
        const auto& new_patterns =
            new_component != release.components.end() ? new_component->second.preserve_patterns : kNoPatterns;

        for (const FileEntry& entry : old_spec.files) {
            if (release_keys.contains(verified_files_key(old_spec.mount_dir, entry.path))) continue;
            if (is_preserved(old_spec.preserve_patterns, entry.path) || is_preserved(new_patterns, entry.path)) {
                continue;
            }
            const std::string rel = fmt::format("{}/{}", old_spec.mount_dir, entry.path);
            const auto target = safe_join(install_root, rel);
            if (!target) continue;
            const auto info = present_file(*target);
            if (!info || info->size != entry.size) continue;
            const auto hashes = hash_file(*target);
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
    chunks.local_chunks.try_emplace(needed->first, LocalChunkSource{candidate, offset, needed->second.raw_size});
    return {};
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

    const auto previous = previous_digests(installed);
    // The checks read the cache as loaded while changes go to the plan's copy. Rather than
    // copying the whole cache, the loaded entry of a key is kept aside the first time the copy
    // changes it (two release files can share a key).
    VerifiedFileRecord& working = plan.verified_files;
    working = load_verified_files(install_root);
    std::unordered_map<std::string, std::optional<VerifiedFileEntry>> loaded_before_change;
    auto loaded_entry = [&](const std::string& key) -> const VerifiedFileEntry* {
        if (const auto kept = loaded_before_change.find(key); kept != loaded_before_change.end()) {
            return kept->second ? &*kept->second : nullptr;
        }
        const auto found = working.files.find(key);
        return found != working.files.end() ? &found->second : nullptr;
    };
    auto keep_loaded = [&](const std::string& key) {
        if (loaded_before_change.contains(key)) return;
        const auto found = working.files.find(key);
        loaded_before_change.emplace(key, found != working.files.end() ? std::optional(found->second) : std::nullopt);
    };

    std::uint64_t total = 0;
    for (const std::string& name : plan.components) {
        const ComponentSpec& component = release.components.at(name);
        total += component.files.size();
        if (full_check) {
            // A repair never trusts the cache, so nothing needs the loaded entries.
            for (const FileEntry& entry : component.files) working.files.erase(verified_files_key(component.mount_dir, entry.path));
        }
    }

    // Step 7: judge every release file of the considered components.
    std::unordered_set<std::string> release_keys;
    std::vector<std::filesystem::path> scan_candidates;
    std::uint64_t examined = 0;
    for (const std::string& name : plan.components) {
        const ComponentSpec& component = release.components.at(name);
        for (const FileEntry& entry : component.files) {
            std::string rel = fmt::format("{}/{}", component.mount_dir, entry.path);
            std::string key = verified_files_key(component.mount_dir, entry.path);
            auto target = safe_join(install_root, rel);
            if (!target) return fail(std::move(target.error()));
            release_keys.insert(key);

            const bool preserved = is_preserved(component.preserve_patterns, entry.path);
            const auto info = present_file(*target);
            auto plan_write = [&](bool existed) {
                keep_loaded(key);
                working.files.erase(key);
                plan.files_to_write.push_back(PlannedFile{name, component.mount_dir, entry, rel, existed});
            };

            if (!info) {
                plan_write(false);
            } else if (!preserved) {
                const UnixFileTime mtime = filetime_to_unix(info->last_write_time);
                bool current = !full_check && cache_vouches(previous, loaded_entry(key), key, entry, *info, mtime);
                if (!current && info->size == entry.size) {
                    auto hashes = hash_file(*target);
                    if (!hashes) return fail(std::move(hashes.error()));
                    ++plan.files_hashed;
                    if (hashes->size == entry.size && hashes->sha256 == entry.sha256 &&
                        hashes->blake3 == entry.blake3) {
                        current = true;
                        keep_loaded(key);
                        working.files[key] = VerifiedFileEntry{
                            .size = hashes->size,
                            .mtime_secs = mtime.mtime_secs,
                            .mtime_nanos = mtime.mtime_nanos,
                            .blake3 = std::move(hashes->blake3),
                            .sha256 = std::move(hashes->sha256),
                        };
                    }
                }
                if (!current) {
                    scan_candidates.push_back(*target);
                    plan_write(true);
                }
            }
            // A preserved file that is present stays whatever it holds, unread.

            report_verify_progress(sink, ++examined, total);
        }
    }

    // Step 8: the needed chunks, each hash once (its first reference), and the bytes to write.
    std::map<std::string, ChunkRef> needed;
    for (const PlannedFile& file : plan.files_to_write) {
        plan.write_bytes = saturating_add(plan.write_bytes, file.entry.size);
        for (const ChunkRef& chunk : file.entry.chunks) needed.try_emplace(chunk.blake3, chunk);
    }

    // Step 9: chunks already on disk inside outdated files. A failed scan only loses reuse.
    if (!needed.empty()) {
        const ReusableChunks reusable{needed, plan.local_chunks};
        for (const std::filesystem::path& candidate : scan_candidates) {
            (void)scan_file_chunks(candidate, release.chunk_params,
                                   [&](std::uint64_t offset, std::uint64_t length, std::string_view hash) {
                                       return note_reusable_chunk(reusable, candidate, offset, length, hash);
                                   });
        }
    }

    // Step 10: what must come from the mirrors, in ascending hash order.
    const ChunkStore store(chunk_store_dir(install_root));
    for (const auto& [hash, chunk] : needed) {
        if (plan.local_chunks.contains(hash)) continue;
        if (store.keep_if_valid(chunk)) continue;
        plan.download_bytes = saturating_add(plan.download_bytes, chunk.compressed_size);
        plan.chunks_to_download.push_back(chunk);
    }
    plan.need_bytes = saturating_add(saturating_add(plan.download_bytes, plan.write_bytes), reserve_free_bytes);

    // Step 12.
    if (installed) {
        plan.files_to_delete = files_to_delete(install_root, *installed, release, plan.components, release_keys);
    }

    plan.manifest = release;
    return plan;
}

}  // namespace launcher_core
