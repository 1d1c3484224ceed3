// Guards of an install root: the instance lock that keeps two launchers from changing the same
// root at once, and the free-space check made before an update starts writing.
#pragma once

#include "error.hpp"
#include "platform/lock.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace launcher_core {

// `install_root`/state/launcher.lock
std::filesystem::path launcher_lock_path(const std::filesystem::path& install_root);

// An exclusive lock on the root's lock file, held while the value lives: dropping it closes
// the file, which releases the lock. The lock belongs to the open file, so even a second
// acquisition in the same process is refused while this value lives.
class InstanceLock {
public:
    // Refuses a junction or link at `state` (CoreError::PathEscapesRoot), creates the folder
    // when missing (failure: CoreError::IoPath naming it), opens or creates the lock file
    // without truncating it and takes the lock without waiting.
    // Another holder: CoreError::AlreadyRunning naming the lock file; any other failure:
    // CoreError::IoPath naming the lock file.
    static Result<InstanceLock> try_acquire(const std::filesystem::path& install_root);

    // As try_acquire, retried every 40 ms on the calling thread while the result is
    // AlreadyRunning and the time-out has not passed. A time-out of zero tries once.
    static Result<InstanceLock> acquire_until(const std::filesystem::path& install_root,
                                              std::chrono::milliseconds timeout);

    // The lock file's path.
    const std::filesystem::path& path() const { return path_; }

private:
    InstanceLock(std::filesystem::path path, platform::LockFile file) : path_(std::move(path)), file_(std::move(file)) {}

    std::filesystem::path path_;
    platform::LockFile file_;
};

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
