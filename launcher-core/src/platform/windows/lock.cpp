#include "platform/lock.hpp"

#include "platform/windows/win32.hpp"

#include <utility>

namespace launcher_core::platform {

std::expected<LockFile, std::error_code> LockFile::open(const std::filesystem::path& path) {
    // Shared for reading and writing: the byte-range lock, not the sharing mode, decides who
    // holds the install root, so a second launcher can open the file and learn it is refused.
    HANDLE file = ::CreateFileW(win32::native_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    return LockFile(win32::from_handle(file));
}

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
