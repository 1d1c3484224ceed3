/*
 * Measures free space for a path that may not exist yet: it climbs to the nearest ancestor whose
 * metadata is readable, asks the platform for the user's free bytes there, and checks a need
 * against a replaceable probe.
 */
#include "disk_space.hpp"

#include "platform/disk_space.hpp"

namespace launcher_core {

std::filesystem::path nearest_existing_ancestor(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (;;) {
        // An empty path is never measured; for "a/b/c" where only "a" exists, the loop returns
        // "a".
        if (!current.empty() && platform::metadata_readable(current)) return current;
        std::filesystem::path parent = current.parent_path();
        // A root is its own parent, which stops the climb; a relative path that runs out of
        // parents falls back to ".".
        if (parent.empty() || parent == current) return ".";
        current = std::move(parent);
    }
}

Result<std::uint64_t> query_free_space(const std::filesystem::path& path) {
    const std::filesystem::path folder = nearest_existing_ancestor(path);
    const auto bytes = platform::user_free_bytes(folder);
    // The error names the folder actually measured, which may differ from `path`.
    if (!bytes) return fail(io_path_error(folder, bytes.error()));
    return *bytes;
}

Result<std::uint64_t> SystemDiskSpaceProbe::available_space(const std::filesystem::path& path) const {
    return query_free_space(path);
}

Result<std::uint64_t> ensure_free_space(const DiskSpaceProbe& probe, const std::filesystem::path& path,
                                        std::uint64_t need) {
    auto available = probe.available_space(path);
    if (!available) return available;
    // Exactly `need` bytes available passes.
    if (*available < need) return fail(CoreError::InsufficientDiskSpace{path, need, *available});
    return available;
}

}  // namespace launcher_core
