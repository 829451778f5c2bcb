// The default tuning on the sample chart, through the tool's own host of the library.
#include <gtest/gtest.h>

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
        EXPECT_LT(a.band, 0.75 * b.band) << "shift " << shift;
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
