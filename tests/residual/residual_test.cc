// The residual stage: what it changes and what it leaves (small fixtures), and
// whole frames held one path against another.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "kernels/kernels.h"
#include "kernels/forms.h"
#include "kernels/residual_scalar.h"
#include "support/frames.h"
#include "residual/residual.h"
#include "residual_util.h"
#include "lateral/paged_frame.h"
#include "support/log_capture.h"

namespace residual_test {
namespace {

using lateral_test::PagedFrame;

// The tables below need exactly this many entries, since columns() takes references to arrays of
// this length and any other size fails to compile. In luma pixels a fixture is 2 * 8 = 16 columns
// wide.
constexpr int kCols = 8;  // chroma positions per row of a fixture

// A 16x8 frame whose 2x2 blocks hold luma[x] and chroma (cb[x], cr[x]) in column x.
Nv columns(const int (&luma)[kCols], const int (&cb)[kCols], const int (&cr)[kCols], uint32_t order) {
    // Every row is the same, so the picture varies only from left to right and one expected value
    // per column can serve all chroma rows of the result.
    Nv f(2 * kCols, 8, order);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 2 * kCols; ++x) f.luma(x, y) = uint8_t(luma[x / 2]);
    for (uint32_t j = 0; j < 4; ++j)
        for (int x = 0; x < kCols; ++x) {
            // Order 0 stores Cb first and order 1 stores Cr first. For x = 3 the Cb byte is at
            // offset 6 of its row with order 0 and at offset 7 with order 1, and Cr takes the
            // other one.
            f.c[j * f.cStride + 2 * x + (order ? 1 : 0)] = uint8_t(cb[x]);
            f.c[j * f.cStride + 2 * x + (order ? 0 : 1)] = uint8_t(cr[x]);
        }
    return f;
}

// Green of a luma pixel from its chroma pair, in the matrix's luma levels.
double green(const Nv &f, uint32_t x, uint32_t y, double kr, double kb, bool full) {
    // Limited range gives luma 219 levels and chroma 224, so the chroma terms are scaled by
    // 219/224 to count in luma levels. In full range both share one scale. The green weight is
    // what red and blue leave of 1.
    const double s = full ? 1.0 : 219.0 / 224.0, kg = 1 - kr - kb;
    const double cb = f.cb_cr(x / 2, y / 2, 0) - 128.0, cr = f.cb_cr(x / 2, y / 2, 1) - 128.0;
    // Solves Y = kr R + kg G + kb B for G, with R - Y = 2 (1 - kr) Cr and B - Y = 2 (1 - kb) Cb.
    // With the BT.601 full range weights this is about Y - 0.344 Cb - 0.714 Cr, so a change of
    // chroma moves green unless luma moves with it.
    return f.luma(x, y) - s * (kb * 2 * (1 - kb) * cb + kr * 2 * (1 - kr) * cr) / kg;
}

// One row of input and the chroma expected from it, as an aggregate filled in member order. A
// fixture that should stay as it is repeats its input in the wanted arrays.
struct Fixture {
    const char *name;
    int luma[kCols], cb[kCols], cr[kCols];
    // Only chroma has fixed expected values. The new luma is checked through green(), which ties
    // it to the chroma change.
    int wantCb[kCols], wantCr[kCols];
    // These stand for fixtures that end their initialiser early. One that sets only overshoot must
    // still write lineDepth before it, as in "50, 0". A lineDepth of 0 turns the line correction
    // off.
    uint32_t lineDepth = 50, overshoot = 3;
};

// Columns 0..7 of a vertical structure. Position 3 sits on it; the edge of
// the first fixture is clamped at 3 to the range of 2 and 4 (plus 3 levels),
// and at 4 to the range of 3 (as it was) and 5.
const Fixture kFixtures[] = {
    {"blurred grey edge",
     {40, 40, 40, 120, 200, 200, 200, 200}, {128, 128, 128, 140, 116, 128, 128, 128},
     {128, 128, 128, 138, 118, 128, 128, 128}, {128, 128, 128, 131, 125, 128, 128, 128},
     {128, 128, 128, 131, 125, 128, 128, 128}},
    {"blurred grey edge, no overshoot",
     {40, 40, 40, 120, 200, 200, 200, 200}, {128, 128, 128, 140, 116, 128, 128, 128},
     {128, 128, 128, 138, 118, 128, 128, 128}, {128, 128, 128, 128, 128, 128, 128, 128},
     {128, 128, 128, 128, 128, 128, 128, 128}, 50, 0},
    {"real colour edge: monotone, kept",
     {60, 60, 60, 100, 140, 140, 140, 140}, {100, 100, 100, 120, 140, 140, 140, 140},
     {150, 150, 150, 130, 110, 110, 110, 110}, {100, 100, 100, 120, 140, 140, 140, 140},
     {150, 150, 150, 130, 110, 110, 110, 110}},
    {"soft step below edgeStep: kept",
     {100, 100, 110, 125, 135, 135, 135, 135}, {128, 128, 128, 140, 128, 128, 128, 128},
     {128, 128, 128, 140, 128, 128, 128, 128}, {128, 128, 128, 140, 128, 128, 128, 128},
     {128, 128, 128, 140, 128, 128, 128, 128}},
    {"dark line filled with magenta",
     {200, 200, 200, 80, 200, 200, 200, 200}, {128, 128, 128, 136, 128, 128, 128, 128},
     {128, 128, 128, 136, 128, 128, 128, 128}, {128, 128, 128, 131, 128, 128, 128, 128},
     {128, 128, 128, 131, 128, 128, 128, 128}},
    {"dark line filled with magenta, lines off",
     {200, 200, 200, 80, 200, 200, 200, 200}, {128, 128, 128, 136, 128, 128, 128, 128},
     {128, 128, 128, 136, 128, 128, 128, 128}, {128, 128, 128, 136, 128, 128, 128, 128},
     {128, 128, 128, 136, 128, 128, 128, 128}, 0},
    {"bright line filled with green",
     {60, 60, 60, 200, 60, 60, 60, 60}, {128, 128, 128, 120, 128, 128, 128, 128},
     {128, 128, 128, 120, 128, 128, 128, 128}, {128, 128, 128, 125, 128, 128, 128, 128},
     {128, 128, 128, 125, 128, 128, 128, 128}},
    {"dark line in green: not what a blur gives, kept",
     {200, 200, 200, 80, 200, 200, 200, 200}, {128, 128, 128, 120, 128, 128, 128, 128},
     {128, 128, 128, 120, 128, 128, 128, 128}, {128, 128, 128, 120, 128, 128, 128, 128},
     {128, 128, 128, 120, 128, 128, 128, 128}},
    {"red line: more colour than its luma, kept",
     {200, 200, 200, 150, 200, 200, 200, 200}, {128, 128, 128, 118, 128, 128, 128, 128},
     {128, 128, 128, 188, 128, 128, 128, 128}, {128, 128, 128, 118, 128, 128, 128, 128},
     {128, 128, 128, 188, 128, 128, 128, 128}},
};

// Traces for position 3. In the blurred edge Cb 140 has neighbours 128 and 116, so it may reach
// 128 + 3 = 131. In the dark line Cb 136 lies between two values of 128 and also ends at 131,
// while the bright line's 120 ends at 128 - 3 = 125. In the real colour edge 120 already lies
// within 100 to 140 and stays. The soft step's luma spans only 35 levels, less than the default
// edgeStep of 40.
TEST(Residual, Fixtures) {
    for (const Fixture &fx : kFixtures)
        for (uint32_t order : {0u, 1u}) {
            Nv f = columns(fx.luma, fx.cb, fx.cr, order);
            // The stage works in place on the frame, so the input has to be copied before the call
            // to have something to compare with.
            const Nv before = f;
            cac_residual_request_t r = request(f, 2);
            // These replace the values request() filled in. The other options keep their defaults,
            // which the expected numbers depend on.
            r.options.lineDepth = fx.lineDepth;
            r.options.overshoot = fx.overshoot;
            ASSERT_EQ(cac_residual_apply(&r), 0) << fx.name;
            for (uint32_t j = 0; j < 4; ++j)
                for (int x = 0; x < kCols; ++x) {
                    EXPECT_EQ(f.cb_cr(x, j, 0), fx.wantCb[x]) << fx.name << " Cb at " << x << " order " << order;
                    EXPECT_EQ(f.cb_cr(x, j, 1), fx.wantCr[x]) << fx.name << " Cr at " << x << " order " << order;
                }
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 2 * kCols; ++x) {
                    // The weights here are BT.601 full range and have to match the matrix
                    // request() sets when it is given none.
                    const double g0 = green(before, x, y, 0.299, 0.114, true), g1 = green(f, x, y, 0.299, 0.114, true);
                    // Luma is a whole number, so green can be held only to within half a level. In
                    // the first fixture at position 3, Cb goes from 140 to 131 and Cr from 138 to
                    // 131, which alone would raise green by about 8.1. Luma has to drop from 120
                    // to 112 to make up for it, and green then goes from about 108.7 to 108.8.
                    EXPECT_NEAR(g1, g0, 0.5) << fx.name << ": green moved at " << x << "," << y;
                }
        }
}

// Green stays where it was in every colour matrix, full and limited range.
TEST(Residual, KeepsGreenInEveryMatrix) {
    // The weights and range are written out here rather than taken from the library, so that the
    // check does not depend on the coefficients it tests.
    struct M {
        uint32_t code;
        double kr, kb;
        bool full;
    };
    const M ms[] = {{CAC_LATERAL_BT601_FULL, 0.299, 0.114, true},    {CAC_LATERAL_BT601_LIMITED, 0.299, 0.114, false},
                    {CAC_LATERAL_BT709_FULL, 0.2126, 0.0722, true},  {CAC_LATERAL_BT709_LIMITED, 0.2126, 0.0722, false},
                    {CAC_LATERAL_BT2020_FULL, 0.2627, 0.0593, true}, {CAC_LATERAL_BT2020_LIMITED, 0.2627, 0.0593, false}};
    // The blurred edge is used because its chroma has to change; a fixture that is kept would say
    // nothing about green.
    const Fixture &fx = kFixtures[0];
    for (const M &m : ms) {
        Nv f = columns(fx.luma, fx.cb, fx.cr, 0);
        const Nv before = f;
        cac_residual_request_t r = request(f, 1, m.code);
        ASSERT_EQ(cac_residual_apply(&r), 0);
        // Without this a stage that did nothing would pass, since green trivially stays put when
        // no byte changes.
        ASSERT_NE(f.c, before.c) << m.code;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 2 * kCols; ++x)
                EXPECT_NEAR(green(f, x, y, m.kr, m.kb, m.full), green(before, x, y, m.kr, m.kb, m.full), 0.5)
                    << "matrix " << m.code << " at " << x;
    }
}

// On the chart with red and blue misaligned (and no realignment), the stage
// brings the colour nearer the clean chart's; on the clean chart it changes little.
TEST(Residual, RemovesFringesAndLeavesCleanFramesNearlyAlone) {
    const Nv clean = lateral_test::aberrated_chart(192, 128, nullptr);
    Nv f = fringed(192, 128);
    // Taken before the call, because f is corrected in place. The same clean chart is the
    // yardstick for both measurements.
    const double before = lateral_test::chroma_error(f, clean);
    cac_residual_request_t r = request(f, 4);
    ASSERT_EQ(cac_residual_apply(&r), 0);
    const double after = lateral_test::chroma_error(f, clean);
    // The error has to fall by more than 7 percent. The numbers before and after are printed on
    // failure, so that a small drift can be told from a stage that no longer works.
    EXPECT_LT(after, 0.93 * before) << before << " -> " << after;
    // Works on a copy, so that clean stays untouched as the reference for the error below.
    Nv c = clean;
    cac_residual_request_t rc = request(c, 4);
    ASSERT_EQ(cac_residual_apply(&rc), 0);
    EXPECT_LT(lateral_test::chroma_error(c, clean), 0.05);
}

// Every form, thread count, chroma order and stride gives the same bytes: NV21
// the NV12 result with each pair's bytes swapped.
TEST(Residual, SameBytesForEveryFormThreadCountOrderAndStride) {
    struct Size {
        uint32_t w, h, ys, cs;
    };
    // The sizes cover odd width and height with padded rows (97x61), a single chroma pair per row
    // (2x34), and only two chroma rows (130x4), where most thread counts exceed the rows there are
    // to share out.
    const Size sizes[] = {{64, 48, 0, 0}, {97, 61, 100, 104}, {30, 18, 31, 30}, {2, 34, 0, 0}, {130, 4, 0, 0}};
    for (const Size &s : sizes) {
        // The reference is computed once per size: Cb first, one thread, and the kernels chosen
        // with no flags. Every other combination is compared with it.
        Nv ref = fringed(s.w, s.h, 0);
        cac_residual_request_t r0 = request(ref, 1);
        ASSERT_EQ(cac::residual::apply_with(&r0, cac::kernels_for(0)), 0);
        for (const cac::KernelForm &form : cac::kernel_forms())
            for (uint32_t order : {0u, 1u})
                for (uint32_t t = 1; t <= 8; ++t) {
                    // The frame is built anew for each run, since the stage overwrites its input
                    // and a second pass would start from corrected pixels.
                    Nv f = fringed(s.w, s.h, order, s.ys, s.cs);
                    cac_residual_request_t r = request(f, t);
                    ASSERT_EQ(cac::residual::apply_with(&r, cac::kernels_for(form.flags)), 0);
                    // Pixels are compared through the accessors and not as whole buffers, because
                    // row padding and the order of the chroma bytes may differ from the reference.
                    for (uint32_t y = 0; y < s.h; ++y)
                        for (uint32_t x = 0; x < s.w; ++x)
                            ASSERT_EQ(f.luma(x, y), ref.luma(x, y))
                                << form.name << " threads " << t << " order " << order << " " << s.w << "x" << s.h;
                    // Only whole chroma pairs are visited. At 97x61 that is 48 pairs in each of 30
                    // rows.
                    for (uint32_t j = 0; j < s.h / 2; ++j)
                        for (uint32_t x = 0; x < s.w / 2; ++x)
                            for (int k = 0; k < 2; ++k)
                                ASSERT_EQ(f.cb_cr(x, j, k), ref.cb_cr(x, j, k))
                                    << form.name << " threads " << t << " order " << order << " " << s.w << "x" << s.h;
                }
    }
}

// Every form's row kernels against the decision run on every position (no
// screen), on random rows of every length past two vector steps, with guard
// bytes around every row written; thresholds low and high, so that the screen
// both keeps and skips; guides over part and over all of their range, and the
// colour coefficients of every matrix.
TEST(Residual, RowKernelsOfEveryFormMatchTheUnscreenedDecision) {
    // Room on either side of each output row. It is part of the compared buffers, so a vector
    // store that runs past the row's end shows up as a mismatch.
    constexpr size_t kGuard = 24;
    for (uint32_t seed = 1; seed <= 4; ++seed)
        for (const auto &[guideStep, matrix] : {std::pair{40, 0u}, {145, 0u}, {145, 1u}, {100, 2u}, {145, 3u}, {145, 4u}, {120, 5u}})
            for (int32_t n = 1; n <= 70; ++n)
                for (const auto &[edge, line, over] : {std::tuple{1, 1, 0}, {40, 50, 3}, {200, 0, 255}, {12, 30, 1}}) {
                    // One pool of random bytes supplies all inputs: chroma rows from 0 to 6n,
                    // guide rows from 6n to 9n, luma from 9n to 11n + 1. Changing a slice means
                    // checking that the others still do not overlap and that the pool is long
                    // enough.
                    std::vector<uint8_t> bytes(size_t(16 * n + 64));
                    cac_test::fill_random(bytes, seed * 1000 + uint32_t(n));
                    // Luma rows (2n + 1 for an odd column) and chroma rows; guides of runs of
                    // near values, so both flat and edged neighbourhoods occur.
                    std::vector<uint8_t> luma[3], chroma[3];
                    std::vector<uint16_t> guide[3];
                    for (int r = 0; r < 3; ++r) {
                        chroma[r].assign(bytes.begin() + r * 2 * n, bytes.begin() + (r + 1) * 2 * n);
                        // Seeds 3 and 4 give chroma from 122 to 134, seeds 1 and 2 the full byte
                        // range. As the odd column follows the seed's lowest bit, both kinds of
                        // chroma are run with and without it.
                        if (seed > 2)  // near grey, where lines pass the decision's colour test
                            for (uint8_t &v : chroma[r]) v = uint8_t(122 + v % 13);
                        guide[r].resize(size_t(n));
                        // The top three bits give 0 to 7, so a guide takes only eight values and
                        // equal neighbours are common. With step 145 it reaches 1015, with step 40
                        // only 280.
                        for (int32_t x = 0; x < n; ++x)
                            guide[r][size_t(x)] = uint16_t((bytes[size_t(6 * n + r * n + x)] >> 5) * guideStep);
                    }
                    // Each row has the spare byte for an odd column, whether or not the seed uses
                    // it.
                    for (int r = 0; r < 3; ++r) luma[r].assign(bytes.begin() + 9 * n, bytes.begin() + 11 * n + 1);
                    cac::ResidualRow a{};
                    a.n = n;
                    a.oddColumn = int32_t(seed & 1);
                    // Alternates the chroma order with the length: Cr comes first for odd n, Cb
                    // for even n.
                    a.crFirst = int32_t(n & 1);
                    // The two thresholds are passed at four times their value. An edge of 200
                    // becomes 800, more than guides of step 40 can differ by (280), while an edge
                    // of 1 becomes 4, which a single guide step exceeds.
                    a.edge4 = 4 * edge, a.line4 = 4 * line, a.over = over;
                    // Coefficients come from the stage's own params_of, so the kernels run with
                    // the values the stage would use. The matrix is captured by initialiser
                    // because C++17 does not allow a structured binding to be captured by name.
                    const cac::residual::Params p = [m = matrix] {
                        cac_residual_request_t r{};
                        r.colorMatrix = m;
                        cac_residual_options_default(&r.options);
                        return cac::residual::params_of(r);
                    }();
                    a.yB = p.yB, a.yR = p.yR, a.rgB = p.rgB, a.rgR = p.rgR, a.bgB = p.bgB, a.bgR = p.bgR;
                    // The row holds bare pointers into the local vectors, so guide and chroma must
                    // not be resized or go out of scope while a or its copies are in use.
                    for (int r = 0; r < 3; ++r) a.g[r] = guide[r].data(), a.c[r] = chroma[r].data();
                    // One buffer per output row with guards: chroma, then three luma rows.
                    auto run = [&](auto &&fn) {
                        // New buffers for every run, so that no form starts from another's output.
                        // Luma reaches the kernel only through outY and is adjusted in place,
                        // whereas chroma is read from c and written to outC, which leaves the
                        // neighbours of a position at their input values.
                        auto out = residual_test::guarded_rows(chroma[1], luma, size_t(2 * n + a.oddColumn), kGuard);
                        cac::ResidualRow b = a;
                        b.outC = out[0].data() + kGuard;
                        for (int r = 0; r < 3; ++r) b.outY[r] = out[size_t(r + 1)].data() + kGuard;
                        fn(b);
                        return out;
                    };
                    // The expected rows come from the scalar decision called for each position in
                    // turn, with no step that could skip one.
                    const auto want = run([](const cac::ResidualRow &b) {
                        for (int32_t x = 0; x < b.n; ++x) cac::residual_one(b, x);
                    });
                    for (const cac::KernelForm &form : cac::kernel_forms()) {
                        const auto got = run([&](const cac::ResidualRow &b) { cac::kernels_for(form.flags).residual_row(b); });
                        // Compares all four rows including their guards, so both a wrong value and
                        // a write outside the row fail here.
                        ASSERT_EQ(got, want) << form.name << " n=" << n << " seed=" << seed << " edge " << edge
                                             << " guide step " << guideStep << " matrix " << matrix;
                        // One marker entry lies on each side of the n guide values, which are
                        // written from index 1. Both buffers start with the same markers, so a
                        // write before or after the row makes them differ.
                        std::vector<uint16_t> g(size_t(n) + 2, 0x5A5A), gw(size_t(n) + 2, 0x5A5A);
                        cac::kernels_for(form.flags).residual_guide(luma[0].data(), luma[1].data(), n, g.data() + 1);
                        cac::residual_guide_portable(luma[0].data(), luma[1].data(), n, gw.data() + 1);
                        ASSERT_EQ(g, gw) << form.name << " guide n=" << n;
                    }
                }
}

TEST(Residual, StaysInsideThePlanes) {
    struct Size {
        uint32_t w, h, ys, cs;
    };
    // The cases include rows with no padding (64x32) and rows with some: 33 wide at a luma stride
    // of 40 leaves 7 bytes that must not change. The 2x2 frame has a single chroma pair, without a
    // neighbour on any side.
    const Size sizes[] = {{2, 2, 2, 2}, {3, 5, 7, 4}, {33, 9, 40, 34}, {64, 32, 64, 64}, {77, 41, 96, 80}};
    for (const Size &s : sizes)
        for (const cac::KernelForm &form : cac::kernel_forms()) {
            Nv ref = fringed(s.w, s.h, 0, s.ys, s.cs);
            PagedFrame paged(s.w, s.h, s.ys, s.cs);
            // Has to come before the stage runs on ref, as both frames must start from the same
            // pixels.
            paged.load(ref);
            cac_residual_request_t want = request(ref, 3);
            ASSERT_EQ(cac::residual::apply_with(&want, cac::kernels_for(form.flags)), 0);
            // Copying the request keeps threads, matrix and options equal, so that only the memory
            // the frame lies in differs between the two runs.
            cac_residual_request_t r = want;
            r.frame = paged.frame(0);
            ASSERT_EQ(cac::residual::apply_with(&r, cac::kernels_for(form.flags)), 0);
            // Checks the result against the ordinary frame, since a run that stayed in bounds by
            // skipping edge pixels would otherwise pass.
            EXPECT_TRUE(paged.same_as(ref)) << form.name << " " << s.w << "x" << s.h;
            EXPECT_TRUE(paged.gaps_intact()) << form.name << " " << s.w << "x" << s.h;
        }
}

// Frames without chroma are left as they are; the luma column and row that an
// odd size leaves without chroma move with their neighbours.
TEST(Residual, TinyAndOddSizes) {
    // In each of these w / 2 or h / 2 is 0, so there is no chroma pair to correct. The request is
    // still accepted with result 0 and is not an error.
    for (auto [w, h] : {std::pair{1u, 1u}, {1u, 6u}, {6u, 1u}}) {
        Nv f(w, h);
        // Neighbouring values differ, so a moved or copied pixel would be noticed.
        for (size_t i = 0; i < f.y.size(); ++i) f.y[i] = uint8_t(i * 37);
        const Nv before = f;
        cac_residual_request_t r = request(f, 2);
        ASSERT_EQ(cac_residual_apply(&r), 0) << w << "x" << h;
        EXPECT_EQ(f.y, before.y);
    }
    for (auto [w, h] : {std::pair{41u, 31u}, {40u, 31u}, {41u, 30u}, {3u, 3u}}) {
        Nv f = fringed(w, h);
        // Maps 0 to 40 and 255 to 231. Near 0 or 255 two neighbours given the same shift could be
        // clamped by different amounts, and the comparison of deltas below would fail for that
        // reason alone.
        for (uint8_t &b : f.y) b = uint8_t(40 + b * 3 / 4);  // nothing saturates
        const Nv before = f;
        cac_residual_request_t r = request(f, 1);
        ASSERT_EQ(cac_residual_apply(&r), 0);
        // The shift the stage gave a pixel. Shifts are compared rather than values, because the
        // neighbours hold different luma to begin with.
        auto delta = [&](uint32_t x, uint32_t y) { return int(f.luma(x, y)) - int(before.luma(x, y)); };
        // At width 41 the 20 chroma positions cover columns 0 to 39, and column 40 must take the
        // shift of column 39. The loop does not run for even widths.
        for (uint32_t y = 0; y < 2 * (h / 2) && (w & 1); ++y) EXPECT_EQ(delta(w - 1, y), delta(w - 2, y)) << w << "x" << h;
        for (uint32_t x = 0; x < 2 * (w / 2) && (h & 1); ++x) EXPECT_EQ(delta(x, h - 1), delta(x, h - 2)) << w << "x" << h;
        // True only when both sizes are odd. The corner then has neither a chroma column nor a
        // chroma row of its own and takes the shift of the pixel diagonally inside, at 41x31 that
        // of (39, 29).
        if (w & h & 1) {
            EXPECT_EQ(delta(w - 1, h - 1), delta(w - 2, h - 2));
        }
    }
}

// Each refused request: result 1, its reason logged, the frame as it was.
TEST(Residual, RefusedRequests) {
    Nv f = fringed(32, 16);
    const Nv before = f;
    // Each case spoils one field of an otherwise valid request, so the logged reason can only be
    // about that field. The lambdas must stay without captures to convert to a plain function
    // pointer.
    struct Bad {
        const char *what;
        void (*spoil)(cac_residual_request_t &);
        const char *log;
    };
    // The range messages name all the options checked together, so these texts also fix the
    // defaults: edgeStep 40, lineDepth 50, overshoot 3 and both medians 0. A changed default has
    // to be changed here too. Values such as 0x80000000 and 0xFFFFFFFF would be negative as signed
    // numbers; they must be refused and printed unsigned.
    const Bad bads[] = {
        {"size", [](cac_residual_request_t &r) { r.size = 12; }, "cac_residual_apply: request size 12 is not supported.\n"},
        {"luma plane", [](cac_residual_request_t &r) { r.frame.pY = nullptr; }, "cac_residual_apply: frame pointer error.\n"},
        {"chroma plane", [](cac_residual_request_t &r) { r.frame.pC = nullptr; }, "cac_residual_apply: frame pointer error.\n"},
        {"width", [](cac_residual_request_t &r) { r.frame.width = 0; }, "cac_residual_apply: frame size error.\n"},
        {"stride", [](cac_residual_request_t &r) { r.frame.C_stride = 30; }, "cac_residual_apply: frame size error.\n"},
        {"order", [](cac_residual_request_t &r) { r.frame.chromaOrder = 2; },
         "cac_residual_apply: chromaOrder is 2, but only 0 (cbcr) or 1 (crcb) is supported.\n"},
        {"no threads", [](cac_residual_request_t &r) { r.numThreads = 0; },
         "cac_residual_apply: numThreads is 0, but only 1 to 8 are supported.\n"},
        {"nine threads", [](cac_residual_request_t &r) { r.numThreads = 9; },
         "cac_residual_apply: numThreads is 9, but only 1 to 8 are supported.\n"},
        {"matrix", [](cac_residual_request_t &r) { r.colorMatrix = 6; },
         "cac_residual_apply: colorMatrix is 6, but only 0 to 5 are supported.\n"},
        {"options size", [](cac_residual_request_t &r) { r.options.size = 0; },
         "cac_residual_apply: options size 0 is not supported.\n"},
        {"edgeStep 0", [](cac_residual_request_t &r) { r.options.edgeStep = 0; },
         "cac_residual_apply: edgeStep 0, lineDepth 50 or overshoot 3 out of range.\n"},
        {"edgeStep 256", [](cac_residual_request_t &r) { r.options.edgeStep = 256; },
         "cac_residual_apply: edgeStep 256, lineDepth 50 or overshoot 3 out of range.\n"},
        {"lineDepth", [](cac_residual_request_t &r) { r.options.lineDepth = 256; },
         "cac_residual_apply: edgeStep 40, lineDepth 256 or overshoot 3 out of range.\n"},
        {"overshoot", [](cac_residual_request_t &r) { r.options.overshoot = 0x80000000u; },
         "cac_residual_apply: edgeStep 40, lineDepth 50 or overshoot 2147483648 out of range.\n"},
        {"medianBefore", [](cac_residual_request_t &r) { r.options.medianBefore = 256; },
         "cac_residual_apply: medianBefore 256 or medianAfter 0 out of range.\n"},
        {"medianAfter", [](cac_residual_request_t &r) { r.options.medianAfter = 0xFFFFFFFFu; },
         "cac_residual_apply: medianBefore 0 or medianAfter 4294967295 out of range.\n"},
    };
    for (const Bad &b : bads) {
        cac_residual_request_t r = request(f, 2);
        b.spoil(r);
        // A new capture for each case, so that entry 0 is this request's message and not one left
        // from the case before.
        cac_test::LogCapture log;
        EXPECT_EQ(cac_residual_apply(&r), 1) << b.what;
        const std::vector<cac_test::LogEntry> e = log.entries();
        // Stops the test here if nothing was logged, as the lines below read the first entry.
        ASSERT_GE(e.size(), 1u) << b.what;
        EXPECT_EQ(e[0].prio, 6) << b.what;
        EXPECT_EQ(e[0].tag, "cac_oem") << b.what;
        EXPECT_EQ(e[0].text, b.log) << b.what;
        // Besides showing that a refused request writes nothing, this keeps f fit for the next
        // case, which uses the same frame.
        EXPECT_TRUE(f.y == before.y && f.c == before.c) << b.what;
    }
    // The null pointers are tested apart from the table, since its cases need a request to spoil.
    // One capture takes both calls, so the order of the expected texts must follow the order of
    // the calls.
    cac_test::LogCapture log;
    EXPECT_EQ(cac_residual_apply(nullptr), 1);
    EXPECT_EQ(cac_residual_options_default(nullptr), 1);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"cac_residual_apply: request pointer error.\n",
                                                     "cac_residual_options_default: options pointer error.\n"}));
}

}  // namespace
}  // namespace residual_test
