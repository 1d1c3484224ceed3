// The POSIX back end's one conversion of a file's modification time to the Windows file time
// that `FileInfo` and `FolderEntryInfo` carry.
#pragma once

#include <cstdint>
#include <ctime>

namespace launcher_core::platform::posix {

// `time` (since 1970) in 100-nanosecond units since 1601-01-01 UTC, cut to 100 ns; times before
// 1601 read as 0, times past the range as the largest value.
std::uint64_t file_time_of(const struct timespec& time);

}  // namespace launcher_core::platform::posix
