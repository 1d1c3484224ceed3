/*
 * Picks the largest unit whose threshold the exact count reaches, then divides and rounds, so the
 * unit is never promoted after rounding.
 */
#include "view/format_bytes.hpp"

#include <fmt/format.h>

namespace launcher_ui {

std::string format_bytes(std::uint64_t count) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    constexpr std::uint64_t kGiB = kMiB * 1024;
    const auto n = static_cast<double>(count);
    // Counts under 1024 stay whole numbers without decimals, e.g. 512 prints "512 B".
    if (count < kKiB) return fmt::format("{} B", count);
    if (count < kMiB) return fmt::format("{:.1f} KB", n / static_cast<double>(kKiB));
    if (count < kGiB) return fmt::format("{:.1f} MB", n / static_cast<double>(kMiB));
    return fmt::format("{:.2f} GB", n / static_cast<double>(kGiB));
}

}  // namespace launcher_ui
