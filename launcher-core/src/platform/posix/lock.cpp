#include "platform/lock.hpp"
#include "platform/posix/descriptor.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace launcher_core::platform {

std::expected<LockFile::LockResult, std::error_code> LockFile::try_lock_exclusive() {
    // An open-file-description lock over the whole file (length 0 reaches past any end),
    // the counterpart of an exclusive, fail-immediately lock of offset 0 and length 2^64 - 1.
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;
    for (;;) {
        if (::fcntl(posix::descriptor(handle_), F_OFD_SETLK, &request) == 0) return LockResult::Granted;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return LockResult::HeldElsewhere;
        return std::unexpected(posix::last_error());
    }
}

}  // namespace launcher_core::platform
