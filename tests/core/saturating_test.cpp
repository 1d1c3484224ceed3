// Sums of byte counts that stop at the largest value instead of wrapping.
#include "saturating.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace launcher_core {
namespace {

TEST(SaturatingAdd, AddsUntilTheLargestValueAndStaysThere) {
    constexpr std::uint64_t max = UINT64_MAX;
    struct Case { std::uint64_t a; std::uint64_t b; std::uint64_t sum; };
    const Case cases[] = {
        {0, 0, 0},
        {1, 2, 3},
        {max - 1, 1, max},  // exactly the largest value
        {max, 0, max},
        {0, max, max},
        {max - 1, 2, max},  // one past it, from either side
        {2, max - 1, max},
        {max, max, max},
    };
    for (const auto& c : cases) EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    static_assert(saturating_add(max, 1) == max);
}

}  // namespace
}  // namespace launcher_core
