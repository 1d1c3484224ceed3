// The POSIX back end's descriptors and errors: one owner for every open descriptor, and the one
// way each file of the back end turns an errno value into an error code.
#pragma once

#include "platform/file_handle.hpp"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

namespace launcher_core::platform::posix {

// An owned descriptor, closed on drop: the platform layer's handle owner.
using Fd = OwnedHandle;

// The descriptor `fd` holds (-1 for none).
inline int descriptor(const Fd& fd) { return static_cast<int>(fd.get()); }

// An errno value as an error code, in the one category the back end reports them in (the
// system's, which compares equal to the portable conditions).
inline std::error_code errno_code(int value) { return {value, std::system_category()}; }
inline std::error_code last_error() { return errno_code(errno); }

// Lets the open file `fd` be run as a program by whoever may read it: execute permission follows
// read permission, as chmod +x does under the usual umask.
inline std::error_code allow_execution_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return last_error();
    mode_t mode = info.st_mode & 07777;
    mode |= (mode & 0444) >> 2;
    return ::fchmod(fd, mode) == 0 ? std::error_code() : last_error();
}

}  // namespace launcher_core::platform::posix
