#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cac.h"
#include "module/geometry.h"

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

// The frame's density: the same float as a 32-bit area gives wherever the
// area fits 31 bits, and no wrap to a negative area beyond.
TEST(EdgeDensity, AreaInSixtyFourBits) {
    auto narrow = [](uint32_t total, uint32_t w, uint32_t h) {
        const int32_t area = int32_t(w * h);
        return float(double(float(total)) * 4.0 / double(float(area)));
    };
    const struct {
        uint32_t total, w, h;
    } fits[] = {{7680, 640, 480}, {0, 1, 1}, {1, 3, 3}, {123457, 4000, 3000},
                {536846336, 65535, 32767}, {12345, 46341, 46340}, {1, 0x7FFFFFFF, 1}};
    for (const auto &c : fits)
        EXPECT_EQ(cac::edge_density(c.total, c.w, c.h), narrow(c.total, c.w, c.h))
            << c.w << "x" << c.h;
    EXPECT_EQ(cac::edge_density(7680, 640, 480), 0.1f);
    // 2^31 and more luma pixels.
    EXPECT_EQ(cac::edge_density(536870912u, 65536, 32768), 1.0f);
    EXPECT_EQ(cac::edge_density(0x7FFFFFFE, 0x7FFFFFFF, 4), 1.0f);
    EXPECT_EQ(cac::edge_density(1073741824u, 0x80000000u, 4), 0.5f);
}

}  // namespace
