/*
 * Pins the integer colour conversions and the reciprocal table to exact values. Hand-picked rows
 * cover clamping, narrowing and shift rounding in each direction, then coarse sweeps check the
 * luma formula and the round trip through both conversions. The table is checked against its
 * rounding rule, then through the Q7 ratio computed from it.
 */
#include <gtest/gtest.h>

#include "cac.h"

namespace {

struct YccToRgb {
    int y, cb, cr;
    int r, g, b;
};

TEST(Colour, YCbCrToRgbCases) {
    const YccToRgb cases[] = {
        {128, 128, 128, 128, 128, 128},
        {0, 0, 255, 254, 0, 0},        // B is -256 before the clamp
        {255, 255, 255, 255, 128, 255}, // R is 382 before the clamp
        {120, 160, 140, 122, 98, 162},
        {0, 128, 128, 0, 0, 0},
        {255, 128, 128, 255, 255, 255},
        // Outside 0..255 the value is narrowed to 16 bits before clamping:
        // 2 * 33000 >> 1 = 33000 wraps to a negative int16 and clamps to 0.
        {33000, 128, 128, 0, 0, 0},
    };
    for (const YccToRgb &c : cases) {
        // No expected value is negative, so an output left unwritten fails.
        int16_t r = -1, g = -1, b = -1;
        yCbCr2_RGB(c.y, c.cb, c.cr, &r, &g, &b);
        EXPECT_EQ(r, c.r) << c.y << "," << c.cb << "," << c.cr;
        EXPECT_EQ(g, c.g) << c.y << "," << c.cb << "," << c.cr;
        EXPECT_EQ(b, c.b) << c.y << "," << c.cb << "," << c.cr;
    }
}

struct RgbToYcc {
    int r, g, b;
    int y, cb, cr;
};

TEST(Colour, RgbToYCbCrCases) {
    const RgbToYcc cases[] = {
        {255, 255, 255, 255, 128, 128},
        {255, 0, 255, 127, 255, 255},  // chroma 255 exactly before the clamp
        {0, 255, 0, 127, 0, 0},
        {10, 13, 10, 11, 126, 126},    // (-3) >> 1 is -2: arithmetic shift
        {101, 98, 147, 111, 152, 129},
        {0, 0, 0, 0, 128, 128},
    };
    for (const RgbToYcc &c : cases) {
        // No row expects 1, so an output left unwritten fails.
        uint8_t y = 1, cb = 1, cr = 1;
        RGB2YCbCr(static_cast<int16_t>(c.r), static_cast<int16_t>(c.g), static_cast<int16_t>(c.b),
                  &y, &cb, &cr);
        EXPECT_EQ(y, c.y) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(cb, c.cb) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(cr, c.cr) << c.r << "," << c.g << "," << c.b;
    }
}

TEST(Colour, LumaIsFloorOfQuarterSumForAllInputs) {
    for (int r = 0; r < 256; r += 3)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; b += 7) {
                uint8_t y, cb, cr;
                RGB2YCbCr(static_cast<int16_t>(r), static_cast<int16_t>(g), static_cast<int16_t>(b),
                          &y, &cb, &cr);
                // ASSERT ends the sweep at the first mismatch instead of logging thousands.
                ASSERT_EQ(y, (r + 2 * g + b) / 4) << r << "," << g << "," << b;
            }
}

TEST(Colour, RoundTripWithinOneWhereNoClampBinds) {
    for (int y = 0; y < 256; y += 3)
        for (int cb = 0; cb < 256; cb += 5)
            for (int cr = 0; cr < 256; cr += 7) {
                const int cbs = cb - 128, crs = cr - 128;
                // The unclamped conversion, recomputed here to find inputs that a clamp would
                // alter.
                const int r = (2 * y + 3 * crs - cbs) >> 1, g = (2 * y - cbs - crs) >> 1,
                          b = (2 * y + 3 * cbs - crs) >> 1;
                if (r < 0 || r > 254 || g < 0 || g > 254 || b < 0 || b > 254) continue;
                int16_t R, G, B;
                yCbCr2_RGB(y, cb, cr, &R, &G, &B);
                uint8_t Y2, Cb2, Cr2;
                RGB2YCbCr(R, G, B, &Y2, &Cb2, &Cr2);
                // B - G is exactly 2 * cbs and R - G is 2 * crs, so chroma survives; luma drops by
                // one when cbs + crs is odd. For example (120, 125, 126) gives RGB 118, 122, 116,
                // whose sum 478 / 4 is 119.
                ASSERT_LE(std::abs(Y2 - y), 1) << y << "," << cb << "," << cr;
                ASSERT_LE(std::abs(Cb2 - cb), 1) << y << "," << cb << "," << cr;
                ASSERT_LE(std::abs(Cr2 - cr), 1) << y << "," << cb << "," << cr;
            }
}

TEST(DivTab, IsTheRoundedQ14ReciprocalTable) {
    EXPECT_EQ(divTab[0], 0);
    const int samples[][2] = {{1, 16384}, {2, 8192}, {3, 5461}, {5, 3277}, {7, 2341},
                              {128, 128}, {255, 64}, {384, 43}, {98, 167}, {80, 205}};
    for (const auto &s : samples) EXPECT_EQ(divTab[s[0]], s[1]) << "entry " << s[0];
    for (int i = 1; i <= 384; ++i) {
        // Nearest integer to 16384 / i: |i * t - 16384| <= i / 2, and never a tie.
        const int err = i * divTab[i] - 16384;
        // A tie would need i * (2t + 1) = 32768, and an odd factor of a power of two is 1, so no i
        // up to 384 has one.
        ASSERT_LT(2 * std::abs(err), i) << "entry " << i;
    }
}

TEST(DivTab, Q7RatioOfAValueToItself) {
    // Q14 reciprocal to Q7 ratio: 64 is half of the 128 shifted out, and 128 means 1.0.
    auto q7 = [](int a, int b) { return (a * divTab[b] + 64) >> 7; };
    for (int v = 1; v <= 146; ++v) ASSERT_EQ(q7(v, v), 128) << v;
    // The rounded reciprocal shows from here: 147 * 111 + 64 = 16381 falls just short of 128 *
    // 128, while 151 * 109 + 64 = 16523 passes 129 * 128.
    EXPECT_EQ(q7(147, 147), 127);
    EXPECT_EQ(q7(151, 151), 129);
    EXPECT_EQ(q7(255, 255), 128);
    EXPECT_EQ(q7(200, 100), 256);
}

}  // namespace
