// Whole frames through cac_module_process: one path held against another
// (thread counts, NV12 against NV21, repeated frames), what may change and
// what may not, tiny and odd frames, and a hand-worked fringe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_util.h"

namespace cac_test {
namespace {

class ModuleFrame : public ::testing::Test {
protected:
    void SetUp() override { cac_module_init(); }
    void TearDown() override { cac_module_deinit(); }

    // Processes a copy of `in` and returns it.
    Frame run(const Frame &in, uint32_t threads, uint32_t order = 0, int16_t edgeTH = 20,
              uint8_t dynamic = 0, int *rc = nullptr) {
        Frame f = in;
        cac_args_t a = make_request(f, curve_, threads, order);
        a.threshold.edgeTH = edgeTH;
        a.dynamicEdgeTH = dynamic;
        uint8_t none[2] = {0x5A, 0x5A};  // a frame one row high has no chroma rows
        if (f.c.empty()) {
            a.pInC = &none[0];
            a.pTmpC = &none[1];
        }
        const int r = cac_module_process(&a);
        if (f.c.empty()) {
            EXPECT_EQ(none[0], 0x5A);
        }
        if (rc) {
            *rc = r;
        } else {
            EXPECT_EQ(r, 0) << f.width << "x" << f.height << " threads " << threads;
        }
        return f;
    }

    GammaCurve curve_ = identity_curve();
};

// A frame whose strips are at least 3 columns wide for every thread count.
Frame scene(uint32_t w = 322, uint32_t h = 70, uint32_t seed = 11) {
    Frame f(w, h);
    paint_scene(f, seed);
    return f;
}

TEST_F(ModuleFrame, EveryThreadCountGivesTheSameFrame) {
    const Frame in = scene();
    const Frame one = run(in, 1);
    ASSERT_NE(one.c, in.c) << "the scene must have fringes to correct";
    ASSERT_NE(one.y, in.y);
    for (uint32_t t = 2; t <= 8; ++t) {
        const Frame out = run(in, t);
        EXPECT_EQ(out.y, one.y) << "threads " << t;
        EXPECT_EQ(out.c, one.c) << "threads " << t;
    }
}

TEST_F(ModuleFrame, PaddedRowsAndOddSizes) {
    // Strides beyond the width, odd width and height: the padding and the
    // last odd column and row are never written.
    for (uint32_t t : {1u, 3u, 8u}) {
        Frame in(331, 67, 352, 340);
        fill_random(in.y, 5);
        fill_random(in.c, 6);
        paint_scene(in, 12);
        const Frame one = run(in, 1);
        Frame out = run(in, t);
        EXPECT_EQ(out.y, one.y) << "threads " << t;
        EXPECT_EQ(out.c, one.c) << "threads " << t;
        for (uint32_t row = 0; row < in.height; ++row)
            for (uint32_t x = 2 * (in.width / 2); x < in.y_stride; ++x)
                ASSERT_EQ(out.y[row * in.y_stride + x], in.y[row * in.y_stride + x])
                    << "luma (" << x << ", " << row << ") threads " << t;
        for (uint32_t x = 0; x < in.width; ++x)
            ASSERT_EQ(out.luma(x, in.height - 1), in.luma(x, in.height - 1)) << "last odd row";
        for (uint32_t row = 0; row < in.height / 2; ++row)
            for (uint32_t x = 2 * (in.width / 2); x < in.c_stride; ++x)
                ASSERT_EQ(out.c[row * in.c_stride + x], in.c[row * in.c_stride + x])
                    << "chroma padding byte " << x << " row " << row;
    }
}

TEST_F(ModuleFrame, Nv21IsNv12WithSwappedPairs) {
    const Frame in = scene(258, 40, 4);
    for (uint32_t t : {1u, 5u}) {
        const Frame nv12 = run(in, t, 0);
        Frame swapped = in;
        swap_pairs(swapped);
        Frame nv21 = run(swapped, t, 1);
        swap_pairs(nv21);
        EXPECT_EQ(nv21.y, nv12.y) << "threads " << t;
        EXPECT_EQ(nv21.c, nv12.c) << "threads " << t;
    }
}

TEST_F(ModuleFrame, RepeatedFramesAndModuleCycles) {
    const Frame in = scene(200, 48, 9);
    const Frame first = run(in, 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run(in, 4).c, first.c) << "frame " << i;
        cac_module_deinit();
        cac_module_init();
        const Frame again = run(in, 4);
        EXPECT_EQ(again.c, first.c) << "cycle " << i;
        EXPECT_EQ(again.y, first.y) << "cycle " << i;
    }
    // A frame with other content in between leaves nothing behind.
    run(scene(200, 48, 10), 7);
    EXPECT_EQ(run(in, 4).c, first.c);
}

TEST_F(ModuleFrame, FlatAndEdgelessFramesComeOutUnchanged) {
    // Flat: with threshold 0 every position is an edge, yet no fringe.
    Frame flat(96, 32);
    std::fill(flat.y.begin(), flat.y.end(), 150);
    std::fill(flat.c.begin(), flat.c.end(), 140);
    for (uint32_t t : {1u, 4u}) {
        const Frame out = run(flat, t, 0, 0);
        EXPECT_EQ(out.y, flat.y);
        EXPECT_EQ(out.c, flat.c);
    }
    // Edgeless: a gentle ramp below the threshold, fringe-like chroma anyway.
    Frame ramp(96, 32);
    for (uint32_t row = 0; row < 32; ++row)
        for (uint32_t x = 0; x < 96; ++x) ramp.luma(x, row) = uint8_t(60 + x + row);
    fill_random(ramp.c, 8);
    LogCapture log;
    const Frame out = run(ramp, 3);
    EXPECT_EQ(out.y, ramp.y);
    EXPECT_EQ(out.c, ramp.c);
    EXPECT_EQ(count_of(log.texts(), "total_count 0\n"), 1);
}

TEST_F(ModuleFrame, OnlyEdgePositionsChange) {
    Frame in = scene(300, 64, 21);
    const std::vector<int8_t> map = reference_edge_map(in, 20);
    const uint32_t hw = in.width / 2;
    for (uint32_t t : {1u, 6u, 8u}) {
        LogCapture log;
        Frame out = run(in, t);
        int changed = 0, edges = 0;
        for (uint32_t j = 0; j < in.height / 2; ++j) {
            for (uint32_t i = 0; i < hw; ++i) {
                const bool edge = map[j * hw + i] >= 0;
                edges += edge;
                bool diff = out.chroma(i, j, 0) != in.chroma(i, j, 0) ||
                            out.chroma(i, j, 1) != in.chroma(i, j, 1);
                for (uint32_t k = 0; k < 4; ++k)
                    diff |= out.luma(2 * i + (k & 1), 2 * j + (k >> 1)) !=
                            in.luma(2 * i + (k & 1), 2 * j + (k >> 1));
                changed += diff;
                ASSERT_TRUE(!diff || edge) << "(" << i << ", " << j << ") threads " << t;
            }
        }
        EXPECT_GT(changed, 0);
        // The strips' counts add up to the frame's, margins not counted twice.
        EXPECT_EQ(logged_value(log.texts(), "total_count "), edges) << "threads " << t;
    }
}

TEST_F(ModuleFrame, NarrowFramesUseFewerStrips) {
    // halfW below 3 x numThreads: fewer, wider strips, same result as one.
    for (uint32_t w : {2u, 6u, 10u, 17u, 24u, 46u}) {
        Frame in(w, 20);
        paint_scene(in, w);
        fill_random(in.c, w);
        const Frame one = run(in, 1, 0, 5);
        for (uint32_t t = 2; t <= 8; ++t) {
            LogCapture log;
            const Frame out = run(in, t, 0, 5);
            EXPECT_EQ(out.y, one.y) << "width " << w << " threads " << t;
            EXPECT_EQ(out.c, one.c) << "width " << w << " threads " << t;
            const uint32_t want = std::max(1u, std::min(t, (w / 2) / 3));
            int strips = count_of(log.texts(), "Running Neon code\n");
            EXPECT_EQ(strips, int(want)) << "width " << w << " threads " << t;
        }
    }
}

TEST_F(ModuleFrame, TinyFramesRunSafely) {
    const uint32_t sizes[][2] = {{1, 1}, {1, 2}, {2, 1}, {1, 9}, {9, 1}, {2, 2},
                                 {3, 3}, {4, 2}, {5, 7}, {7, 5}, {13, 9}, {6, 4}};
    for (const auto &s : sizes) {
        for (uint32_t t : {1u, 2u, 8u}) {
            Frame in(s[0], s[1]);
            fill_random(in.y, s[0] * 31 + s[1]);
            fill_random(in.c, s[0] * 7 + s[1]);
            LogCapture log;
            const Frame out = run(in, t, 0, 0);
            const auto texts = log.texts();
            EXPECT_EQ(texts.back(), "CAC processing done. \n ") << s[0] << "x" << s[1];
            if (s[0] == 1 || s[1] == 1) {
                // No half-resolution row or column: nothing to correct.
                EXPECT_EQ(out.y, in.y) << s[0] << "x" << s[1];
                EXPECT_EQ(out.c, in.c) << s[0] << "x" << s[1];
                EXPECT_EQ(count_of(texts, "total_count 0\n"), 1) << s[0] << "x" << s[1];
            }
        }
    }
}

// 16 x 4 luma, every 2 x 2 block flat, so that the half-resolution rows are
// both 200 200 200 180 120 60 40 40. Chroma is neutral but for column 4
// (Cb 160, Cr 140), a fringe on the dark side of the step. Worked by hand:
// - edges (threshold 20, code 3 from 4 |step|): columns 3, 4, 5, 6 of both rows;
// - columns 3, 5 and 6 lie between their profile ends (ratio 128 against ends
//   of 128 and 159/211, or both 128) and stay;
// - column 4: profile 200 180 180 120 120 60 60, colour (122, 98, 162), ratios
//   159 and 211 against ends of 128; diffR 31 and diffB 83 fade the correction:
//   new ratios 132 and 193, R 101 and B 147 at G 98, giving Y 111, Cb 152,
//   Cr 129, so the four luma pixels drop by 9 to 111.
struct Fringe {
    Frame frame{16, 4};
    Fringe(uint32_t order) {
        const uint8_t row[8] = {200, 200, 200, 180, 120, 60, 40, 40};
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 16; ++x) frame.luma(x, y) = row[x / 2];
        for (uint32_t j = 0; j < 2; ++j) {
            frame.chroma(4, j, order ? 1 : 0) = 160;
            frame.chroma(4, j, order ? 0 : 1) = 140;
        }
    }
};

TEST_F(ModuleFrame, HandWorkedFringe) {
    for (uint32_t order : {0u, 1u}) {
        for (uint32_t t : {1u, 2u}) {
            const Fringe in(order);
            LogCapture log;
            const Frame out = run(in.frame, t, order);
            Frame want = in.frame;
            for (uint32_t j = 0; j < 2; ++j) {
                want.chroma(4, j, order ? 1 : 0) = 152;
                want.chroma(4, j, order ? 0 : 1) = 129;
            }
            for (uint32_t y = 0; y < 4; ++y) want.luma(8, y) = want.luma(9, y) = 111;
            EXPECT_EQ(out.y, want.y) << "order " << order << " threads " << t;
            EXPECT_EQ(out.c, want.c) << "order " << order << " threads " << t;
            EXPECT_EQ(count_of(log.texts(), "total_count 8\n"), 1);
            // 8 of 16 positions: density 0.5, threshold 70.
            EXPECT_EQ(count_of(log.texts(), "new edge threshold 70\n"), 1);
        }
    }
}

TEST_F(ModuleFrame, DynamicThresholdReclassifies) {
    // The fringe frame's decision, 70, lies above its largest step (60): with
    // the flag set every strip classifies again, finds no edge and corrects
    // nothing, while the counts keep the first classification's 8 edges.
    const Fringe in(0);
    for (uint32_t t : {1u, 2u}) {
        LogCapture log;
        const Frame out = run(in.frame, t, 0, 20, 1);
        EXPECT_EQ(out.y, in.frame.y) << "threads " << t;
        EXPECT_EQ(out.c, in.frame.c) << "threads " << t;
        const auto texts = log.texts();
        EXPECT_EQ(count_of(texts, "total_count 8\n"), 1);
        int sum = 0;
        for (uint32_t b = 0; b < t; ++b) {
            EXPECT_EQ(count_of(texts, fmt("blockId %d, pThreshold->edgeTH %d\n", int(b), 70)), 1);
            sum += logged_value(texts, fmt("blockId %d, pArg->pCACParam->ori_count ", int(b)));
        }
        EXPECT_EQ(sum, 8);
    }
}

TEST_F(ModuleFrame, MessageOrderOfASuccessfulFrame) {
    const Frame in = scene(160, 40, 2);
    for (uint8_t dynamic : {0, 1}) {
        LogCapture log;
        Frame f = in;
        cac_args_t a = make_request(f, curve_, 4);
        a.dynamicEdgeTH = dynamic;
        ASSERT_EQ(cac_module_process(&a), 0);
        const auto entries = log.entries();
        const auto texts = log.texts();
        const int wh = index_of(texts, "imageWidth 160, imageHeight 40\n");
        const int total = logged_value(texts, "total_count ");
        const int decision = logged_value(texts, "new edge threshold ");
        ASSERT_GE(wh, 0);
        ASSERT_EQ(texts[size_t(wh) + 1], fmt("total_count %d\n", total));
        ASSERT_EQ(texts[size_t(wh) + 2], fmt("new edge threshold %d\n", decision));
        EXPECT_EQ(texts[size_t(wh) + 3].rfind("CAC estimation time ", 0), 0u);
        EXPECT_EQ(texts.back(), "CAC processing done. \n ");
        const std::string &corr = texts[texts.size() - 2];
        EXPECT_EQ(corr.rfind("CAC correction time ", 0), 0u);
        EXPECT_EQ(corr.substr(corr.size() - 3), " \n ");
        EXPECT_EQ(texts[size_t(wh) + 3].substr(texts[size_t(wh) + 3].size() - 3), " \n ");
        // Before the decision: each worker's start and count; between the two
        // timings: each worker's installed threshold.
        int sum = 0;
        const int installed = dynamic ? decision : 20;
        for (int b = 0; b < 4; ++b) {
            const std::string prefix = fmt("blockId %d, pArg->pCACParam->ori_count ", b);
            const int at = [&] {
                for (size_t i = 0; i < texts.size(); ++i)
                    if (texts[i].rfind(prefix, 0) == 0) return int(i);
                return -1;
            }();
            ASSERT_GE(at, 0);
            EXPECT_LT(at, wh);
            sum += std::atoi(texts[size_t(at)].c_str() + prefix.size());
            const int th = index_of(texts, fmt("blockId %d, pThreshold->edgeTH %d\n", b, installed));
            EXPECT_GT(th, wh + 3) << "block " << b;
            EXPECT_LT(th, int(texts.size()) - 2) << "block " << b;
        }
        EXPECT_EQ(sum, total);
        EXPECT_EQ(count_of(texts, "Running Neon code\n"), 4);
        EXPECT_EQ(index_of(texts, "Running Neon code\n") < wh, true);
        for (const LogEntry &e : entries) {
            EXPECT_EQ(e.prio, 3) << e.text;
            EXPECT_EQ(e.tag, "cac_oem");
        }
        EXPECT_EQ(texts.size(), 4u * 3 + 3 + 3);
    }
}

TEST_F(ModuleFrame, DecisionFollowsTheEdgeDensity) {
    // The logged count and decision agree with the frame's own edge density.
    for (uint32_t seed : {1u, 2u, 3u}) {
        Frame in(128, 64);
        paint_scene(in, seed);
        if (seed == 3) fill_random(in.y, 3);  // a busy frame
        const std::vector<int8_t> map = reference_edge_map(in, 20);
        int edges = 0;
        for (size_t i = 0; i < size_t(64) * 32; ++i) edges += map[i] >= 0;
        LogCapture log;
        run(in, 3);
        EXPECT_EQ(logged_value(log.texts(), "total_count "), edges);
        const float density = float(double(float(edges)) * 4.0 / double(float(128 * 64)));
        EXPECT_EQ(logged_value(log.texts(), "new edge threshold "), dynamic_edge_th_decision(density));
    }
}

TEST_F(ModuleFrame, GammaFailureStartsNothing) {
    Frame f = scene(64, 16, 1);
    const Frame before = f;
    GammaCurve bad;
    bad.fill(0xFF00);  // every position its own run: the inverse cannot be built
    cac_args_t a = make_request(f, curve_, 2);
    a.GGammaTable_16 = bad.data();
    LogCapture log;
    EXPECT_EQ(cac_module_process(&a), 1);
    const auto texts = log.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Gamma error\n");
    EXPECT_EQ(log.entries().back().prio, 6);
    EXPECT_EQ(count_of(texts, "Running Neon code\n"), 0);
    EXPECT_EQ(f.y, before.y);
    EXPECT_EQ(f.c, before.c);
}

}  // namespace
}  // namespace cac_test
