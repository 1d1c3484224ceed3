// Byte counts as the player reads them: B, KB and MB with one decimal, GB with two, in units
// of 1024.
#pragma once

#include <cstdint>
#include <string>

namespace launcher_ui {

// "1023 B", "1.0 KB", "1024.0 KB" (1048575: the unit is chosen before rounding), "1.0 MB",
// "1.00 GB". Never fails; the largest count reads "17179869184.00 GB".
std::string format_bytes(std::uint64_t count);

}  // namespace launcher_ui
