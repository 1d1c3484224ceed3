#include "platform/lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace launcher_core::platform {

LockFile::LockFile(LockFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

LockFile::~LockFile() {
    if (handle_ >= 0) ::close(handle_);
}

std::expected<LockFile::LockResult, std::error_code> LockFile::try_lock_exclusive() {
    // An open-file-description lock over the whole file (length 0 reaches past any end),
    // the counterpart of an exclusive, fail-immediately lock of offset 0 and length 2^64 - 1.
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;
    for (;;) {
        if (::fcntl(handle_, F_OFD_SETLK, &request) == 0) return LockResult::Granted;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return LockResult::HeldElsewhere;
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
}

}  // namespace launcher_core::platform
