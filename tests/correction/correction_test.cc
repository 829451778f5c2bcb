// Per-pixel chroma correction: exact bytes for hand-worked positions, the
// sampling at frame and strip edges, saturation and extreme tuning values.
// Every call is checked to write nothing but its own chroma pair and the 2x2
// luma block under it, and to leave its inputs untouched.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cac.h"
#include "support/frames.h"

namespace {

using Pair = std::array<uint8_t, 2>;  // Cb, Cr whatever the byte order
using Block = std::array<uint8_t, 4>; // (2x, 2y), (2x+1, 2y), (2x, 2y+1), (2x+1, 2y+1)

constexpr Pair kNeutral{128, 128};
constexpr Pair kPoisonPair{40, 220};  // a strong colour where no sample should be read
constexpr uint8_t kPoisonLuma = 255;

struct Outcome {
    bool written = false;
    Pair pair{};   // Cb, Cr as written
    Block luma{};  // the block after the call
};

// One strip of a frame with its half-resolution luma buffer, laid out as the
// block worker lays it out: margins of three columns towards each neighbour.
class Strip {
public:
    Strip(uint32_t halfW, uint32_t halfH, uint32_t numThreads = 1, uint32_t blockId = 0,
          uint32_t yPad = 6, uint32_t cPad = 10)
        : halfW_(halfW), halfH_(halfH) {
        const uint32_t stripW = halfW / numThreads;
        x0_ = blockId * stripW;
        const uint32_t ownW = blockId == numThreads - 1 ? halfW - x0_ : stripW;
        const uint32_t left = blockId > 0 ? 3 : 0;
        const uint32_t right = blockId < numThreads - 1 ? 3 : 0;
        bufFirst_ = static_cast<int32_t>(x0_ - left);
        bufW_ = left + ownW + right;

        yStride_ = 2 * halfW + yPad;
        cStride_ = 2 * halfW + cPad;
        y_.resize(size_t(2 * halfH) * yStride_);
        c_.resize(size_t(halfH) * cStride_);
        tmpC_.resize(c_.size());
        avg_.assign(size_t(halfH) * bufW_, kPoisonLuma);
        std::mt19937 rng(7);
        for (uint8_t &b : y_) b = static_cast<uint8_t>(rng() >> 24);
        for (uint8_t &b : c_) b = static_cast<uint8_t>(rng() >> 24);
        fill_pairs(kPoisonPair);

        param = cac_param_t{};
        param.pInY = y_.data();
        param.pInC = c_.data();
        param.pTmpY = nullptr;  // never read
        param.pTmpC = tmpC_.data();
        param.imageWidth = 2 * halfW;
        param.imageHeight = 2 * halfH;
        param.Y_stride = yStride_;
        param.C_stride = cStride_;
        param.blockId = blockId;
        param.numThreads = numThreads;
        param.chromaOrder = 0;
        param.rGain = 128;
        param.bGain = 128;
        for (int v = 0; v < 256; ++v) {
            param.gammaR[v] = param.gammaG[v] = param.gammaB[v] = static_cast<uint8_t>(v);
            param.invGammaR[v] = param.invGammaG[v] = param.invGammaB[v] = static_cast<uint8_t>(v);
        }
        th = cac_test::default_thresholds();
        pos = cac_pixel_pos_t{avg_.data(), 0, 0, static_cast<int32_t>(left),
                              static_cast<int32_t>(bufW_)};
    }

    // Whole-frame half-resolution coordinates.
    void set_luma(int32_t col, int32_t row, uint8_t v) {
        ASSERT_GE(col, bufFirst_);
        ASSERT_LT(col - bufFirst_, static_cast<int32_t>(bufW_));
        avg_[size_t(row) * bufW_ + size_t(col - bufFirst_)] = v;
    }
    void fill_luma(uint8_t v) { avg_.assign(avg_.size(), v); }
    void set_pair(int32_t col, int32_t row, Pair cbcr) {
        uint8_t *p = &tmpC_[size_t(row) * cStride_ + 2 * size_t(col)];
        p[cbFirst_ ? 0 : 1] = cbcr[0];
        p[cbFirst_ ? 1 : 0] = cbcr[1];
    }
    void fill_pairs(Pair cbcr) {
        for (uint32_t row = 0; row < halfH_; ++row)
            for (uint32_t col = 0; col < halfW_; ++col) set_pair(col, row, cbcr);
    }
    // Lay the scratch chroma out Cr first (set before the pairs are placed).
    void store_cr_first() { cbFirst_ = false; }
    void set_block(int32_t x, int32_t y, Block b) {
        for (int k = 0; k < 4; ++k) luma_px(x, y, k) = b[k];
    }

    // Runs the twin matching the store order and checks the footprint.
    Outcome run(int32_t code, int32_t x, int32_t y) {
        pos.x = x;
        pos.y = y;
        const std::vector<uint8_t> y0 = y_, c0 = c_, tmpC0 = tmpC_, avg0 = avg_;
        const cac_param_t param0 = param;
        const cac_threshold_t th0 = th;
        const cac_pixel_pos_t pos0 = pos;
        const int32_t r = cbFirst_ ? cac_correction_cbcr(code, &param, &pos, &th)
                                   : cac_correction_crcb(code, &param, &pos, &th);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(tmpC_, tmpC0) << "scratch chroma written";
        EXPECT_EQ(avg_, avg0) << "luma buffer written";
        EXPECT_EQ(0, std::memcmp(&param, &param0, sizeof param));
        EXPECT_EQ(0, std::memcmp(&th, &th0, sizeof th));
        EXPECT_EQ(0, std::memcmp(&pos, &pos0, sizeof pos));

        Outcome o;
        const size_t pairAt = size_t(y) * cStride_ + 2 * size_t(x);
        for (size_t i = 0; i < c_.size(); ++i)
            if (i != pairAt && i != pairAt + 1) {
                EXPECT_EQ(c_[i], c0[i]) << "chroma byte " << i;
            }
        std::vector<uint8_t> yRest = y_;
        for (int k = 0; k < 4; ++k) {
            o.luma[k] = luma_px(x, y, k);
            yRest[&luma_px(x, y, k) - y_.data()] = y0[&luma_px(x, y, k) - y_.data()];
        }
        EXPECT_EQ(yRest, y0) << "luma outside the block written";

        o.written = c_[pairAt] != c0[pairAt] || c_[pairAt + 1] != c0[pairAt + 1] || yRest != y_;
        o.pair = {c_[pairAt + (cbFirst_ ? 0 : 1)], c_[pairAt + (cbFirst_ ? 1 : 0)]};
        return o;
    }

    cac_param_t param;
    cac_threshold_t th;
    cac_pixel_pos_t pos;

private:
    uint8_t &luma_px(int32_t x, int32_t y, int k) {
        return y_[size_t(2 * y + (k >> 1)) * yStride_ + size_t(2 * x + (k & 1))];
    }

    uint32_t halfW_, halfH_, x0_, bufW_, yStride_, cStride_;
    int32_t bufFirst_;
    bool cbFirst_ = true;
    std::vector<uint8_t> y_, c_, tmpC_, avg_;
};

void expect_written(const Outcome &o, Pair pair, Block luma, const std::string &what) {
    EXPECT_TRUE(o.written) << what;
    EXPECT_EQ(o.pair, pair) << what;
    EXPECT_EQ(o.luma, luma) << what;
}

// The luma block under the hand-worked position below and the fringe it sits in.
constexpr Block kExampleBlock{125, 126, 130, 250};
constexpr Pair kExamplePair{160, 140};
constexpr Pair kExampleOut{152, 129};
constexpr Block kExampleOutLuma{116, 117, 121, 241};  // delta -9

// A hand-worked position: 16 x 8 frame, strides 16, one strip, identity
// gamma, gains 128, code 3 at (4, 1). Row 1 of the half-resolution luma falls
// from 200 to 40 across the position; every pair is neutral but the position's
// (Cb 160, Cr 140). Worked by hand:
// - profile columns 2, 3, 3, 4, 4, 5, 5 give luma 200, 180, 180, 120, 120, 60,
//   60: thirds 186 and 79 around 120, no peak or dip, and s2 = 180 is not
//   above (200 + 180) >> 1 = 190, so the shape passes;
// - the position (Y 120) is R 122, G 98, B 162; divTab[98] = 167 gives rg 159
//   and bg 211, outside the ends' 128 (both ends are neutral grey, 200 and 60);
// - the ends' mean G is 130 (divTab 126), so the mean-of-ends term is
//   (126 * 130 + 64) >> 7 = 128 against 159 and 211: diffR 31, diffB 83;
// - both lie in the blend zone 20..100 (divTab[80] = 205): new rg
//   (205 * (128 * 69 + 159 * 11)) >> 14 = 132, new bg
//   (205 * (128 * 17 + 211 * 63)) >> 14 = 193, so R 101 and B 147 at G 98;
// - back to Y 111, Cb 152, Cr 129: the pair 152, 129, and every luma pixel of
//   the block moves by 111 - 120 = -9.
Strip worked_example(bool crFirst = false) {
    Strip s(8, 4, 1, 0, 0, 0);
    if (crFirst) s.store_cr_first();
    const uint8_t row1[8] = {200, 200, 200, 180, 120, 60, 40, 40};
    for (int col = 0; col < 8; ++col) s.set_luma(col, 1, row1[col]);
    s.fill_pairs(kNeutral);
    s.set_pair(4, 1, kExamplePair);
    s.set_block(4, 1, kExampleBlock);
    return s;
}

TEST(Correction, WorkedExample) {
    Strip s = worked_example();
    expect_written(s.run(3, 4, 1), kExampleOut, kExampleOutLuma, "worked example");
}

TEST(Correction, CrCbTwinReadsAndWritesCrFirst) {
    Strip s = worked_example(/*crFirst=*/true);
    expect_written(s.run(3, 4, 1), kExampleOut, kExampleOutLuma, "crcb");
}

// The example's differences are diffR 31 and diffB 83; each row moves the
// blend thresholds to take another path of the per-channel blend.
TEST(Correction, BlendPaths) {
    struct Case {
        const char *what;
        int32_t rLow, rHigh, bLow, bHigh;
        bool written;
        Pair pair;
        Block luma;
    };
    const Case cases[] = {
        {"both in the blend zone", 20, 100, 20, 100, true, {152, 129}, {116, 117, 121, 241}},
        {"R above its high threshold keeps its ratio", 20, 30, 20, 100, true, {152, 139},
         {121, 122, 126, 246}},
        {"no blend zone: below the low threshold", 40, 10, 20, 100, true, {152, 128},
         {115, 116, 120, 240}},
        {"difference at the low end takes the blend", 31, 34, 20, 100, true, {152, 127},
         {115, 116, 120, 240}},
        {"span 0 blends with divTab[0]", 31, 31, 20, 100, true, {152, 79}, {90, 91, 95, 215}},
        {"difference at the high end takes the blend", 20, 31, 20, 100, true, {152, 139},
         {120, 121, 125, 245}},
        {"both above their high thresholds", 20, 30, 20, 30, false, {}, {}},
        {"B above its high threshold only", 20, 100, 20, 82, true, {159, 129}, {119, 120, 124, 244}},
    };
    for (const Case &c : cases) {
        Strip s = worked_example();
        s.th.rDiffLow = c.rLow;
        s.th.rDiffHigh = c.rHigh;
        s.th.bDiffLow = c.bLow;
        s.th.bDiffHigh = c.bHigh;
        const Outcome o = s.run(3, 4, 1);
        if (c.written)
            expect_written(o, c.pair, c.luma, c.what);
        else
            EXPECT_FALSE(o.written) << c.what;
    }
}

// Spans past divTab and thresholds at the ends of int32 (the 32-bit forms of
// the span, the distances and the blend sum would overflow).
TEST(Correction, WideAndExtremeBlendThresholds) {
    struct Case {
        const char *what;
        int32_t rLow, rHigh;
        Pair pair;
        Block luma;
    };
    const Case cases[] = {
        // divTab[384] itself: (43 * (128 * 373 + 159 * 11)) >> 14 = 129
        {"span 384 reads the table", 20, 404, {152, 128}, {115, 116, 120, 240}},
        // rounded 16384 / 500 = 33: (33 * 64341) >> 14 = 129, Rn 98 (32 would give Rn 95)
        {"span 500, rounded reciprocal", 20, 520, {152, 128}, {115, 116, 120, 240}},
        // above 32768 the rounded reciprocal is 0, as for span 0
        {"span 40000", 20, 40020, {152, 79}, {90, 91, 95, 215}},
        {"span 2^32 - 1", INT32_MIN, INT32_MAX, {152, 79}, {90, 91, 95, 215}},
        {"lowest low, difference at the high end", INT32_MIN, 31, {152, 79}, {90, 91, 95, 215}},
        {"highest low: full correction", INT32_MAX, INT32_MAX, {152, 128}, {115, 116, 120, 240}},
        {"lowest high: no correction", INT32_MIN, INT32_MIN, {152, 139}, {121, 122, 126, 246}},
    };
    for (const Case &c : cases) {
        Strip s = worked_example();
        s.th.rDiffLow = c.rLow;
        s.th.rDiffHigh = c.rHigh;
        expect_written(s.run(3, 4, 1), c.pair, c.luma, c.what);
    }
}

// Gains beyond +-8421504 saturate the gained channel instead of wrapping: the
// result equals that of the largest gain for which 255 x gain fits 32 bits.
TEST(Correction, GainsSaturate) {
    struct Case {
        int32_t rGain, bGain;
        Pair pair;
        Block luma;
    };
    const Case cases[] = {
        {8421504, 128, {152, 137}, {119, 120, 124, 244}},
        {INT32_MAX, 128, {152, 137}, {119, 120, 124, 244}},
        {-8421504, 128, {152, 128}, {115, 116, 120, 240}},
        {INT32_MIN, 128, {152, 128}, {115, 116, 120, 240}},
        {128, INT32_MAX, {152, 129}, {116, 117, 121, 241}},
        {128, INT32_MIN, {128, 129}, {103, 104, 108, 228}},
        {256, 64, {136, 139}, {112, 113, 117, 237}},
    };
    for (const Case &c : cases) {
        Strip s = worked_example();
        s.param.rGain = c.rGain;
        s.param.bGain = c.bGain;
        expect_written(s.run(3, 4, 1), c.pair, c.luma,
                       "rGain " + std::to_string(c.rGain) + " bGain " + std::to_string(c.bGain));
    }
}

// rg(P) is 159 and bg(P) is 211: both windows include their bounds.
TEST(Correction, CandidateWindowBoundsInclusive) {
    struct Case {
        int32_t rgMin, rgMax, bgMin, bgMax;
        bool written;
    };
    const Case cases[] = {
        {159, 159, 211, 211, true},  {160, 1000, 0, 1000, false}, {0, 158, 0, 1000, false},
        {0, 1000, 212, 1000, false}, {0, 1000, 0, 210, false},    {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, true},
    };
    for (const Case &c : cases) {
        Strip s = worked_example();
        s.th.rgRatioMin = c.rgMin;
        s.th.rgRatioMax = c.rgMax;
        s.th.bgRatioMin = c.bgMin;
        s.th.bgRatioMax = c.bgMax;
        const Outcome o = s.run(3, 4, 1);
        EXPECT_EQ(o.written, c.written) << c.rgMin << ".." << c.rgMax << ", " << c.bgMin << ".." << c.bgMax;
        if (c.written) {
            EXPECT_EQ(o.pair, kExampleOut);
        }
    }
}

TEST(Correction, CodesOutsideZeroToThreeWriteNothing) {
    for (int32_t code : {4, 5, 127, 128, -1, -128, INT32_MIN, INT32_MAX}) {
        Strip s = worked_example();
        EXPECT_FALSE(s.run(code, 4, 1).written) << "code " << code;
    }
}

TEST(Correction, BrightnessThreshold) {
    struct Case {
        uint8_t lumaTH;
        bool written;
    };
    // The brighter end of the example is 200.
    for (const Case &c : {Case{200, true}, Case{201, false}, Case{0, true}}) {
        Strip s = worked_example();
        s.th.lumaTH = c.lumaTH;
        EXPECT_EQ(s.run(3, 4, 1).written, c.written) << "lumaTH " << int(c.lumaTH);
    }
    // A dark profile (ends 40 and 12) stops at 50 and passes at 0.
    for (const Case &c : {Case{50, false}, Case{0, true}}) {
        Strip s(8, 4);
        const uint8_t row[8] = {0, 0, 40, 36, 24, 12, 0, 0};
        for (int col = 0; col < 8; ++col) s.set_luma(col, 1, row[col]);
        s.fill_pairs(kNeutral);
        s.set_pair(4, 1, {136, 132});
        s.set_block(4, 1, {10, 20, 30, 40});
        s.th.lumaTH = c.lumaTH;
        const Outcome o = s.run(3, 4, 1);
        if (c.written)
            expect_written(o, {136, 129}, {8, 18, 28, 38}, "dark profile, lumaTH 0");
        else
            EXPECT_FALSE(o.written) << "dark profile, lumaTH 50";
    }
}

// Code 3 with row 1 holding `row`; the position (4, 1) keeps the example's colour.
Outcome horizontal(const std::array<uint8_t, 8> &row, Pair own, uint8_t lumaTH = 50) {
    Strip s(8, 4);
    for (int col = 0; col < 8; ++col) s.set_luma(col, 1, row[col]);
    s.fill_pairs(kNeutral);
    s.set_pair(4, 1, own);
    s.set_block(4, 1, kExampleBlock);
    s.th.lumaTH = lumaTH;
    return s.run(3, 4, 1);
}

// A 5-sample profile (codes 0 to 2) at (2, 2) of a 6 x 5 strip: samples s,
// the position's own pair and those of the two ends. Codes 0 and 1 read
// s0 and s1, and s2 and s3, from one position each.
Outcome interior5(int32_t code, const std::array<uint8_t, 5> &s, Pair own, Pair first, Pair last,
                  Strip *sp = nullptr) {
    static const int kDx[3][5] = {{-1, -1, 0, 0, 1}, {0, 0, 0, 0, 0}, {1, 0, 0, -1, -1}};
    static const int kDy[5] = {-1, -1, 0, 0, 1};
    Strip local(6, 5);
    Strip &st = sp ? *sp : local;
    for (int i = 0; i < 5; ++i) st.set_luma(2 + kDx[code][i], 2 + kDy[i], s[i]);
    st.set_pair(2 + kDx[code][0], 2 + kDy[0], first);
    st.set_pair(2 + kDx[code][4], 2 + kDy[4], last);
    st.set_pair(2, 2, own);
    st.set_block(2, 2, kExampleBlock);
    return st.run(code, 2, 2);
}

TEST(Correction, ProfileShape) {
    // 7 samples: 31, 30, 30, 30, 30, 30, 30 gives avgHead 30 and avgTail 29
    // (the third of 90 comes out as 29) and passes; exact thirds would stop.
    expect_written(horizontal({0, 0, 31, 30, 30, 30, 0, 0}, {136, 132}, 30), {134, 129},
                   {122, 123, 127, 247}, "inexact third");
    // Equal halves stop a 7-sample profile, also where the position is
    // neither a peak nor a dip (121, 120, 120 and 120, 121, 121 both give 120) ...
    EXPECT_FALSE(horizontal({0, 0, 120, 120, 120, 120, 0, 0}, kExamplePair).written);
    EXPECT_FALSE(horizontal({0, 0, 121, 120, 120, 121, 0, 0}, kExamplePair).written);
    // ... but need no further test in a 5-sample one.
    expect_written(interior5(1, {120, 120, 120, 120, 120}, kExamplePair, kNeutral, kNeutral),
                   kExampleOut, kExampleOutLuma, "flat 5-sample profile");

    struct Case {
        const char *what;
        std::array<uint8_t, 8> row;
        bool written;
    };
    const Case cases7[] = {
        {"peak", {0, 0, 200, 180, 210, 60, 0, 0}, false},
        {"dip", {0, 0, 200, 180, 50, 60, 0, 0}, false},
        {"falling head rises towards the position", {0, 0, 180, 200, 120, 60, 0, 0}, false},
        {"flat head", {0, 0, 200, 200, 120, 60, 0, 0}, true},
        {"rising", {0, 0, 60, 60, 120, 180, 0, 0}, true},
    };
    for (const Case &c : cases7) EXPECT_EQ(horizontal(c.row, kExamplePair).written, c.written) << c.what;

    // Code 2 reads five distinct positions, so both halves can turn.
    struct Case5 {
        const char *what;
        std::array<uint8_t, 5> s;
        bool written;
    };
    const Case5 cases5[] = {
        {"falling", {200, 180, 120, 90, 60}, true},
        {"peak", {100, 100, 120, 90, 60}, false},
        {"dip", {200, 180, 50, 90, 60}, false},
        {"falling head rises towards the position", {180, 200, 120, 90, 60}, false},
        {"rising", {60, 90, 120, 180, 200}, true},
        {"rising tail falls away from the position", {60, 90, 120, 200, 180}, false},
    };
    for (const Case5 &c : cases5)
        EXPECT_EQ(interior5(2, c.s, kExamplePair, kNeutral, kNeutral).written, c.written) << c.what;
}

// G of the ends 200 and 61: the mean G rounds down to 130 (divTab 126), which
// puts diffR at 31, on the high threshold, where the blend still applies.
TEST(Correction, MeanOfEndsRoundsDown) {
    Strip s(8, 4);
    const uint8_t row[8] = {0, 0, 200, 180, 120, 61, 0, 0};
    for (int col = 0; col < 8; ++col) s.set_luma(col, 1, row[col]);
    s.fill_pairs(kNeutral);
    s.set_pair(4, 1, kExamplePair);
    s.set_block(4, 1, kExampleBlock);
    s.th.rDiffHigh = 31;
    expect_written(s.run(3, 4, 1), {152, 139}, {120, 121, 125, 245}, "mean G 130");
}

// Coloured ends of a code 2 profile: each end's colour comes from its own
// luma sample (200 and 60, not the neighbouring 180 and 90) and its own pair.
TEST(Correction, ColouredEnds) {
    expect_written(interior5(2, {200, 180, 120, 90, 60}, kExamplePair, {120, 136}, {136, 120}),
                   {155, 132}, {119, 120, 124, 244}, "coloured ends");
}

TEST(Correction, PositionInsideTheEndsRangeStops) {
    // Own ratios equal to those of the first end: inside, bounds included.
    EXPECT_FALSE(
        interior5(1, {200, 200, 120, 120, 60}, kNeutral, kNeutral, kExamplePair).written);
    // The ends span the position's R/G (128..172 around 159) but not its B/G:
    // only B is corrected.
    expect_written(interior5(1, {200, 200, 120, 120, 60}, kExamplePair, {128, 160}, kNeutral),
                   {152, 139}, {121, 122, 126, 246}, "R/G inside, B/G outside");
}

// A linear G of 0 divides as 1, and G itself stays 0 in the rebuilt colour:
// (Y 8, Cb 138, Cr 133) is linear (10, 0, 20), rg 1280, bg 2560. R keeps its
// ratio (diffR 1152 is above 1000) and is rebuilt as (1280 * 1) >> 7 = 10; B
// is fully corrected to 128 and rebuilt as 1.
TEST(Correction, ZeroGreenCountsAsOne) {
    Strip s(6, 5);
    s.th.rgRatioMax = s.th.bgRatioMax = 5000;
    s.th.rDiffLow = 0;
    s.th.rDiffHigh = 1000;
    s.th.bDiffLow = 5000;
    s.th.bDiffHigh = 6000;
    expect_written(interior5(1, {200, 200, 8, 8, 8}, {138, 133}, kNeutral, kNeutral, &s), {128, 133},
                   {119, 120, 124, 244}, "G 0");
}

TEST(Correction, LumaSaturatesPixelByPixel) {
    {
        Strip s = worked_example();  // delta -9
        s.set_block(4, 1, {5, 8, 200, 3});
        expect_written(s.run(3, 4, 1), kExampleOut, {0, 0, 191, 0}, "delta -9");
    }
    {
        Strip s = worked_example();  // an opposite fringe: delta +13
        s.set_pair(4, 1, {96, 116});
        s.set_block(4, 1, {250, 100, 243, 255});
        expect_written(s.run(3, 4, 1), {112, 127}, {255, 113, 255, 255}, "delta +13");
    }
}

// Both ends redder than the position: R/G is pulled up to 177 and the rebuilt
// R, (177 * 200) >> 7 = 276, is stored as 255.
TEST(Correction, RebuiltChannelSaturates) {
    Strip s(6, 5);
    s.th.rDiffLow = s.th.bDiffLow = 1000;
    s.th.rDiffHigh = s.th.bDiffHigh = 2000;
    expect_written(interior5(1, {200, 200, 200, 200, 60}, kNeutral, {108, 178}, {108, 168}, &s),
                   {106, 155},
                   {128, 129, 133, 253}, "R 276");
}

// Distinct tables per channel: the inverse tables on the way in, the forward
// ones on the way out, each for its own channel.
TEST(Correction, GammaTablesPerChannel) {
    Strip s = worked_example();
    for (int v = 0; v < 256; ++v) {
        s.param.invGammaR[v] = static_cast<uint8_t>((v * v + 127) / 255);
        s.param.invGammaG[v] = static_cast<uint8_t>(v);
        s.param.invGammaB[v] = static_cast<uint8_t>(255 - ((255 - v) * (255 - v) + 127) / 255);
        s.param.gammaR[v] = static_cast<uint8_t>(v + 7 > 255 ? 255 : v + 7);
        s.param.gammaG[v] = static_cast<uint8_t>(v > 3 ? v - 3 : 0);
        s.param.gammaB[v] = static_cast<uint8_t>(v / 2 + 64);
    }
    s.th.bDiffHigh = 200;
    expect_written(s.run(3, 4, 1), {162, 113}, {109, 110, 114, 234}, "gamma tables");
}

// Sampling at the frame's edges and through the margins of strips. The luma
// buffer and the scratch chroma hold poison everywhere except at the samples
// that the position must read: the first end (200, neutral), the last end
// (60, neutral), the position (120, the example's colour) and the samples in
// between (180 before the position, 90 after it). Read correctly, the position
// is corrected exactly as the hand-worked position above (pair 152, 129, luma
// down by 9); where an end falls on the position itself its ratios lie inside
// the range and nothing is written.
struct EdgeCase {
    const char *what;
    uint32_t halfW, halfH, numThreads, blockId;
    int32_t code, x, y;
    std::vector<std::pair<int32_t, int32_t>> samples;  // whole-frame (col, row), i = 0 .. n - 1
};

TEST(Correction, SamplingAtFrameAndStripEdges) {
    // 6 x 5 positions: X = 5, Y = 4.
    const EdgeCase cases[] = {
        {"code 3 interior", 6, 5, 1, 0, 3, 2, 2, {{0, 2}, {1, 2}, {1, 2}, {2, 2}, {2, 2}, {3, 2}, {3, 2}}},
        {"code 3 at column 0", 6, 5, 1, 0, 3, 0, 2, {{0, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 2}, {1, 2}, {1, 2}}},
        {"code 3 at column X", 6, 5, 1, 0, 3, 5, 2, {{3, 2}, {4, 2}, {4, 2}, {5, 2}, {5, 2}, {5, 2}, {5, 2}}},
        {"code 3 at row 0", 6, 5, 1, 0, 3, 2, 0, {{0, 0}, {1, 0}, {1, 0}, {2, 0}, {2, 0}, {3, 0}, {3, 0}}},
        {"code 3 at row Y", 6, 5, 1, 0, 3, 3, 4, {{1, 4}, {2, 4}, {2, 4}, {3, 4}, {3, 4}, {4, 4}, {4, 4}}},
        {"code 0 interior", 6, 5, 1, 0, 0, 2, 2, {{1, 1}, {1, 1}, {2, 2}, {2, 2}, {3, 3}}},
        {"code 0 at (0, 0)", 6, 5, 1, 0, 0, 0, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 1}}},
        {"code 0 at (X, Y)", 6, 5, 1, 0, 0, 5, 4, {{4, 3}, {4, 3}, {5, 4}, {5, 4}, {5, 4}}},
        {"code 0 at (X, 0)", 6, 5, 1, 0, 0, 5, 0, {{4, 0}, {4, 0}, {5, 0}, {5, 0}, {5, 1}}},
        {"code 0 at (0, Y)", 6, 5, 1, 0, 0, 0, 4, {{0, 3}, {0, 3}, {0, 4}, {0, 4}, {1, 4}}},
        {"code 1 interior", 6, 5, 1, 0, 1, 2, 2, {{2, 1}, {2, 1}, {2, 2}, {2, 2}, {2, 3}}},
        {"code 1 at row 0", 6, 5, 1, 0, 1, 2, 0, {{2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 1}}},
        {"code 1 at row Y", 6, 5, 1, 0, 1, 2, 4, {{2, 3}, {2, 3}, {2, 4}, {2, 4}, {2, 4}}},
        {"code 1 at column 0", 6, 5, 1, 0, 1, 0, 2, {{0, 1}, {0, 1}, {0, 2}, {0, 2}, {0, 3}}},
        {"code 1 at column X", 6, 5, 1, 0, 1, 5, 2, {{5, 1}, {5, 1}, {5, 2}, {5, 2}, {5, 3}}},
        {"code 2 interior", 6, 5, 1, 0, 2, 2, 2, {{3, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 3}}},
        {"code 2 at (0, 0)", 6, 5, 1, 0, 2, 0, 0, {{1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}}},
        {"code 2 at (X, Y)", 6, 5, 1, 0, 2, 5, 4, {{5, 3}, {5, 3}, {5, 4}, {4, 4}, {4, 4}}},
        {"code 2 at (X, 0)", 6, 5, 1, 0, 2, 5, 0, {{5, 0}, {5, 0}, {5, 0}, {4, 0}, {4, 1}}},
        {"code 2 at (0, Y)", 6, 5, 1, 0, 2, 0, 4, {{1, 3}, {0, 3}, {0, 4}, {0, 4}, {0, 4}}},
        // Two strips of 8 columns: block 1 starts at column 8 and reads
        // columns 6 and 7 from its left margin; block 0 reads column 8 from
        // its right margin.
        {"block 1 of 2, code 3 at x0", 16, 4, 2, 1, 3, 8, 2, {{6, 2}, {7, 2}, {7, 2}, {8, 2}, {8, 2}, {9, 2}, {9, 2}}},
        {"block 0 of 2, code 3 at its last column", 16, 4, 2, 0, 3, 7, 1,
         {{5, 1}, {6, 1}, {6, 1}, {7, 1}, {7, 1}, {8, 1}, {8, 1}}},
        {"block 1 of 2, code 2 at (X, Y)", 16, 4, 2, 1, 2, 15, 3, {{15, 2}, {15, 2}, {15, 3}, {14, 3}, {14, 3}}},
        {"block 1 of 2, code 0 at (x0, 0)", 16, 4, 2, 1, 0, 8, 0, {{7, 0}, {7, 0}, {8, 0}, {8, 0}, {9, 1}}},
        // Three strips of 6 columns: the middle block starts at column 6.
        {"block 1 of 3, code 2 at x0", 18, 4, 3, 1, 2, 6, 1, {{7, 0}, {6, 0}, {6, 1}, {5, 1}, {5, 2}}},
        {"block 2 of 3 (8 columns), code 3 at x0 + 1", 20, 4, 3, 2, 3, 13, 2,
         {{11, 2}, {12, 2}, {12, 2}, {13, 2}, {13, 2}, {14, 2}, {14, 2}}},
    };
    for (const EdgeCase &c : cases) {
        Strip s(c.halfW, c.halfH, c.numThreads, c.blockId);
        const auto P = std::make_pair(c.x, c.y);
        const auto F = c.samples.front();
        const auto L = c.samples.back();
        const size_t mid = c.samples.size() / 2;
        ASSERT_EQ(c.samples[mid], P) << c.what;
        for (size_t i = 0; i < c.samples.size(); ++i) {
            const auto q = c.samples[i];
            const uint8_t v = q == P ? 120 : q == F ? 200 : q == L ? 60 : i < mid ? 180 : 90;
            s.set_luma(q.first, q.second, v);
        }
        s.set_pair(F.first, F.second, kNeutral);
        s.set_pair(L.first, L.second, kNeutral);
        s.set_pair(c.x, c.y, kExamplePair);
        s.set_block(c.x, c.y, kExampleBlock);
        const Outcome o = s.run(c.code, c.x, c.y);
        if (F == P || L == P)
            EXPECT_FALSE(o.written) << c.what;
        else
            expect_written(o, kExampleOut, kExampleOutLuma, c.what);
    }
}

// The two twins are one algorithm: on a frame with fringes along edges of
// every direction, the Cr-Cb twin on the byte-swapped chroma writes the same
// colours and luma as the Cb-Cr twin, position by position and code by code.
TEST(Correction, TwinsAgreeOnSwappedChroma) {
    const uint32_t halfW = 40, halfH = 30;
    std::vector<uint8_t> avg(halfW * halfH), tmp(halfH * 2 * halfW);
    std::mt19937 rng(11);
    for (uint32_t y = 0; y < halfH; ++y)
        for (uint32_t x = 0; x < halfW; ++x) {
            // Bright disc on a dark ground, a soft rim, a little noise.
            const int dx = int(x) - 20, dy = int(y) - 15, r2 = dx * dx + dy * dy;
            int v = r2 < 81 ? 210 : r2 < 121 ? 210 - (r2 - 81) * 4 : 40;
            v += int(rng() % 7) - 3;
            avg[y * halfW + x] = static_cast<uint8_t>(v);
            const bool rim = r2 >= 64 && r2 < 144;
            tmp[y * 2 * halfW + 2 * x] = static_cast<uint8_t>(rim ? 128 + int(rng() % 61) - 20 : 128 + int(rng() % 5) - 2);
            tmp[y * 2 * halfW + 2 * x + 1] = static_cast<uint8_t>(rim ? 128 + int(rng() % 41) - 25 : 128 + int(rng() % 5) - 2);
        }
    std::vector<uint8_t> swapped = tmp;
    for (size_t i = 0; i < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);

    int corrected = 0;
    for (int32_t code = 0; code < 4; ++code) {
        cac_test::Frame a(2 * halfW, 2 * halfH), b(2 * halfW, 2 * halfH);
        cac_test::fill_random(a.y, 3);
        b.y = a.y;
        a.c = tmp;
        b.c = swapped;
        cac_param_t pa{};
        pa.pInY = a.y.data();
        pa.pInC = a.c.data();
        pa.pTmpC = tmp.data();
        pa.imageWidth = 2 * halfW;
        pa.imageHeight = 2 * halfH;
        pa.Y_stride = a.y_stride;
        pa.C_stride = a.c_stride;
        pa.numThreads = 1;
        pa.rGain = 140;
        pa.bGain = 120;
        for (int v = 0; v < 256; ++v) {
            pa.gammaR[v] = pa.gammaG[v] = pa.gammaB[v] = static_cast<uint8_t>(v);
            pa.invGammaR[v] = pa.invGammaG[v] = pa.invGammaB[v] = static_cast<uint8_t>(v);
        }
        cac_param_t pb = pa;
        pb.pInY = b.y.data();
        pb.pInC = b.c.data();
        pb.pTmpC = swapped.data();
        cac_threshold_t th = cac_test::default_thresholds();
        cac_pixel_pos_t pos{avg.data(), 0, 0, 0, static_cast<int32_t>(halfW)};
        for (int32_t y = 0; y < int32_t(halfH); ++y)
            for (int32_t x = 0; x < int32_t(halfW); ++x) {
                pos.x = x;
                pos.y = y;
                cac_correction_cbcr(code, &pa, &pos, &th);
                cac_correction_crcb(code, &pb, &pos, &th);
            }
        for (size_t i = 0; i < tmp.size(); i += 2) {
            ASSERT_EQ(a.c[i], b.c[i + 1]) << "code " << code << " byte " << i;
            ASSERT_EQ(a.c[i + 1], b.c[i]) << "code " << code << " byte " << i;
            corrected += a.c[i] != tmp[i] || a.c[i + 1] != tmp[i + 1];
        }
        ASSERT_EQ(a.y, b.y) << "code " << code;
    }
    EXPECT_GT(corrected, 40) << "the frame must exercise the correction";
}

}  // namespace
