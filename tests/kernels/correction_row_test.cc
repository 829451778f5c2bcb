// The edge correction's row kernel: every form against the portable one (the
// per-pixel correction position by position) on frames whose fringes reach
// every outcome, with the thresholds and gains of the tool's tunings, of the
// tests and of values only the per-pixel form can take, in both chroma orders
// and over whole frames and strips, edge rows and columns included.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cac.h"
#include "kernels/kernels.h"
#include "module/geometry.h"
#include "support/frames.h"

namespace {

using cac_test::Frame;

// Luma of steps, ramps and flat runs (profiles of every shape, equal ends
// included), chroma that moves with it by a random fringe, and noise.
void paint(Frame &f, uint32_t seed) {
    std::mt19937 rng(seed);
    const int32_t hw = int32_t(f.width / 2), hh = int32_t(f.height / 2);
    std::vector<int32_t> level(size_t(hw) * hh);
    int32_t v = 100;
    for (int32_t y = 0; y < hh; ++y) {
        const bool again = y > 0 && rng() % 2;  // the row above's levels, or a new walk
        for (int32_t x = 0; x < hw; ++x) {
            const uint32_t pick = rng() % 10;
            if (pick < 2) v = int32_t(rng() % 256);
            else if (pick < 4) v = std::min(255, std::max(0, v + int32_t(rng() % 21) - 10));  // else flat
            level[size_t(y) * hw + x] = again ? level[size_t(y - 1) * hw + x] : v;
        }
    }
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x) {
            const int32_t l = level[size_t(std::min<uint32_t>(y / 2, hh - 1)) * hw + std::min<uint32_t>(x / 2, hw - 1)];
            // Half the rows noisy, the others with a level more here and there (profiles whose
            // thirds round to the middle sample).
            const int32_t noise = y % 4 < 2 ? int32_t(rng() % 7) - 3 : int32_t(rng() % 8 == 0);
            f.luma(x, y) = uint8_t(std::min(255, std::max(0, l + noise)));
        }
    for (int32_t y = 0; y < hh; ++y)
        for (int32_t x = 0; x < hw; ++x) {
            const int32_t l = level[size_t(y) * hw + x];
            const int32_t fringe = int32_t(rng() % 61) - 30;
            f.chroma(uint32_t(x), uint32_t(y), 0) = uint8_t(std::min(255, std::max(0, 128 + fringe * l / 255)));
            f.chroma(uint32_t(x), uint32_t(y), 1) = uint8_t(std::min(255, std::max(0, 128 - fringe + int32_t(rng() % 9) - 4)));
        }
}

struct Tuning {
    const char *name;
    cac_threshold_t th;
    int32_t rGain, bGain;
};

std::vector<Tuning> tunings() {
    const cac_threshold_t base = cac_test::default_thresholds();
    std::vector<Tuning> t;
    t.push_back({"tests' defaults", base, 128, 128});
    cac_threshold_t clean = base;  // the tool's clean-up after a realignment
    clean.lumaTH = 190;
    clean.rgRatioMin = clean.bgRatioMin = 0;
    clean.rgRatioMax = clean.bgRatioMax = 1000;
    t.push_back({"clean-up", clean, 128, 128});
    cac_threshold_t open = clean;  // every profile bright enough, wide windows
    open.lumaTH = 0;
    open.rgRatioMax = open.bgRatioMax = 1 << 20;
    t.push_back({"open", open, 200, 90});
    cac_threshold_t noblend = open;  // differences never reach the blend
    noblend.rDiffLow = noblend.bDiffLow = 32768;
    noblend.rDiffHigh = noblend.bDiffHigh = 65536;
    t.push_back({"no blend", noblend, 128, 128});
    cac_threshold_t tight = open;  // a blend over one level, and none
    tight.rDiffLow = 5, tight.rDiffHigh = 6;
    tight.bDiffLow = 7, tight.bDiffHigh = 7;
    t.push_back({"narrow blends", tight, 1, 255});
    // Values the vectors leave to the per-pixel form: a wide span, thresholds
    // out of order or below 0, gains whose products need 64 bits.
    cac_threshold_t wide = open;
    wide.rDiffLow = 0, wide.rDiffHigh = 1 << 20;
    t.push_back({"wide span", wide, 128, 128});
    cac_threshold_t odd = open;
    odd.rDiffLow = 50, odd.rDiffHigh = 10;
    odd.bDiffLow = -40, odd.bDiffHigh = 30;
    t.push_back({"out of order", odd, 128, 128});
    t.push_back({"huge gains", open, 1 << 24, -(1 << 25)});
    return t;
}

// Every form's frame after one strip's rows, each row given the positions
// chosen for it (some with codes outside 0..3), against the portable form's.
void expect_forms_match(uint32_t w, uint32_t h, uint32_t threads, uint32_t block, uint32_t seed) {
    Frame f(w, h, w + 3, w + 5);
    paint(f, seed);
    f.tmp_y = f.y;
    f.tmp_c = f.c;
    const cac_test::GammaCurve curve = cac_test::identity_curve();
    const cac::StripGeometry g = cac::strip_geometry(w, h, threads, block);
    std::vector<uint8_t> avg(g.bufBytes);
    cac::kernels_for(0).average(f.y.data() + g.winX, int32_t(g.winW), int32_t(h), int32_t(f.y_stride), avg.data(),
                                int32_t(g.bufW));
    std::vector<int8_t> map(g.bufBytes);
    cac::kernels_for(0).edge_map(avg.data(), int32_t(g.bufW), int32_t(g.halfH), int32_t(g.bufW), 20, map.data());
    std::mt19937 rng(seed);
    int runs = 0, corrected = 0;  // the fixture's frames, and those the correction changed
    for (const Tuning &t : tunings()) {
        for (uint32_t order : {0u, 1u}) {
            ++runs;
            cac_args_t a = cac_test::make_request(f, curve, threads, order);
            cac_param_t p{};
            p.pInY = f.y.data(), p.pInC = f.c.data(), p.pTmpY = f.tmp_y.data(), p.pTmpC = f.tmp_c.data();
            p.imageWidth = w, p.imageHeight = h, p.Y_stride = f.y_stride, p.C_stride = f.c_stride;
            p.blockId = block, p.numThreads = threads, p.chromaOrder = order;
            p.rGain = t.rGain, p.bGain = t.bGain;
            ASSERT_EQ(CalculateGamma_8(a.RGammaTable_16, p.gammaR), 0);
            ASSERT_EQ(CalculateGamma_8(a.GGammaTable_16, p.gammaG), 0);
            ASSERT_EQ(CalculateGamma_8(a.BGammaTable_16, p.gammaB), 0);
            ASSERT_EQ(CalculateInverseGamma(a.RGammaTable_16, p.invGammaR), 0);
            ASSERT_EQ(CalculateInverseGamma(a.GGammaTable_16, p.invGammaG), 0);
            ASSERT_EQ(CalculateInverseGamma(a.BGammaTable_16, p.invGammaB), 0);
            // Every own column of each row is a position, its code the edge map's or a
            // random one (one in 64 outside 0..3); one row in four takes a random half.
            std::vector<std::vector<int32_t>> xs(g.halfH);
            std::vector<std::vector<int8_t>> codes(g.halfH);
            for (uint32_t y = 0; y < g.halfH; ++y) {
                const bool half = rng() % 4 == 0;
                for (uint32_t i = 0; i < g.ownW; ++i) {
                    if (half && rng() % 2) continue;
                    int8_t code = map[size_t(y) * g.bufW + g.avgOffset + i];
                    if (code < 0) code = int8_t(rng() % 4);
                    if (rng() % 64 == 0) code = int8_t(rng() % 2 ? -1 : 4);
                    xs[y].push_back(int32_t(g.x0 + i));
                    codes[y].push_back(code);
                }
            }
            auto run = [&](cac::CorrectionRowFn fn, std::vector<uint8_t> &y, std::vector<uint8_t> &c) {
                y = f.tmp_y;
                c = f.tmp_c;
                p.pInY = y.data(), p.pInC = c.data();
                for (uint32_t row = 0; row < g.halfH; ++row) {
                    cac::CorrectionRow r{};
                    r.p = &p;
                    r.th = &t.th;
                    r.avg = avg.data();
                    r.base = ptrdiff_t(g.avgOffset) - ptrdiff_t(g.x0);
                    r.avgStride = int32_t(g.bufW);
                    r.y = int32_t(row);
                    r.xs = xs[row].data();
                    r.codes = codes[row].data();
                    r.n = int32_t(xs[row].size());
                    fn(r);
                }
            };
            std::vector<uint8_t> refY, refC;
            run(cac::kernels_for(0).correction_row, refY, refC);
            corrected += refC != f.tmp_c;
            for (const cac::KernelForm &form : cac::kernel_forms()) {
                std::vector<uint8_t> gotY, gotC;
                run(cac::kernels_for(form.flags).correction_row, gotY, gotC);
                ASSERT_EQ(gotC, refC) << form.name << ", " << t.name << ", order " << order << ", " << w << "x" << h
                                      << " block " << block << "/" << threads;
                ASSERT_EQ(gotY, refY) << form.name << ", " << t.name << ", order " << order << ", " << w << "x" << h
                                      << " block " << block << "/" << threads;
            }
        }
    }
    EXPECT_GE(2 * corrected, runs) << "the fixture corrects too little to compare the forms";
}

TEST(CorrectionRow, FormsMatchThePerPixelCorrection) {
    struct Case {
        uint32_t w, h, threads, block;
    };
    for (const Case &c : {Case{96, 20, 1, 0}, Case{41, 9, 1, 0}, Case{130, 12, 3, 0}, Case{130, 12, 3, 1},
                          Case{130, 12, 3, 2}, Case{18, 6, 1, 0}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        expect_forms_match(c.w, c.h, c.threads, c.block, c.w * 31 + c.block);
    }
}

}  // namespace
