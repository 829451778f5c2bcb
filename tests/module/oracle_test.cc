// The library's frame path held against the earlier one (reference_frame.cc)
// on many random frames: every plane byte, the result and every log line
// (timings aside) must agree, across sizes, padded strides, thread counts,
// both chroma orders, the dynamic threshold on and off, and tuning values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "module_util.h"
#include "reference_frame.h"

namespace cac_test {
namespace {

// A monotone curve with increments of 1 to 9: both tables differ from the identity.
GammaCurve power_curve(double exponent) {
    GammaCurve c{};
    auto level = [&](int j) { return int(std::lround(255.0 * std::pow(j / 64.0, exponent))); };
    for (int j = 0; j < 64; ++j) {
        const int base = level(j), next = j < 63 ? level(j + 1) : 255;
        c[size_t(j)] = uint16_t(((next - base) << 8) | base);
    }
    return c;
}

// The timings are the only texts that may differ between two runs.
std::string without_time(const std::string &t) {
    for (const char *p : {"CAC estimation time ", "CAC correction time "})
        if (t.rfind(p, 0) == 0) return std::string(p) + "# \n ";
    return t;
}

// The main thread's lines in order: everything but the workers' own.
std::vector<std::string> main_lines(const std::vector<std::string> &texts) {
    std::vector<std::string> out;
    for (const std::string &t : texts)
        if (t.rfind("blockId ", 0) != 0 && t != "Running Neon code\n") out.push_back(without_time(t));
    return out;
}

std::vector<std::string> sorted_lines(const std::vector<std::string> &texts) {
    std::vector<std::string> out;
    for (const std::string &t : texts) out.push_back(without_time(t));
    std::sort(out.begin(), out.end());
    return out;
}

struct Outcome {
    int rc;
    Frame frame;
    std::vector<std::string> texts;
};

template <typename Process>
Outcome run_frame(const Frame &in, cac_args_t a, Process process) {
    Outcome r{0, in, {}};
    a.pInY = r.frame.y.data();
    a.pInC = r.frame.c.data();
    a.pTmpY = r.frame.tmp_y.data();
    a.pTmpC = r.frame.tmp_c.data();
    uint8_t none[2] = {0x5A, 0x5A};  // a frame one row high has no chroma rows
    if (r.frame.c.empty()) {
        a.pInC = &none[0];
        a.pTmpC = &none[1];
    }
    LogCapture log;
    r.rc = process(&a);
    r.texts = log.texts();
    return r;
}

TEST(Oracle, RandomFramesMatchTheEarlierPath) {
    const GammaCurve curves[] = {identity_curve(), power_curve(0.45), power_curve(1.8)};
    std::mt19937 rng(20240611);
    auto pick = [&](uint32_t lo, uint32_t hi) { return lo + uint32_t(rng() % (hi - lo + 1)); };
#if defined(__arm__) || defined(__aarch64__)
    const int frames = 120;  // under an emulator
#else
    const int frames = 400;
#endif
    cac_module_init();
    cac_ref::module_init();
    int corrected = 0;
    for (int i = 0; i < frames; ++i) {
        uint32_t w = pick(1, 420), h = pick(1, 150);
        if (i % 97 == 13) {
            w = 1920;
            h = 1080;
        } else if (i % 53 == 7) {
            w = pick(1000, 1300);
            h = pick(300, 500);
        }
        const uint32_t ys = w + (rng() % 3 ? 0 : pick(1, 40));
        const uint32_t cs = w + (rng() % 3 ? 0 : pick(1, 40));
        const uint32_t order = rng() % 2;
        Frame in(w, h, ys, cs);
        fill_random(in.y, uint32_t(i));
        fill_random(in.c, uint32_t(i) + 1000);
        cac_scene::paint(in.y.data(), ys, in.c.data(), cs, w, h, uint32_t(i), order);
        if (rng() % 4 == 0) {  // noise over a part of the frame: a busy, dense frame
            for (size_t k = 0; k < in.y.size() / 3; ++k) in.y[k] = uint8_t(in.y[k] ^ (rng() & 0x3F));
        }

        const GammaCurve &curve = curves[rng() % 3];
        cac_args_t a = make_request(in, curve, pick(1, 8), order);
        a.RGammaTable_16 = &curves[rng() % 3][0];
        a.dynamicEdgeTH = uint8_t(rng() % 2);
        const int16_t ths[] = {0, 3, 10, 20, 20, 25, 40, 70, 300, -1};
        a.threshold.edgeTH = ths[rng() % 10];
        a.threshold.lumaTH = uint8_t(pick(0, 120));
        a.threshold.rDiffLow = int32_t(pick(0, 60));
        a.threshold.rDiffHigh = int32_t(pick(0, 160));
        a.threshold.bDiffLow = int32_t(pick(0, 60));
        a.threshold.bDiffHigh = int32_t(pick(0, 160));
        if (rng() % 2) {
            a.threshold.rgRatioMin = int32_t(pick(0, 100));
            a.threshold.bgRatioMax = int32_t(pick(150, 800));
        }
        a.rGain = int32_t(pick(64, 256));
        a.bGain = int32_t(pick(64, 256));

        SCOPED_TRACE("frame " + std::to_string(i) + ": " + std::to_string(w) + "x" +
                     std::to_string(h) + " strides " + std::to_string(ys) + "/" +
                     std::to_string(cs) + " threads " + std::to_string(a.numThreads) + " order " +
                     std::to_string(order) + " dynamic " + std::to_string(a.dynamicEdgeTH) +
                     " edgeTH " + std::to_string(a.threshold.edgeTH));
        const Outcome want = run_frame(in, a, cac_ref::module_process);
        const Outcome got = run_frame(in, a, cac_module_process);
        ASSERT_EQ(want.rc, 0);
        ASSERT_EQ(got.rc, want.rc);
        ASSERT_EQ(got.frame.y, want.frame.y);
        ASSERT_EQ(got.frame.c, want.frame.c);
        ASSERT_EQ(main_lines(got.texts), main_lines(want.texts));
        ASSERT_EQ(sorted_lines(got.texts), sorted_lines(want.texts));
        corrected += got.frame.c != in.c;
    }
    cac_ref::module_deinit();
    cac_module_deinit();
    EXPECT_GT(corrected, frames / 3) << "too few frames had fringes to correct";
}

}  // namespace
}  // namespace cac_test
