// The install root's lock file: an exclusive, non-blocking lock held through one open file.
// The lock belongs to the open file (its open file description), not to the process, so a
// second open of the same file in the same process is refused like another process would be.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/file_handle.hpp"

namespace launcher_core::platform {

class LockFile {
public:
    // Opened through the folder that holds it: `OpenFolder::open_lock_file`.

    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    // Closing the file releases its lock.
    ~LockFile();

    enum class LockResult { Granted, HeldElsewhere };

    // Asks for an exclusive lock of the whole file without waiting. HeldElsewhere when another
    // open file (of this or another process) holds a conflicting lock; other failures as errors.
    std::expected<LockResult, std::error_code> try_lock_exclusive();

private:
    friend class OpenFolder;
    explicit LockFile(FileHandle handle) : handle_(handle) {}
    FileHandle handle_ = kNoFileHandle;
};

}  // namespace launcher_core::platform
