#include "trust/manifest_checks.hpp"

#include "fs.hpp"
#include "records/file_entry.hpp"
#include "records/release_manifest.hpp"
#include "trust/hex.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <string>

namespace launcher_core {

namespace {

CoreError invalid_manifest(std::string detail) { return CoreError::InvalidManifest{std::move(detail)}; }

std::string ascii_lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

Result<void> check_path(std::string_view text) {
    if (auto path = validate_manifest_path(text); !path) return fail(std::move(path.error()));
    return {};
}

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

Result<void> check_launch(const LaunchSpec& launch) {
    if (auto ok = check_path(launch.exe); !ok) return ok;
    for (const std::string& marker : launch.required_markers) {
        if (auto ok = check_path(marker); !ok) return ok;
    }
    return {};
}

}  // namespace

Result<void> validate_file_entry(const FileEntry& entry) {
    if (auto path = validate_manifest_path(entry.path); !path) return fail(std::move(path.error()));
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

Result<void> validate_release_manifest(const ReleaseManifest& manifest) {
    if (auto ok = check_chunk_params(manifest.chunk_params); !ok) return ok;
    if (manifest.launcher) {
        if (auto ok = check_launcher(*manifest.launcher); !ok) return ok;
    }

    // Files are installed on a file system that ignores letter case, so paths are compared in
    // lower case: within a component, and joined with the mount folder across the release.
    std::map<std::string, std::string_view> owner_of_joined_path;
    for (const auto& [name, component] : manifest.components) {
        if (auto ok = check_path(component.mount_dir); !ok) return ok;
        if (component.launch) {
            if (auto ok = check_launch(*component.launch); !ok) return ok;
        }
        std::set<std::string> component_paths;
        for (const FileEntry& file : component.files) {
            if (auto ok = validate_file_entry(file); !ok) return ok;
            if (!component_paths.insert(ascii_lowercase(file.path)).second) {
                return fail(invalid_manifest(fmt::format("duplicate file path '{}' in component '{}'", file.path, name)));
            }
            std::string joined = ascii_lowercase(component.mount_dir + "/" + file.path);
            const auto [entry, inserted] = owner_of_joined_path.try_emplace(std::move(joined), name);
            if (!inserted) {
                return fail(invalid_manifest(fmt::format("cross-component path collision on '{}' between '{}' and '{}'",
                                                         entry->first, entry->second, name)));
            }
        }
    }
    return {};
}

}  // namespace launcher_core
