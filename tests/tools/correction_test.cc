// The default tuning on the sample chart, through the tool's own host of the library.
#include <gtest/gtest.h>

#include <cmath>

#include "library.h"
#include "measure.h"
#include "sample.h"
#include "tuning.h"

using namespace cactool;

// Each of the rendering tests draws a scene into a Frame, keeps that as the reference and hands a
// copy to the library, which corrects it in place. The result is then judged by chroma error
// against an unfringed render, by a count of changed 2x2 positions, or byte for byte against
// another run. A status of 0 is asserted before a corrected frame is measured, since a refused
// frame would make the figures meaningless. Other tests feed log lines or hand-made frames
// straight to the parser and the counter, so that those helpers are checked without the library.
TEST(SampleChart, DefaultsLowerTheEdgeBandErrorAndNotTheRest) {
    const uint32_t w = 640, h = 480;
    const Scene chart = chart_scene(w, h);
    const Frame clean = render(chart, w, h, 0, ChromaOrder::CrCb);
    const std::vector<uint8_t> band = edge_band(clean);
    Library lib(false);
    for (double shift : {0.75, 1.5, 2.5}) {
        // The shifts are stated for a picture 1280 wide and scaled to this one: at 640 wide, 2.5
        // becomes 1.25.
        const Frame before = render(chart, w, h, shift * w / 1280, ChromaOrder::CrCb);
        Frame after = before;
        ASSERT_EQ(lib.process(after, Tuning::defaults()).status, 0);
        const Fringe b = fringe(before, clean, band), a = fringe(after, clean, band);
        // At least 15% of the edge error must go: a band error of 4.0 before has to end below 3.4.
        EXPECT_LT(a.band, 0.85 * b.band) << "shift " << shift;
        EXPECT_LE(a.whole, b.whole) << "shift " << shift;
        // The comparison is with the fringed input, not the clean frame, so this figure is purely
        // what the library moved outside the band, and it must be exactly zero.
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
    // There are 320 x 240 = 76800 blocks at this size, so fewer than 768 of them may change.
    EXPECT_LT(changed_positions(clean, after), long(w / 2) * (h / 2) / 100);
}

TEST(WarmStripes, TheirOwnColourIsNotTakenForAFringe) {
    // Bright orange and brown stripes with a grain of their own, like wood: every position
    // has a red excess and a blue deficit, the colour the defaults leave alone.
    const uint32_t w = 320, h = 240;
    const Scene stripes = [](double x, double y) -> Rgb {
        // Stripes are 9 units wide and lean by one unit every five rows: at y = 0, x from 0 up to
        // 9 is brown and the next 9 are orange.
        const Rgb c = int(std::floor((x + 0.2 * y) / 9)) % 2 ? Rgb{0.85f, 0.55f, 0.30f} : Rgb{0.50f, 0.30f, 0.15f};
        // The grain is a hash of the whole-number position rather than a random draw, so the clean
        // and the fringed render sample the same texture and differ only by the shift.
        const uint32_t k = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u);
        // The top byte of the product, 0 to 255, is mapped to a factor between 0.94 and 1.06.
        const float grain = 1.0f + 0.12f * (float((k * 2654435761u) >> 24) / 255.0f - 0.5f);
        // The shift binds tighter than the mask, so this takes bits 8 to 15, giving a second
        // factor over the same range.
        const float tint = 1.0f + 0.12f * (float((k * 40503u) >> 8 & 255u) / 255.0f - 0.5f);
        // Tint pushes red and blue in opposite directions, yet red stays at least 1.45 times green
        // (0.85 * 0.94 / 0.55) and blue at most about 0.58 of it. The largest red is about 0.955,
        // so nothing reaches 1.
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
    // Equality is allowed: leaving these stripes alone is acceptable, making them worse is not.
    EXPECT_LE(fringe(after, clean, band).band, fringe(before, clean, band).band);
    // Opening the windows to every ratio makes the unfringed stripes change.
    Tuning open = Tuning::defaults();
    open.threshold.rgRatioMax = open.threshold.bgRatioMax = 32640;
    open.threshold.rgRatioMin = open.threshold.bgRatioMin = 0;
    after = clean;
    ASSERT_EQ(lib.process(after, open).status, 0);
    // This is the control for the zero count above: it shows that the ratio windows held the
    // correction back, not a lack of anything to correct.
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
    // The thread count is still 8 from the loop's last round, so this run varies both chroma order
    // and threads against the single-thread result.
    Frame nv12 = repack(nv21, ChromaOrder::CbCr);
    ASSERT_EQ(lib.process(nv12, t).status, 0);
    EXPECT_EQ(repack(nv12, ChromaOrder::CrCb).c, one.c);
}

TEST(Threads, NarrowFramesGiveTheSameFrameWithAnyThreadCount) {
    // The library itself uses fewer strips where a frame is too narrow for the count asked.
    Library lib(false);
    // The narrowest frame is a single 2x2 block across, far fewer columns than the threads asked
    // for.
    for (uint32_t w : {2u, 6u, 10u, 16u, 18u, 34u}) {
        const Frame in = render(chart_scene(w, 32), w, 32, 1.0, ChromaOrder::CrCb);
        Tuning t = Tuning::defaults();
        t.numThreads = 1;
        Frame one = in;
        ASSERT_EQ(lib.process(one, t).status, 0) << w;
        for (uint32_t n : {2u, 3u, 8u}) {
            t.numThreads = n;
            Frame f = in;
            ASSERT_EQ(lib.process(f, t).status, 0) << w << " wide, " << n << " threads";
            EXPECT_EQ(f.y, one.y) << w << " wide, " << n << " threads";
            EXPECT_EQ(f.c, one.c) << w << " wide, " << n << " threads";
        }
    }
}

TEST(LibraryLines, EachLineGivesItsValue) {
    struct Line {
        int prio;
        const char *text;
    } lines[] = {
        {3, "imageWidth 64, imageHeight 48\n"},   {3, "total_count 1234\n"},
        {3, "new edge threshold 20\n"},           {3, "blockId 0, pArg->pCACParam->ori_count 17\n"},
        {3, "blockId 3, pThreshold->edgeTH 42\n"}, {3, "CAC estimation time 512 \n "},
        {3, "CAC correction time 77 \n "},         {3, "CAC processing done. \n "},
        {6, "Gamma error\n"},                      {6, "Chroma correction  thread failed"},
    };
    FrameResult r;
    // All lines go into one result, so a line must leave the fields of the others alone; the 17 of
    // the ori_count line, for instance, must not replace the total of 1234.
    for (const Line &l : lines) read_library_line(l.prio, l.text, r);
    EXPECT_EQ(r.total_count, 1234);
    EXPECT_EQ(r.decided_threshold, 20);
    EXPECT_EQ(r.installed_threshold, 42);
    EXPECT_EQ(r.estimation_us, 512);
    EXPECT_EQ(r.correction_us, 77);
    // Only the priority 6 lines are collected, without their line end but with the inner double
    // space intact.
    EXPECT_EQ(r.errors, (std::vector<std::string>{"Gamma error", "Chroma correction  thread failed"}));
}

TEST(LibraryLines, AFrameReportsItsCountsThresholdAndTimes) {
    // Through the library's own lines: a fixed threshold is installed as given, a dynamic
    // one as decided.
    const Frame in = render(chart_scene(320, 240), 320, 240, 1.5, ChromaOrder::CrCb);
    Library lib(false);
    Tuning t = Tuning::defaults();
    Frame f = in;
    FrameResult r = lib.process(f, t);
    ASSERT_EQ(r.status, 0);
    EXPECT_GT(r.total_count, 0);
    EXPECT_EQ(r.installed_threshold, t.threshold.edgeTH);
    EXPECT_GE(r.estimation_us, 0);
    EXPECT_GE(r.correction_us, 0);
    EXPECT_TRUE(r.errors.empty());
    t.dynamicEdgeTH = true;
    f = in;
    r = lib.process(f, t);
    ASSERT_EQ(r.status, 0);
    EXPECT_GE(r.decided_threshold, 0);
    // The tuning's own edgeTH no longer counts here: what the library installs must be the value
    // it decided for this frame.
    EXPECT_EQ(r.installed_threshold, r.decided_threshold);
    // A refused frame: the error lines, and the message that names the curve.
    t.gammaG.packed.fill(0xFF00);
    f = in;
    r = lib.process(f, t);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, (std::vector<std::string>{"hdrSetParameter: Gamma table inverse calculation failed",
                                                  "Gamma error"}));
    EXPECT_EQ(refusal_message("x.nv21", 3, r, t),
              "x.nv21: frame 3: the library refused the frame (hdrSetParameter: Gamma table inverse calculation "
              "failed; Gamma error); the --gammaG curve cannot be inverted (it falls or has too many steps)");
    // Refusal must leave the caller's luma as it was handed in.
    EXPECT_EQ(f.y, in.y);
}

TEST(ChangedPositions, CountEachPositionWhosePairOrLumaBlockMoved) {
    // A 7x5 frame: pairs of 2x2 blocks, its last column and row of half blocks.
    struct Change {
        bool luma;
        uint32_t x, row;  // a luma pixel, or a chroma pair and which of its bytes (x % 2)
    };
    struct Case {
        const char *name;
        std::vector<Change> changes;
        long want;
    } cases[] = {
        {"nothing", {}, 0},
        {"one chroma byte", {{false, 5, 1}}, 1},
        {"a block's pair and luma", {{false, 2, 0}, {true, 2, 0}, {true, 3, 1}}, 1},
        {"last column and row", {{true, 6, 0}, {true, 6, 4}, {true, 0, 4}}, 3},
        {"far apart", {{true, 0, 0}, {false, 7, 2}, {true, 4, 3}}, 3},
    };
    for (const Case &c : cases) {
        // Strides of 9 and 12 exceed the 7 luma and 8 chroma bytes of a row, so a counter that
        // mistakes width for stride reads the wrong positions.
        Frame a(7, 5, ChromaOrder::CrCb, 9, 12);
        for (size_t i = 0; i < a.y.size(); ++i) a.y[i] = uint8_t(i * 7);
        for (size_t i = 0; i < a.c.size(); ++i) a.c[i] = uint8_t(i * 13);
        Frame b = a;
        for (const Change &ch : c.changes) {
            // For chroma, x is a byte offset: x = 5 in row 1 is the second byte of pair 2.
            uint8_t &v = ch.luma ? b.y[size_t(ch.row) * b.y_stride + ch.x] : b.c[size_t(ch.row) * b.c_stride + ch.x];
            // A step of one is the smallest change there is, and a wrap from 255 to 0 still counts
            // as one.
            v = uint8_t(v + 1);
        }
        EXPECT_EQ(changed_positions(a, b), c.want) << c.name;
    }
}

TEST(ChangedPositions, TheLibrarysOwnCopyCountsAsAComparisonWithOurs) {
    struct Case {
        uint32_t w, h, ys, cs;
    } cases[] = {{320, 240, 0, 0}, {321, 241, 0, 0}, {322, 199, 352, 340}};
    Library lib(false);
    for (const Case &c : cases) {
        const Frame rendered = render(chart_scene(c.w, c.h), c.w, c.h, 1.5, ChromaOrder::CrCb);
        const Frame before = repack(rendered, ChromaOrder::CrCb, c.ys, c.cs);
        Frame after = before;
        ASSERT_EQ(lib.process(after, Tuning::defaults()).status, 0);
        const long full = changed_positions(before, after);
        // Without this, two counts of zero would agree and prove nothing.
        EXPECT_GT(full, 0) << c.w << "x" << c.h;
        // Only the corrected frame is passed, as the other side is what the library kept from its
        // latest run; another process call in between would replace it.
        EXPECT_EQ(lib.changed_by_last(after), full) << c.w << "x" << c.h;
    }
}

// A scene's own lateral aberration, as the library measures it, is what render's own
// model undoes: the same conventions of centre, direction and unit on both sides.
TEST(SampleChart, RenderUndoesTheModelTheLibraryMeasures) {
    const uint32_t w = 640, h = 480;
    const Scene chart = chart_scene(w, h);
    const Frame clean = render(chart, w, h, 0, ChromaOrder::CrCb);
    const std::vector<uint8_t> band = edge_band(clean);
    Frame fringed = render(chart, w, h, 1.5, ChromaOrder::CrCb);
    // The view holds bare pointers into the frame's vectors, so the frame must stay alive and
    // unresized until the estimate returns.
    const cac_lateral_frame_t view = {fringed.y.data(), fringed.c.data(), w, h, fringed.y_stride, fringed.c_stride,
                                      uint32_t(fringed.order)};
    cac_lateral_estimate_t e{};
    e.size = sizeof(e);
    ASSERT_EQ(cac_lateral_estimate(&view, nullptr, &e), 0);
    // Acceptance is separate from the call's status, and the model is used only once both have
    // been checked.
    ASSERT_EQ(e.accepted, 1);
    const Frame undone = render(chart, w, h, 1.5, ChromaOrder::CrCb, &e.model);
    EXPECT_LT(fringe(undone, clean, band).band, 0.2 * fringe(fringed, clean, band).band);
    // The opposite model doubles the aberration instead.
    cac_lateral_model_t twice = e.model;
    // Only the k1 terms change sign; the rest of the model stays as measured. If the true model
    // leaves almost nothing, its opposite should leave about twice the original error, and the
    // bound of 1.5 gives that some room.
    twice.red.k1 = -twice.red.k1, twice.blue.k1 = -twice.blue.k1;
    EXPECT_GT(fringe(render(chart, w, h, 1.5, ChromaOrder::CrCb, &twice), clean, band).band,
              1.5 * fringe(fringed, clean, band).band);
}
