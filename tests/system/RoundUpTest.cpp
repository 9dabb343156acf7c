#include "system/RoundUp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Catches the rounding going the wrong way for whole numbers, negatives or huge values.
TEST(RoundUp, Table) {
    const struct {
        double x;
        int32_t up;
    } cases[] = {{2.0, 2},      {2.0001, 3},     {0.5, 1},       {0.0, 0},
                 {-0.5, 0},     {-2.5, -2},      {65523.0 / 65523.0, 1}, {65524.0 / 65523.0, 2},
                 {1e12, std::numeric_limits<int32_t>::max()},
                 {-1e12, std::numeric_limits<int32_t>::min()},
                 {std::nan(""), 0}};
    for (const auto& c : cases) EXPECT_EQ(gen::RoundUp(c.x), c.up) << c.x;
}

}  // namespace
