// The POSIX back end's one way of opening a file that must be a regular file, shared by the
// path-based opens of `FileReader` and the folder-relative opens of `OpenFolder`.
#pragma once

#include "platform/posix/descriptor.hpp"

#include <expected>
#include <system_error>

namespace launcher_core::platform::posix {

// Opens `path` (relative to the folder descriptor `at`, or AT_FDCWD) for reading with the extra
// open flags `flags` (O_NOFOLLOW for the link rule), and returns its descriptor once the open
// file shows it is a regular file: EISDIR for a folder, EINVAL for anything else (a FIFO or a
// device: the open itself never waits for one), and EMLINK when `sole_link` and the file has
// other hard links. The descriptor is left blocking for the reads that follow.
std::expected<Fd, std::error_code> open_regular_fd(int at, const char* path, int flags, bool sole_link);

}  // namespace launcher_core::platform::posix
