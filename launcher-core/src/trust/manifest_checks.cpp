#include "trust/manifest_checks.hpp"

#include "byte_class.hpp"
#include "fs/path_rules.hpp"
#include "records/file_entry.hpp"
#include "records/release_manifest.hpp"
#include "trust/hex.hpp"
#include "update/layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher_core {

namespace {

CoreError invalid_manifest(std::string detail) { return CoreError::InvalidManifest{std::move(detail)}; }

void ascii_lowercase_in_place(char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = ascii_lower(text[i]);
    }
}

Result<void> check_path(std::string_view text) { return check_manifest_path(text); }

// Texts that reach the game's command line or environment: a NUL there cuts them short (and
// with them the ticket argument that comes last), other control characters have no business.
Result<void> check_launch_text(std::string_view text, std::string_view what) {
    if (std::ranges::none_of(text, is_control_byte)) return {};
    return fail(invalid_manifest(fmt::format("{} contains a control character", what)));
}

// A component folder must stay out of the launcher's own folders: a mount on `state` would let
// a release move its files over the trust state.
Result<void> check_mount_dir_owner(std::string_view mount_dir, std::string_view component) {
    const std::string_view first = mount_dir.substr(0, mount_dir.find('/'));
    for (const std::string_view reserved : kLauncherRootEntries) {
        if (equal_ignoring_ascii_case(first, reserved)) {
            return fail(invalid_manifest(
                fmt::format("mount_dir '{}' of component '{}' is the launcher's own '{}'", mount_dir, component, reserved)));
        }
    }
    return {};
}

// A client's data folder is a link at "<its mount_dir>/Data" to its data component's folder. A
// link whose target holds the link itself, or holds another such link that leads back (A's data
// is B, B's data is A), makes a folder that contains itself without end: every walk of the
// install (a repair, a scan, the game's own) would follow it for ever. Compared in lower case, as
// the file system does.
Result<void> check_data_link_loops(const ReleaseManifest& manifest) {
    struct DataLink {
        const std::string* component;
        std::string at;      // where the link is
        std::string target;  // the folder it leads to
    };
    const auto lower = [](std::string text) {
        ascii_lowercase_in_place(text.data(), text.size());
        return text;
    };
    std::vector<DataLink> links;
    for (const auto& [name, component] : manifest.components) {
        if (!component.launch || !component.launch->data_mount_component) continue;
        auto data = manifest.components.find(*component.launch->data_mount_component);
        if (data == manifest.components.end()) continue;
        links.push_back({&name, lower(component.mount_dir + "/Data"), lower(data->second.mount_dir)});
    }
    // Following link i into its target reaches link j when j lies at or below that target.
    const auto reaches = [&](std::size_t i, std::size_t j) {
        const std::string& target = links[i].target;
        const std::string& at = links[j].at;
        return at == target || (at.size() > target.size() && at.starts_with(target) && at[target.size()] == '/');
    };
    // A walk from each link: a loop is a walk that comes back to where it started.
    for (std::size_t start = 0; start < links.size(); ++start) {
        std::vector<bool> seen(links.size(), false);
        std::vector<std::size_t> next{start};
        while (!next.empty()) {
            const std::size_t i = next.back();
            next.pop_back();
            for (std::size_t j = 0; j < links.size(); ++j) {
                if (!reaches(i, j)) continue;
                if (j == start) {
                    return fail(invalid_manifest(fmt::format(
                        "data link '{}' of component '{}' to '{}' loops back to itself", links[start].at,
                        *links[start].component, links[start].target)));
                }
                if (!seen[j]) {
                    seen[j] = true;
                    next.push_back(j);
                }
            }
        }
    }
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
    if (size == 0 || size > kMaxLauncherArtifactBytes) {
        return fail(CoreError::MetadataTooLarge{"launcher self-update binary", size, kMaxLauncherArtifactBytes});
    }
    if (auto ok = validate_file_entry(launcher.file); !ok) return ok;
    return check_launch_text(launcher.display_version, "launcher display_version");
}

// One file entry of the release, in the order the walk of the components meets it.
struct ListedFile {
    const FileEntry* file;
    const std::string* component;
    const std::string* mount_dir;
};

// What the walk needs of a slice of its files, made beforehand and side by side with the other
// slices: the first entry that `validate_file_entry` refuses, and the joined paths, in lower
// case, of the entries before it, with their hashes.
struct FileSlice {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t refused_at = 0;  // `end` when none is refused
    Result<void> refusal;
    std::string joined;               // the joined paths, one after the other
    std::vector<std::size_t> ends;    // where each one ends in `joined`
    std::vector<std::size_t> hashes;

    std::size_t hash(std::size_t position) const { return hashes[position - begin]; }

    std::string_view joined_path(std::size_t position) const {
        const std::size_t index = position - begin;
        const std::size_t from = index == 0 ? 0 : ends[index - 1];
        return std::string_view(joined).substr(from, ends[index] - from);
    }

    void prepare(const std::vector<ListedFile>& files) {
        refused_at = end;
        ends.reserve(end - begin);
        hashes.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            const ListedFile& listed = files[i];
            if (auto ok = validate_file_entry(*listed.file); !ok) {
                refused_at = i;
                refusal = std::move(ok);
                return;
            }
            const std::size_t start = joined.size();
            joined += *listed.mount_dir;
            joined += '/';
            joined += listed.file->path;
            ascii_lowercase_in_place(joined.data() + start, joined.size() - start);
            ends.push_back(joined.size());
            hashes.push_back(std::hash<std::string_view>{}(std::string_view(joined).substr(start)));
        }
    }
};

Result<void> check_launch(const LaunchSpec& launch, std::string_view component) {
    if (auto ok = check_path(launch.exe); !ok) return ok;
    for (const std::string& marker : launch.required_markers) {
        if (auto ok = check_path(marker); !ok) return ok;
    }
    for (std::size_t i = 0; i < launch.default_args.size(); ++i) {
        if (auto ok = check_launch_text(launch.default_args[i], fmt::format("default_args[{}] of component '{}'", i, component));
            !ok) {
            return ok;
        }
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
    if (auto ok = check_launch_text(manifest.display_version, "display_version"); !ok) return ok;
    if (manifest.launcher) {
        if (auto ok = check_launcher(*manifest.launcher); !ok) return ok;
    }

    // Files are installed on a file system that ignores letter case, so paths are compared in
    // lower case: within a component, and joined with the mount folder across the release. One
    // table of joined paths serves both: the files of one component share its folder, so a path
    // repeated within it is a joined path that the same component entered before.
    std::vector<ListedFile> files;
    for (const auto& [name, component] : manifest.components) {
        for (const FileEntry& file : component.files) files.push_back({&file, &name, &component.mount_dir});
    }
    // The entries' own checks and their joined paths, most of the work, are made first in slices
    // (side by side through `run`); the walk below then meets each entry's verdict where
    // checking one by one would have.
    constexpr std::size_t kMaxSlices = 16;
    const std::size_t slice_size = std::max<std::size_t>(1024, (files.size() + kMaxSlices - 1) / kMaxSlices);
    std::vector<FileSlice> slices((files.size() + slice_size - 1) / slice_size);
    std::vector<std::function<void()>> jobs;
    for (std::size_t k = 0; k < slices.size(); ++k) {
        slices[k].begin = k * slice_size;
        slices[k].end = std::min(files.size(), (k + 1) * slice_size);
        jobs.emplace_back([&files, &slice = slices[k]] { slice.prepare(files); });
    }
    if (run != nullptr) {
        (*run)(jobs);
    } else {
        for (const auto& job : jobs) job();
    }

    // Open addressing over the walk's positions (0 is a free slot, else position + 1).
    std::size_t capacity = 16;
    while (capacity < 2 * files.size()) capacity *= 2;
    std::vector<std::size_t> table(capacity, 0);
    const auto slice_of = [&](std::size_t position) -> const FileSlice& { return slices[position / slice_size]; };
    std::size_t position = 0;
    for (const auto& [name, component] : manifest.components) {
        if (auto ok = check_path(component.mount_dir); !ok) return ok;
        if (auto ok = check_mount_dir_owner(component.mount_dir, name); !ok) return ok;
        if (component.launch) {
            if (auto ok = check_launch(*component.launch, name); !ok) return ok;
        }
        for (std::size_t i = 0; i < component.files.size(); ++i, ++position) {
            const FileSlice& slice = slice_of(position);
            if (position == slice.refused_at) return slice.refusal;
            const std::size_t hash = slice.hash(position);
            const std::string_view joined = slice.joined_path(position);
            std::size_t slot = hash & (capacity - 1);
            for (; table[slot] != 0; slot = (slot + 1) & (capacity - 1)) {
                const std::size_t earlier = table[slot] - 1;
                if (slice_of(earlier).hash(earlier) != hash || slice_of(earlier).joined_path(earlier) != joined) continue;
                const std::string& owner = *files[earlier].component;
                if (&owner == &name) {
                    return fail(invalid_manifest(
                        fmt::format("duplicate file path '{}' in component '{}'", component.files[i].path, name)));
                }
                return fail(invalid_manifest(fmt::format("cross-component path collision on '{}' between '{}' and '{}'",
                                                         slice_of(earlier).joined_path(earlier), owner, name)));
            }
            table[slot] = position + 1;
        }
    }
    return check_data_link_loops(manifest);
}

}  // namespace launcher_core
