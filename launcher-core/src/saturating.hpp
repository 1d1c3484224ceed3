// Arithmetic on byte counts and sizes that must not wrap: a sum that would pass the largest
// value stays at it, so a limit check on it still fails instead of passing on a small remainder.
#pragma once

#include <cstdint>
#include <limits>

namespace launcher_core {

// `a + b`, or the largest 64-bit value when the sum does not fit.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace launcher_core
