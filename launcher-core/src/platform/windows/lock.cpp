#include "platform/lock.hpp"

#include "platform/windows/win32.hpp"

namespace launcher_core::platform {

std::expected<LockFile::LockResult, std::error_code> LockFile::try_lock_exclusive() {
    // Offset 0, length 2^64 - 1: the whole file, whatever its size.
    OVERLAPPED at{};
    if (::LockFileEx(win32::to_handle(handle_.get()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &at)) {
        return LockResult::Granted;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return LockResult::HeldElsewhere;
    return std::unexpected(win32::error(code));
}

}  // namespace launcher_core::platform
