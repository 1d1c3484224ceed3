// An open file of the operating system, held as a plain number so that no header above the
// back ends needs the system's own type: a descriptor on POSIX systems, a HANDLE on Windows.
// Both systems use -1 for "no file" (INVALID_HANDLE_VALUE is the all-ones handle).
#pragma once

#include <cstdint>

namespace launcher_core::platform {

using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFileHandle = -1;

}  // namespace launcher_core::platform
