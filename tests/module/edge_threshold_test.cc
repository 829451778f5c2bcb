#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cac.h"

namespace {

TEST(EdgeThreshold, TableIsFlatThenNonDecreasing) {
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(edge_th_lut[i], 20) << i;
    for (int i = 1; i < 100; ++i) EXPECT_GE(edge_th_lut[i], edge_th_lut[i - 1]) << i;
    EXPECT_EQ(edge_th_lut[30], 50);
    EXPECT_EQ(edge_th_lut[50], 70);
    EXPECT_EQ(edge_th_lut[70], 80);
    EXPECT_EQ(edge_th_lut[99], 100);
}

TEST(EdgeThreshold, Cases) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float density;
        int threshold;
    } cases[] = {
        {0.0f, 20},   {0.1f, 20},  {0.11f, 21},  {0.29f, 48}, {0.5f, 70},
        {0.995f, 100}, {1.0f, 100}, {1.5f, 100}, {-0.3f, 20}, {-inf, 20},
        {inf, 100},   {std::numeric_limits<float>::quiet_NaN(), 20},
        {3e9f, 100},  {-3e9f, 20}, {std::numeric_limits<float>::denorm_min(), 20},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dynamic_edge_th_decision(c.density), c.threshold) << "density " << c.density;
}

// Every density k/100 as the nearest float selects entry k: the percentage is
// a single-precision product. For many k a double product would give k - 1.
TEST(EdgeThreshold, EveryWholePercentSelectsItsOwnEntry) {
    int double_would_differ = 0;
    for (int k = 0; k <= 99; ++k) {
        const float d = static_cast<float>(k) / 100.0f;
        ASSERT_EQ(d, static_cast<float>(k / 100.0)) << k;  // the float nearest k/100
        const int expected = edge_th_lut[k] < 20 ? 20 : edge_th_lut[k];
        ASSERT_EQ(dynamic_edge_th_decision(d), expected) << "k=" << k;
        if (std::floor(static_cast<double>(d) * 100.0) < k) ++double_would_differ;
    }
    EXPECT_GT(double_would_differ, 40);  // the single-precision product matters often
    // The named case: 0.29 selects 48 where a double product would select 47.
    EXPECT_EQ(std::floor(static_cast<double>(0.29f) * 100.0), 28.0);
}

}  // namespace
