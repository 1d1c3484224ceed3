#include "platform/lock.hpp"

#include "platform/windows/win32.hpp"

#include <utility>

namespace launcher_core::platform {

LockFile::LockFile(LockFile&& other) noexcept : handle_(std::exchange(other.handle_, kNoFileHandle)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != kNoFileHandle) ::CloseHandle(win32::to_handle(handle_));
        handle_ = std::exchange(other.handle_, kNoFileHandle);
    }
    return *this;
}

LockFile::~LockFile() {
    if (handle_ != kNoFileHandle) ::CloseHandle(win32::to_handle(handle_));
}

std::expected<LockFile::LockResult, std::error_code> LockFile::try_lock_exclusive() {
    // Offset 0, length 2^64 - 1: the whole file, whatever its size.
    OVERLAPPED at{};
    if (::LockFileEx(win32::to_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &at)) {
        return LockResult::Granted;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return LockResult::HeldElsewhere;
    return std::unexpected(win32::error(code));
}

}  // namespace launcher_core::platform
