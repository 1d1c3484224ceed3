// Free space on the volume of an install root: the probe an update asks before it starts
// writing (replaceable in tests), the system's probe, and the check against what a step needs.
#pragma once

#include "error.hpp"

#include <cstdint>
#include <filesystem>

namespace launcher_core {

// How many bytes the current user may still write on the volume of a path. Implementations
// keep no state and may be called from any thread.
class DiskSpaceProbe {
public:
    virtual ~DiskSpaceProbe() = default;
    virtual Result<std::uint64_t> available_space(const std::filesystem::path& path) const = 0;
};

// The folder whose volume query_free_space measures: the path itself or its nearest ancestor
// whose metadata can be read (links followed), or "." when a relative path runs out of parents.
std::filesystem::path nearest_existing_ancestor(const std::filesystem::path& path);

// Bytes available to the current user (quota included) on the volume of the nearest existing
// ancestor of `path`; a path that does not exist yet is no error.
// Failure: CoreError::IoPath naming the folder measured.
Result<std::uint64_t> query_free_space(const std::filesystem::path& path);

// The system's probe: query_free_space.
class SystemDiskSpaceProbe final : public DiskSpaceProbe {
public:
    Result<std::uint64_t> available_space(const std::filesystem::path& path) const override;
};

// The available byte count when it is at least `need` (exactly enough is enough), else
// CoreError::InsufficientDiskSpace {path, need, available}; the probe's error is returned unchanged.
Result<std::uint64_t> ensure_free_space(const DiskSpaceProbe& probe, const std::filesystem::path& path,
                                        std::uint64_t need);

}  // namespace launcher_core
