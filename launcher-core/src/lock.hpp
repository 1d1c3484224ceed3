// The instance lock of an install root, which keeps two launchers from changing the same root
// at once.
#pragma once

#include "error.hpp"
#include "platform/lock.hpp"

#include <chrono>
#include <filesystem>

namespace launcher_core {

// `install_root`/state/launcher.lock
std::filesystem::path launcher_lock_path(const std::filesystem::path& install_root);

// An exclusive lock on the root's lock file, held while the value lives: dropping it closes
// the file, which releases the lock. The lock belongs to the open file, so even a second
// acquisition in the same process is refused while this value lives.
class InstanceLock {
public:
    // Creates `state` when missing (failure: CoreError::IoPath naming it), opens or creates the
    // lock file without truncating it and takes the lock without waiting. A junction or link,
    // dangling or not, at `state` or at the lock file is never followed: CoreError::PathEscapesRoot
    // naming that path.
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

// Removes the temporary files that writes into `state` left behind (".{name}.tmp.{pid}.{seq}",
// when a write failed on a full disk). Only with the root's lock held. Every write into `state`
// happens under that lock but one: the ready marker that a freshly installed launcher writes
// before it takes the lock. That write is made while the launcher that started it holds the lock
// and waits for the marker, and it has ended (or its writer has been stopped) before that
// launcher lets the lock go. So none of the files removed here can belong to a write still going
// on. Failures are ignored.
void remove_stale_state_temp_files(const InstanceLock& lock);

}  // namespace launcher_core
