// The install root's lock file: an exclusive, non-blocking lock held through one open file.
// The lock belongs to the open file (its open file description), not to the process, so a
// second open of the same file in the same process is refused like another process would be.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/file_handle.hpp"

namespace launcher_core::platform {

class LockFile {
public:
    // Opened through the folder that holds it: `OpenFolder::open_lock_file`.

    LockFile(LockFile&& other) noexcept = default;
    LockFile& operator=(LockFile&& other) noexcept = default;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    // Closing the file releases its lock.
    ~LockFile() = default;

    enum class LockResult { Granted, HeldElsewhere };

    // Asks for an exclusive lock of the whole file without waiting. HeldElsewhere when another
    // open file (of this or another process) holds a conflicting lock; other failures as errors.
    std::expected<LockResult, std::error_code> try_lock_exclusive();

private:
    friend class OpenFolder;
    explicit LockFile(OwnedHandle handle) : handle_(std::move(handle)) {}
    OwnedHandle handle_;
};

}  // namespace launcher_core::platform
