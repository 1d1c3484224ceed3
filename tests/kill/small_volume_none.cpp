// Systems without unprivileged mounts: the disk-full cases report that no volume can be had.
#include "small_volume.hpp"

namespace launcher_test {

bool enter_small_volume(const std::filesystem::path&) { return false; }

std::filesystem::path eat_space(const std::filesystem::path& folder) { return folder / "ballast"; }

}  // namespace launcher_test
