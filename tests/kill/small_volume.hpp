// A small volume of the helper's own for the disk-full cases.
#pragma once

#include <filesystem>

namespace launcher_test {

// Mounts a fresh 1 MiB volume at `folder`, seen by this process only. False when this system
// cannot give one to an unprivileged process.
bool enter_small_volume(const std::filesystem::path& folder);

// Fills the volume of `folder` until a write fails; the ballast file is returned for removal.
std::filesystem::path eat_space(const std::filesystem::path& folder);

}  // namespace launcher_test
