/*
 * Builds the inputs the tests hand to the module. A Frame owns image and scratch planes, and
 * make_request fills a request with raw pointers into it and into the curve. Both must therefore
 * outlive the request, and the plane vectors must not be resized meanwhile.
 */
#include "support/frames.h"

#include <random>

namespace cac_test {

GammaCurve identity_curve() {
    GammaCurve c{};
    // The increment sits in the high byte and the base in the low one: entry 63 is 0x04FC, base
    // 252.
    for (int j = 0; j < 64; ++j) c[j] = static_cast<uint16_t>((4 << 8) | (4 * j));
    return c;
}

// Chroma rows round down, so a height of 3 gives one.
Frame::Frame(uint32_t w, uint32_t h, uint32_t ys, uint32_t cs)
    : width(w), height(h), y_stride(ys ? ys : w), c_stride(cs ? cs : w),
      y(size_t(h) * y_stride, 0), c(size_t(h / 2) * c_stride, 128),
      tmp_y(size_t(h) * y_stride, 0), tmp_c(size_t(h / 2) * c_stride, 0) {}

cac_threshold_t default_thresholds() {
    cac_threshold_t t{};
    t.edgeTH = 20;
    t.lumaTH = 50;
    t.rgRatioMin = 0;
    t.rgRatioMax = 1000;
    t.bgRatioMin = 0;
    t.bgRatioMax = 1000;
    t.rDiffLow = 20;
    t.rDiffHigh = 100;
    t.bDiffLow = 20;
    t.bDiffHigh = 100;
    return t;
}

cac_args_t make_request(Frame &f, const GammaCurve &curve, uint32_t num_threads,
                        uint32_t chroma_order) {
    cac_args_t a{};
    a.pInY = f.y.data();
    a.pInC = f.c.data();
    a.pTmpY = f.tmp_y.data();
    a.pTmpC = f.tmp_c.data();
    a.imageWidth = f.width;
    a.imageHeight = f.height;
    a.Y_stride = f.y_stride;
    a.C_stride = f.c_stride;
    a.numThreads = num_threads;
    a.chromaOrder = chroma_order;
    a.rGain = 128;
    a.bGain = 128;
    a.RGammaTable_16 = curve.data();
    a.GGammaTable_16 = curve.data();
    a.BGammaTable_16 = curve.data();
    a.threshold = default_thresholds();
    a.dynamicEdgeTH = 0;
    return a;
}

void fill_random(std::vector<uint8_t> &bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng() >> 24);
}

}  // namespace cac_test
