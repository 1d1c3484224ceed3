#include "platform/lock.hpp"

#include "platform/windows/win32.hpp"

namespace launcher_core::platform {

std::expected<LockFile::LockResult, std::error_code> LockFile::try_lock_exclusive() {
    // Offset 0, length 2^64 - 1: the whole file, whatever its size.
    OVERLAPPED at{};
    const auto failed = win32::lock_range(win32::to_handle(handle_.get()),
                                          LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, MAXDWORD, MAXDWORD, at);
    if (!failed) return LockResult::Granted;
    if (failed == win32::error(ERROR_LOCK_VIOLATION) || failed == win32::error(ERROR_IO_PENDING)) {
        return LockResult::HeldElsewhere;
    }
    return std::unexpected(failed);
}

}  // namespace launcher_core::platform
