#include "trust/manifest_checks.hpp"

#include "fs.hpp"
#include "records/file_entry.hpp"
#include "records/release_manifest.hpp"
#include "trust/hex.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace launcher_core {

namespace {

CoreError invalid_manifest(std::string detail) { return CoreError::InvalidManifest{std::move(detail)}; }

void ascii_lowercase_in_place(char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
    }
}

Result<void> check_path(std::string_view text) { return check_manifest_path(text); }

Result<void> check_chunk_params(const ChunkParams& params) {
    if (params.min_size >= 1 && params.min_size <= params.avg_size && params.avg_size <= params.max_size &&
        params.max_size <= kMaxChunkBytes) {
        return {};
    }
    return fail(invalid_manifest("invalid chunk_params ordering or max_size exceeds cap"));
}

Result<void> check_launcher(const LauncherArtifact& launcher) {
    const std::uint64_t size = launcher.file.size;
    if (size == 0 || size > kMaxLauncherBytes) {
        return fail(CoreError::MetadataTooLarge{"launcher self-update binary", size, kMaxLauncherBytes});
    }
    return validate_file_entry(launcher.file);
}

// The first of `files` that `validate_file_entry` refuses, found in slices side by side through
// `run`: its position (`files.size()` when there is none) and the refusal.
std::pair<std::size_t, Result<void>> first_refused_file(const std::vector<const FileEntry*>& files,
                                                        const json::RunJobs& run) {
    constexpr std::size_t kMaxSlices = 16;
    const std::size_t slice = std::max<std::size_t>(1024, (files.size() + kMaxSlices - 1) / kMaxSlices);
    const std::size_t slices = (files.size() + slice - 1) / slice;
    std::vector<std::size_t> refused_at(slices, files.size());
    std::vector<Result<void>> refusals(slices);
    std::vector<std::function<void()>> jobs;
    jobs.reserve(slices);
    for (std::size_t k = 0; k < slices; ++k) {
        jobs.emplace_back([&, k] {
            const std::size_t end = std::min(files.size(), (k + 1) * slice);
            for (std::size_t i = k * slice; i < end; ++i) {
                if (auto ok = validate_file_entry(*files[i]); !ok) {
                    refused_at[k] = i;
                    refusals[k] = std::move(ok);
                    return;
                }
            }
        });
    }
    run(jobs);
    for (std::size_t k = 0; k < slices; ++k) {
        if (refused_at[k] != files.size()) return {refused_at[k], std::move(refusals[k])};
    }
    return {files.size(), Result<void>{}};
}

Result<void> check_launch(const LaunchSpec& launch) {
    if (auto ok = check_path(launch.exe); !ok) return ok;
    for (const std::string& marker : launch.required_markers) {
        if (auto ok = check_path(marker); !ok) return ok;
    }
    return {};
}

}  // namespace

Result<void> validate_file_entry(const FileEntry& entry) {
    if (auto ok = check_manifest_path(entry.path); !ok) return ok;
    if (auto ok = require_lower_hex(entry.sha256, 64, "file.sha256"); !ok) return ok;
    if (auto ok = require_lower_hex(entry.blake3, 64, "file.blake3"); !ok) return ok;

    std::uint64_t offset = 0;
    for (const ChunkRef& chunk : entry.chunks) {
        if (auto ok = require_lower_hex(chunk.blake3, 64, "chunk.blake3"); !ok) return ok;
        if (chunk.raw_size == 0 || chunk.raw_size > kMaxChunkBytes) {
            return fail(invalid_manifest(fmt::format("invalid chunk raw_size {} in '{}'", chunk.raw_size, entry.path)));
        }
        if (chunk.compressed_size == 0 || chunk.compressed_size > kMaxChunkBytes) {
            return fail(invalid_manifest(
                fmt::format("invalid chunk compressed_size {} in '{}'", chunk.compressed_size, entry.path)));
        }
        if (chunk.offset != offset) {
            return fail(invalid_manifest(
                fmt::format("non-contiguous chunk offset {} (expected {}) in '{}'", chunk.offset, offset, entry.path)));
        }
        if (__builtin_add_overflow(offset, std::uint64_t{chunk.raw_size}, &offset)) {
            return fail(invalid_manifest("chunk size overflow"));
        }
    }
    if (offset != entry.size) {
        return fail(invalid_manifest(fmt::format("chunk sum {} != file size {} in '{}'", offset, entry.size, entry.path)));
    }
    return {};
}

Result<void> validate_release_manifest(const ReleaseManifest& manifest, const json::RunJobs* run) {
    if (auto ok = check_chunk_params(manifest.chunk_params); !ok) return ok;
    if (manifest.launcher) {
        if (auto ok = check_launcher(*manifest.launcher); !ok) return ok;
    }

    // Files are installed on a file system that ignores letter case, so paths are compared in
    // lower case: within a component, and joined with the mount folder across the release. One
    // table of joined paths serves both: the files of one component share its folder, so a path
    // repeated within it is a joined path that the same component entered before.
    std::size_t file_count = 0;
    std::size_t text_bytes = 0;
    for (const auto& [name, component] : manifest.components) {
        file_count += component.files.size();
        for (const FileEntry& file : component.files) text_bytes += component.mount_dir.size() + 1 + file.path.size();
    }
    // With `run`, the entries' own checks, most of the work, are made first, side by side; the
    // walk below reports the first refused entry where checking one by one would have met it.
    std::size_t refused_at = std::numeric_limits<std::size_t>::max();
    Result<void> refusal;
    if (run != nullptr) {
        std::vector<const FileEntry*> files;
        files.reserve(file_count);
        for (const auto& [name, component] : manifest.components) {
            for (const FileEntry& file : component.files) files.push_back(&file);
        }
        std::tie(refused_at, refusal) = first_refused_file(files, *run);
    }
    std::size_t position = 0;
    std::string joined_paths;  // every joined path once, lower case; never reallocated
    joined_paths.reserve(text_bytes);
    std::unordered_map<std::string_view, const std::string*> owner_of_joined_path;
    owner_of_joined_path.reserve(file_count);
    for (const auto& [name, component] : manifest.components) {
        if (auto ok = check_path(component.mount_dir); !ok) return ok;
        if (component.launch) {
            if (auto ok = check_launch(*component.launch); !ok) return ok;
        }
        for (const FileEntry& file : component.files) {
            if (run == nullptr) {
                if (auto ok = validate_file_entry(file); !ok) return ok;
            } else if (position++ == refused_at) {
                return refusal;
            }
            const std::size_t start = joined_paths.size();
            joined_paths += component.mount_dir;
            joined_paths += '/';
            joined_paths += file.path;
            ascii_lowercase_in_place(joined_paths.data() + start, joined_paths.size() - start);
            const std::string_view joined(joined_paths.data() + start, joined_paths.size() - start);
            const auto [entry, inserted] = owner_of_joined_path.try_emplace(joined, &name);
            if (inserted) continue;
            if (entry->second == &name) {
                return fail(invalid_manifest(fmt::format("duplicate file path '{}' in component '{}'", file.path, name)));
            }
            return fail(invalid_manifest(fmt::format("cross-component path collision on '{}' between '{}' and '{}'",
                                                     entry->first, *entry->second, name)));
        }
    }
    return {};
}

}  // namespace launcher_core
