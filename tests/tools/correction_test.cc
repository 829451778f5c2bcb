// The default tuning on the sample chart, through the tool's own host of the library.
#include <gtest/gtest.h>

#include <cmath>

#include "library.h"
#include "measure.h"
#include "sample.h"
#include "tuning.h"

using namespace cactool;

TEST(SampleChart, DefaultsLowerTheEdgeBandErrorAndNotTheRest) {
    const uint32_t w = 640, h = 480;
    const Scene chart = chart_scene(w, h);
    const Frame clean = render(chart, w, h, 0, ChromaOrder::CrCb);
    const std::vector<uint8_t> band = edge_band(clean);
    Library lib(false);
    for (double shift : {0.75, 1.5, 2.5}) {
        const Frame before = render(chart, w, h, shift * w / 1280, ChromaOrder::CrCb);
        Frame after = before;
        ASSERT_EQ(lib.process(after, Tuning::defaults()).status, 0);
        const Fringe b = fringe(before, clean, band), a = fringe(after, clean, band);
        EXPECT_LT(a.band, 0.85 * b.band) << "shift " << shift;
        EXPECT_LE(a.whole, b.whole) << "shift " << shift;
        EXPECT_EQ(fringe(after, before, band).outside, 0.0) << "colour away from edges moved, shift " << shift;
    }
}

TEST(SampleChart, WithoutAberrationItComesOutNearlyUnchanged) {
    const uint32_t w = 640, h = 480;
    const Frame clean = render(chart_scene(w, h), w, h, 0, ChromaOrder::CrCb);
    Frame after = clean;
    Library lib(false);
    ASSERT_EQ(lib.process(after, Tuning::defaults()).status, 0);
    const Fringe moved = fringe(after, clean, edge_band(clean));
    EXPECT_LT(moved.band, 0.2);
    EXPECT_LT(moved.whole, 0.05);
    EXPECT_LT(changed_positions(clean, after), long(w / 2) * (h / 2) / 100);
}

TEST(WarmStripes, TheirOwnColourIsNotTakenForAFringe) {
    // Bright orange and brown stripes with a grain of their own, like wood: every position
    // has a red excess and a blue deficit, the colour the defaults leave alone.
    const uint32_t w = 320, h = 240;
    const Scene stripes = [](double x, double y) -> Rgb {
        const Rgb c = int(std::floor((x + 0.2 * y) / 9)) % 2 ? Rgb{0.85f, 0.55f, 0.30f} : Rgb{0.50f, 0.30f, 0.15f};
        const uint32_t k = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u);
        const float grain = 1.0f + 0.12f * (float((k * 2654435761u) >> 24) / 255.0f - 0.5f);
        const float tint = 1.0f + 0.12f * (float((k * 40503u) >> 8 & 255u) / 255.0f - 0.5f);
        return {c.r * grain * tint, c.g * grain, c.b * grain / tint};
    };
    const Frame clean = render(stripes, w, h, 0, ChromaOrder::CrCb);
    Library lib(false);
    Frame after = clean;
    ASSERT_EQ(lib.process(after, Tuning::defaults()).status, 0);
    EXPECT_EQ(changed_positions(clean, after), 0);
    // The same stripes with a fringe: what is corrected gets closer to the clean frame.
    const Frame before = render(stripes, w, h, 2.0, ChromaOrder::CrCb);
    after = before;
    ASSERT_EQ(lib.process(after, Tuning::defaults()).status, 0);
    const std::vector<uint8_t> band = edge_band(clean);
    EXPECT_LE(fringe(after, clean, band).band, fringe(before, clean, band).band);
    // Opening the windows to every ratio makes the unfringed stripes change.
    Tuning open = Tuning::defaults();
    open.threshold.rgRatioMax = open.threshold.bgRatioMax = 32640;
    open.threshold.rgRatioMin = open.threshold.bgRatioMin = 0;
    after = clean;
    ASSERT_EQ(lib.process(after, open).status, 0);
    EXPECT_GT(changed_positions(clean, after), 0);
}

TEST(SampleChart, ThreadCountsAndChromaOrdersGiveTheSameFrame) {
    const uint32_t w = 320, h = 240;
    const Frame nv21 = render(chart_scene(w, h), w, h, 1.0, ChromaOrder::CrCb);
    Library lib(false);
    Tuning t = Tuning::defaults();
    t.numThreads = 1;
    Frame one = nv21;
    ASSERT_EQ(lib.process(one, t).status, 0);
    for (uint32_t n : {2u, 5u, 8u}) {
        t.numThreads = n;
        Frame f = nv21;
        ASSERT_EQ(lib.process(f, t).status, 0);
        EXPECT_EQ(f.y, one.y) << n << " threads";
        EXPECT_EQ(f.c, one.c) << n << " threads";
    }
    Frame nv12 = repack(nv21, ChromaOrder::CbCr);
    ASSERT_EQ(lib.process(nv12, t).status, 0);
    EXPECT_EQ(repack(nv12, ChromaOrder::CrCb).c, one.c);
}

TEST(Threads, NarrowFramesUseFewerStrips) {
    EXPECT_EQ(usable_threads(8, 1920), 8u);
    EXPECT_EQ(usable_threads(8, 16), 2u);  // 8 half-resolution columns: strips of 4
    EXPECT_EQ(usable_threads(4, 10), 1u);
    EXPECT_EQ(usable_threads(3, 18), 3u);
}
