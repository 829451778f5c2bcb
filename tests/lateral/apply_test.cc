// Realignment of whole frames: what it undoes, what it leaves alone, and that
// every form, thread count, stride and size gives the bytes it should.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "aberrated.h"
#include "cac_lateral.h"
#include "kernels/warp.h"
#include "lateral/apply_plan.h"
#include "paged_frame.h"
#include "support/frames.h"
#include "support/log_capture.h"

namespace lateral_test {
namespace {

// The kernel table's forms, portable first.
std::vector<cac::KernelForm> all_forms() { return cac::kernel_forms(); }

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Smooth-ish content with every value of chroma: the chart plus noise.
Nv textured(uint32_t w, uint32_t h, uint32_t order, uint32_t seed, uint32_t ys = 0, uint32_t cs = 0) {
    Nv f(w, h, order, ys, cs);
    Nv chart = aberrated_chart(w, h, nullptr, order);
    std::vector<uint8_t> noise(f.y.size() + f.c.size());
    cac_test::fill_random(noise, seed);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            f.luma(x, y) = uint8_t((chart.luma(x, y) * 3 + noise[y * f.yStride + x]) / 4);
    for (uint32_t j = 0; j < h / 2; ++j)
        for (uint32_t i = 0; i < 2 * (w / 2); ++i)
            f.c[j * f.cStride + i] =
                uint8_t((chart.c[j * chart.cStride + i] + noise[f.y.size() + j * f.cStride + i]) / 2);
    return f;
}

int apply(Nv &f, const cac_lateral_model_t &m, uint32_t threads = 1,
          const cac::KernelForm *form = nullptr, uint32_t matrix = CAC_LATERAL_BT601_FULL, uint32_t detail = 0) {
    cac_lateral_request_t r = request(f, &m, threads);
    r.colorMatrix = matrix;
    r.lumaDetail = detail;
    return form ? cac::lateral::apply_with(&r, cac::kernels_for(form->flags)) : cac_lateral_apply(&r);
}

// Every colour matrix: its code, luma weights and range, and R, G and B in
// luma units from the 2x2 luma mean y and the chroma pair (up to an offset).
struct Matrix {
    uint32_t code;
    const char *name;
    double kr, kb;
    bool full;
    double rhoR() const { return 2 * (1 - kr) * (full ? 1.0 : 219.0 / 224.0); }
    double rhoB() const { return 2 * (1 - kb) * (full ? 1.0 : 219.0 / 224.0); }
    double r(double y, double cb, double cr) const { return y + rhoR() * cr; }
    double b(double y, double cb, double cr) const { return y + rhoB() * cb; }
    double g(double y, double cb, double cr) const {
        return y - (kr * rhoR() * cr + kb * rhoB() * cb) / (1 - kr - kb);
    }
};
const Matrix kMatrices[] = {
    {CAC_LATERAL_BT601_FULL, "601 full", 0.299, 0.114, true},
    {CAC_LATERAL_BT601_LIMITED, "601 limited", 0.299, 0.114, false},
    {CAC_LATERAL_BT709_FULL, "709 full", 0.2126, 0.0722, true},
    {CAC_LATERAL_BT709_LIMITED, "709 limited", 0.2126, 0.0722, false},
    {CAC_LATERAL_BT2020_FULL, "2020 full", 0.2627, 0.0593, true},
    {CAC_LATERAL_BT2020_LIMITED, "2020 limited", 0.2627, 0.0593, false},
};

// The 2x2 luma mean and centred chroma of pair (i, j).
struct Block {
    double y, cb, cr;
};
Block block(const Nv &f, uint32_t i, uint32_t j) {
    const double y = (f.luma(2 * i, 2 * j) + f.luma(2 * i + 1, 2 * j) + f.luma(2 * i, 2 * j + 1) +
                      f.luma(2 * i + 1, 2 * j + 1)) / 4.0;
    return {y, f.cb_cr(i, j, 0) - 128.0, f.cb_cr(i, j, 1) - 128.0};
}

const cac_lateral_model_t kLinear = model(0.006, -0.005);
const cac_lateral_model_t kOffset = model(0.004, -0.006, 0, 0, 0.12, -0.08);
const cac_lateral_model_t kFull = model(0.003, -0.002, 0.004, -0.005, -0.05, 0.1);

TEST(LateralApply, IdentityLeavesEveryByte) {
    cac_lateral_model_t id;
    ASSERT_EQ(cac_lateral_model_identity(&id), 0);
    EXPECT_EQ(cac_lateral_model_is_identity(&id, 640, 480), 1);
    // Moves of less than 1/64 chroma pixel count as none.
    const cac_lateral_model_t tiny = model(2e-5, -2e-5);
    EXPECT_EQ(cac_lateral_model_is_identity(&tiny, 640, 480), 1);
    EXPECT_EQ(cac_lateral_model_is_identity(&tiny, 4000, 3000), 0);
    EXPECT_EQ(cac_lateral_model_is_identity(&kLinear, 64, 48), 0);
    for (const cac_lateral_model_t *m : {static_cast<const cac_lateral_model_t *>(&id), &tiny}) {
        Nv f = textured(97, 61, 0, 5, 104, 100);
        for (size_t i = 0; i < f.y.size(); ++i) f.y[i] = uint8_t(i * 7);  // strides' padding too
        const Nv before = f;
        ASSERT_EQ(apply(f, *m, 3), 0);
        EXPECT_EQ(f.y, before.y);
        EXPECT_EQ(f.c, before.c);
    }
}

// The chart aberrated by a known lens, realigned by that lens: most of the
// colour error against the unaberrated chart goes, and luma gets no worse.
TEST(LateralApply, UndoesKnownAberration) {
    struct Case {
        const char *name;
        cac_lateral_model_t lens;
        double most;  // largest fraction of the chroma error that may remain
        uint32_t detail;
    };
    const Case cases[] = {{"linear", kLinear, 0.5, 0},        {"offset centre", kOffset, 0.5, 0},
                          {"cubic", kFull, 0.5, 0},           {"linear, detail", kLinear, 0.5, 1},
                          {"offset, detail", kOffset, 0.5, 1}, {"cubic, detail", kFull, 0.5, 1}};
    const Nv truths[2] = {aberrated_chart(320, 240, nullptr, 0), aberrated_chart(320, 240, nullptr, 1)};
    // Chroma error after each case without detail, by model and order: detail
    // must do better than that.
    std::vector<double> plain;
    for (const Case &c : cases) {
        for (uint32_t order : {0u, 1u}) {
            const Nv &truth = truths[order];
            Nv f = aberrated_chart(320, 240, &c.lens, order);
            const double before = chroma_error(f, truth), lumaBefore = luma_error(f, truth);
            ASSERT_EQ(apply(f, c.lens, 2, nullptr, CAC_LATERAL_BT601_FULL, c.detail), 0);
            const double after = chroma_error(f, truth), lumaAfter = luma_error(f, truth);
            EXPECT_GT(before, 0.5) << c.name;
            EXPECT_LT(after, c.most * before) << c.name << " order " << order << ": " << before
                                              << " -> " << after;
            EXPECT_LE(lumaAfter, lumaBefore + 0.05) << c.name;
            std::printf("%-14s order %u: chroma error %.3f -> %.3f, luma %.3f -> %.3f\n", c.name,
                        order, before, after, lumaBefore, lumaAfter);
            if (c.detail == 0) {
                plain.push_back(after);
                continue;
            }
            // The case without detail of the same model came three cases earlier.
            const double without = plain[size_t(&c - cases - 3) * 2 + order];
            EXPECT_LT(after, 0.9 * without) << c.name << " order " << order << ": " << without << " without detail";
        }
    }
}

// The same realignment in double precision, straight from the geometry of
// cac_lateral.h: R and B of the matrix from the 2x2 luma mean and the chroma
// pair, Catmull-Rom at the exact source position with clamped borders, and
// luma and chroma rebuilt with green kept. With detail, the luma part is the mean of the four luma pixels' bicubic values at their own
// source positions and only the colour difference is resampled by blocks.
Nv reference(const Nv &f, const cac_lateral_model_t &m, const Matrix &mx, bool detail = false) {
    const int w2 = int(f.width / 2), h2 = int(f.height / 2);
    std::vector<double> R(size_t(w2) * h2), B(R.size()), DR(R.size()), DB(R.size());
    for (int j = 0; j < h2; ++j)
        for (int i = 0; i < w2; ++i) {
            const Block k = block(f, uint32_t(i), uint32_t(j));
            R[size_t(j) * w2 + i] = mx.r(k.y, k.cb, k.cr);
            B[size_t(j) * w2 + i] = mx.b(k.y, k.cb, k.cr);
            DR[size_t(j) * w2 + i] = mx.r(0, k.cb, k.cr);
            DB[size_t(j) * w2 + i] = mx.b(0, k.cb, k.cr);
        }
    auto weight = [](double t, int k) {
        const double t2 = t * t, t3 = t2 * t;
        const double w[4] = {(-t3 + 2 * t2 - t) / 2, (3 * t3 - 5 * t2 + 2) / 2,
                             (-3 * t3 + 4 * t2 + t) / 2, (t3 - t2) / 2};
        return w[k];
    };
    // Luma at a luma position, bicubic over the rows and columns that have chroma.
    auto luma_at = [&](double x, double y) {
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        double v = 0;
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
                const int yy = std::min(std::max(y0 - 1 + a, 0), 2 * h2 - 1);
                const int xx = std::min(std::max(x0 - 1 + b, 0), 2 * w2 - 1);
                v += weight(y - y0, a) * weight(x - x0, b) * f.luma(uint32_t(xx), uint32_t(yy));
            }
        return v;
    };
    const double unit = 0.5 * std::sqrt(double(f.width) * f.width + double(f.height) * f.height);
    const double cx = (f.width - 1) / 2.0 + m.centerX * unit, cy = (f.height - 1) / 2.0 + m.centerY * unit;
    Nv out = f;
    auto put = [](uint8_t &b, double v) { b = uint8_t(std::lround(v < 0 ? 0 : (v > 255 ? 255 : v))); };
    for (int j = 0; j < h2; ++j)
        for (int i = 0; i < w2; ++i) {
            double d[2];
            for (int c = 0; c < 2; ++c) {
                const cac_lateral_channel_t &ch = c == 0 ? m.red : m.blue;
                const std::vector<double> &P = detail ? (c == 0 ? DR : DB) : (c == 0 ? R : B);
                const double px = 2 * i + 0.5, py = 2 * j + 0.5;
                const double ux = (px - cx) / unit, uy = (py - cy) / unit;
                const double s = 1 + ch.k1 + ch.k3 * (ux * ux + uy * uy);
                const double sx = (cx + (px - cx) * s - 0.5) / 2, sy = (cy + (py - cy) * s - 0.5) / 2;
                const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
                double v = 0;
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b) {
                        const int yy = std::min(std::max(y0 - 1 + a, 0), h2 - 1);
                        const int xx = std::min(std::max(x0 - 1 + b, 0), w2 - 1);
                        v += weight(sy - y0, a) * weight(sx - x0, b) * P[size_t(yy) * w2 + xx];
                    }
                if (detail)
                    for (int q = 0; q < 4; ++q) {
                        const double lx = 2 * i + q % 2, ly = 2 * j + q / 2;
                        v += luma_at(cx + (lx - cx) * s, cy + (ly - cy) * s) / 4;
                    }
                d[c] = v - (c == 0 ? R : B)[size_t(j) * w2 + i];
            }
            const double dy = mx.kr * d[0] + mx.kb * d[1];
            uint8_t *pair = &out.c[size_t(j) * out.cStride + 2 * i];
            put(pair[f.order ? 1 : 0], f.cb_cr(i, j, 0) + (d[1] - dy) / mx.rhoB());
            put(pair[f.order ? 0 : 1], f.cb_cr(i, j, 1) + (d[0] - dy) / mx.rhoR());
            for (int q = 0; q < 4; ++q)
                put(out.luma(2 * i + q % 2, 2 * j + q / 2), f.luma(2 * i + q % 2, 2 * j + q / 2) + dy);
        }
    return out;
}

// Fixed point against double precision for every colour matrix, with centres
// far off the frame's: every byte within one level, so the geometry (centre,
// unit, sample positions, borders) is the one the header states and each
// code selects its own matrix.
TEST(LateralApply, MatchesDoublePrecisionGeometry) {
    const cac_lateral_model_t linear = model(0.008, -0.007, 0, 0, 0.2, -0.15);
    const cac_lateral_model_t full = model(-0.004, 0.006, 0.008, -0.006, -0.18, 0.2);
    struct Run {
        const cac_lateral_model_t *m;
        uint32_t detail;
    };
    for (const Matrix &mx : kMatrices)
        for (const Run &run : {Run{&linear, 0}, Run{&linear, 1}, Run{&full, 0}, Run{&full, 1}})
            for (uint32_t order : {0u, 1u}) {
                Nv f = aberrated_chart(120, 90, &kLinear, order);
                const Nv want = reference(f, *run.m, mx, run.detail != 0);
                ASSERT_EQ(apply(f, *run.m, 3, nullptr, mx.code, run.detail), 0);
                int worst = 0;
                for (size_t i = 0; i < f.y.size(); ++i) worst = std::max(worst, std::abs(f.y[i] - want.y[i]));
                for (size_t i = 0; i < f.c.size(); ++i) worst = std::max(worst, std::abs(f.c[i] - want.c[i]));
                EXPECT_LE(worst, 1) << mx.name << " k3 " << run.m->red.k3 << " detail " << run.detail
                                    << " order " << order;
            }
}

// Green stays where it is, and so does a channel whose terms are zero: each
// within the rounding of luma and chroma to levels, for every matrix. Values
// are mid-range so that nothing saturates.
TEST(LateralApply, KeepsGreenAndAStillChannel) {
    for (const Matrix &mx : kMatrices)
        for (const cac_lateral_model_t &m : {model(0, -0.006), model(0.006, 0), model(0.006, -0.004, 0, 0.006)}) {
            const bool redStill = m.red.k1 == 0 && m.red.k3 == 0, blueStill = m.blue.k1 == 0 && m.blue.k3 == 0;
            Nv f = textured(130, 90, 1, 9);
            for (uint8_t &b : f.y) b = uint8_t(64 + b / 2);
            for (uint8_t &b : f.c) b = uint8_t(96 + b / 4);
            const Nv before = f;
            ASSERT_EQ(apply(f, m, 4, nullptr, mx.code), 0);
            double worstG = 0, worstStill = 0, moved = 0;
            for (uint32_t j = 0; j < 45; ++j)
                for (uint32_t i = 0; i < 65; ++i) {
                    const Block a = block(before, i, j), b = block(f, i, j);
                    worstG = std::max(worstG, std::fabs(mx.g(b.y, b.cb, b.cr) - mx.g(a.y, a.cb, a.cr)));
                    const double dR = std::fabs(mx.r(b.y, b.cb, b.cr) - mx.r(a.y, a.cb, a.cr));
                    const double dB = std::fabs(mx.b(b.y, b.cb, b.cr) - mx.b(a.y, a.cb, a.cr));
                    if (redStill) worstStill = std::max(worstStill, dR);
                    if (blueStill) worstStill = std::max(worstStill, dB);
                    moved += dR + dB;
                }
            // Half a level of luma and of each chroma byte, through the matrix.
            const double gBound = 0.5 + 0.5 * (mx.kr * mx.rhoR() + mx.kb * mx.rhoB()) / (1 - mx.kr - mx.kb);
            EXPECT_LE(worstG, gBound + 0.05) << mx.name << " red k1 " << m.red.k1;
            EXPECT_LE(worstStill, 0.5 + 0.5 * std::max(mx.rhoR(), mx.rhoB()) + 0.05) << mx.name;
            EXPECT_GT(moved / (45 * 65), 1.0) << mx.name;
        }
}

// Every form and every thread count gives the bytes of the portable form on
// one thread; sizes cover the vector steps' remainders, odd sizes, frames too
// short for more than one run of rows, many runs per thread (40x420), and
// padded strides.
TEST(LateralApply, FormsAndThreadsGiveTheSameBytes) {
    struct Size {
        uint32_t w, h, ys, cs;
    };
    const Size sizes[] = {{2, 2, 0, 0},   {3, 3, 0, 0},    {5, 7, 9, 8},      {16, 4, 0, 0},
                          {34, 18, 0, 0}, {47, 33, 64, 50}, {130, 17, 0, 0}, {201, 151, 208, 204}, {40, 420, 0, 0},
                          {1102, 20, 0, 0}};  // rows of more than 512 chroma pairs, which vector forms take in pieces
    const std::vector<cac::KernelForm> forms = all_forms();
    for (const Size &s : sizes)
        for (uint32_t order : {0u, 1u}) {
            const Nv input = textured(s.w, s.h, order, s.w * 31 + s.h, s.ys, s.cs);
            // Each model with another matrix: the default and the largest and smallest scales,
            // and each with the luma's detail too.
            struct Run {
                const cac_lateral_model_t *m;
                uint32_t matrix, detail;
            };
            const Run runs[] = {{&kLinear, CAC_LATERAL_BT601_FULL, 0}, {&kOffset, CAC_LATERAL_BT2020_FULL, 0},
                                {&kFull, CAC_LATERAL_BT709_LIMITED, 0}, {&kLinear, CAC_LATERAL_BT601_FULL, 1},
                                {&kOffset, CAC_LATERAL_BT709_LIMITED, 1}, {&kFull, CAC_LATERAL_BT2020_FULL, 1}};
            for (const Run &run : runs) {
                Nv ref = input;
                ASSERT_EQ(apply(ref, *run.m, 1, &forms[0], run.matrix, run.detail), 0);
                for (const cac::KernelForm &form : forms)
                    for (uint32_t t = 1; t <= 8; ++t) {
                        Nv f = input;
                        ASSERT_EQ(apply(f, *run.m, t, &form, run.matrix, run.detail), 0);
                        ASSERT_TRUE(f.y == ref.y && f.c == ref.c)
                            << form.name << " threads " << t << " size " << s.w << "x" << s.h << " order " << order
                            << " model k3 " << run.m->red.k3 << " matrix " << run.matrix << " detail " << run.detail;
                    }
            }
        }
}

TEST(LateralApply, StaysInsideThePlanes) {
    struct Size {
        uint32_t w, h, ys, cs;
    };
    const Size sizes[] = {{2, 2, 2, 2}, {3, 5, 7, 4}, {33, 9, 40, 34}, {64, 32, 64, 64}, {77, 41, 96, 80}};
    for (const Size &s : sizes)
        for (const cac::KernelForm &form : all_forms())
            for (const auto &[m, detail] : {std::pair{&kLinear, 0u}, {&kLinear, 1u}, {&kFull, 0u}, {&kFull, 1u}}) {
                Nv ref = textured(s.w, s.h, 0, 3, s.ys, s.cs);
                PagedFrame paged(s.w, s.h, s.ys, s.cs);
                paged.load(ref);
                ASSERT_EQ(apply(ref, *m, 3, &form, CAC_LATERAL_BT601_FULL, detail), 0);
                cac_lateral_request_t r{};
                r.size = sizeof r;
                r.frame = paged.frame(0);
                r.model = m;
                r.numThreads = 3;
                r.lumaDetail = detail;
                ASSERT_EQ(cac::lateral::apply_with(&r, cac::kernels_for(form.flags)), 0);
                EXPECT_TRUE(paged.same_as(ref)) << form.name << " " << s.w << "x" << s.h;
                EXPECT_TRUE(paged.gaps_intact()) << form.name << " " << s.w << "x" << s.h;
            }
}

// Frames without chroma (a side of 1) are left as they are; the luma column
// and row that an odd size leaves without chroma move with their neighbours.
TEST(LateralApply, TinyAndOddSizes) {
    for (auto [w, h] : {std::pair{1u, 1u}, {1u, 6u}, {6u, 1u}}) {
        Nv f = textured(w, h, 0, 1);
        const Nv before = f;
        ASSERT_EQ(apply(f, kLinear, 2), 0);
        EXPECT_EQ(f.y, before.y);
    }
    for (auto [w, h] : {std::pair{41u, 31u}, {40u, 31u}, {41u, 30u}, {3u, 3u}}) {
        // Mid-range values so that nothing saturates.
        Nv f = textured(w, h, 0, 7);
        for (uint8_t &b : f.y) b = uint8_t(64 + b / 2);
        for (uint8_t &b : f.c) b = uint8_t(96 + b / 4);
        const Nv before = f;
        for (uint32_t detail : {0u, 1u}) {
            Nv g = before;
            ASSERT_EQ(apply(g, kFull, 1, nullptr, CAC_LATERAL_BT601_FULL, detail), 0);
            auto delta = [&](uint32_t x, uint32_t y) { return int(g.luma(x, y)) - int(before.luma(x, y)); };
            for (uint32_t y = 0; y < h && (w & 1); ++y)
                EXPECT_EQ(delta(w - 1, y), delta(w - 2, y)) << w << "x" << h << " detail " << detail;
            for (uint32_t x = 0; x < w && (h & 1); ++x)
                EXPECT_EQ(delta(x, h - 1), delta(x, h - 2)) << w << "x" << h << " detail " << detail;
        }
    }
}

// Any in-bounds model on the smallest frames, where the grid's nodes past the
// frame lie far out in units of N: the extreme terms of either sign, linear
// and cubic, with centres at their limits. Each is accepted, gives the same
// bytes on every form and thread count, stays inside the planes, and comes
// out near the double-precision realignment with clamped borders.
TEST(LateralApply, InBoundsModelsOnTinyFrames) {
    const double k = CAC_LATERAL_MAX_K, c = CAC_LATERAL_MAX_CENTER;
    const cac_lateral_model_t models[] = {
        model(-k, -k, -k, -k),          model(k, k, k, k, c, c),        model(-k, k, k, -k, -c, c),
        model(k, -k, -k, k, c, -c),     model(-k, -k, k, k, -c, -c),    model(k, -k, 0, 0, -c, c),
        model(-k, k, 0, 0, c, -c),      model(k, k, 0, 0, -c, -c),      model(-k, -k, 0, 0)};
    struct Size {
        uint32_t w, h, ys, cs;
    };
    const Size sizes[] = {{2, 2, 2, 2},  {3, 3, 5, 4},  {4, 4, 4, 4},    {6, 4, 8, 6},   {8, 2, 8, 8},
                          {2, 8, 3, 2},  {5, 9, 5, 4},  {12, 10, 12, 12}, {16, 16, 16, 16}, {34, 6, 40, 34}};
    const std::vector<cac::KernelForm> forms = all_forms();
    for (const Size &s : sizes)
        for (const cac_lateral_model_t &m : models)
            for (uint32_t detail : {0u, 1u}) {
                const std::string what = fmt("%ux%u red %g %g blue %g %g centre %g %g detail %u", s.w, s.h,
                                             m.red.k1, m.red.k3, m.blue.k1, m.blue.k3, m.centerX, m.centerY,
                                             detail);
                // Mid-range values so that nothing saturates.
                Nv input = textured(s.w, s.h, 0, s.w * 7 + s.h, s.ys, s.cs);
                for (uint8_t &b : input.y) b = uint8_t(64 + b / 2);
                for (uint8_t &b : input.c) b = uint8_t(96 + b / 4);
                Nv ref = input;
                ASSERT_EQ(apply(ref, m, 1, &forms[0], CAC_LATERAL_BT601_FULL, detail), 0) << what;
                const Nv want = reference(input, m, kMatrices[0], detail != 0);
                int worst = 0;
                for (size_t i = 0; i < ref.y.size(); ++i) worst = std::max(worst, std::abs(ref.y[i] - want.y[i]));
                for (size_t i = 0; i < ref.c.size(); ++i) worst = std::max(worst, std::abs(ref.c[i] - want.c[i]));
                EXPECT_LE(worst, 2) << what;
                for (const cac::KernelForm &form : forms) {
                    for (uint32_t t = 1; t <= 8; ++t) {
                        Nv f = input;
                        ASSERT_EQ(apply(f, m, t, &form, CAC_LATERAL_BT601_FULL, detail), 0) << what;
                        ASSERT_TRUE(f.y == ref.y && f.c == ref.c) << form.name << " threads " << t << " " << what;
                    }
                    PagedFrame paged(s.w, s.h, s.ys, s.cs);
                    paged.load(input);
                    cac_lateral_request_t r{};
                    r.size = sizeof r;
                    r.frame = paged.frame(0);
                    r.model = &m;
                    r.numThreads = 4;
                    r.lumaDetail = detail;
                    ASSERT_EQ(cac::lateral::apply_with(&r, cac::kernels_for(form.flags)), 0) << what;
                    EXPECT_TRUE(paged.same_as(ref)) << form.name << " " << what;
                    EXPECT_TRUE(paged.gaps_intact()) << form.name << " " << what;
                }
                // The scratch that the size promises is enough for the model.
                std::vector<uint8_t> scratch(cac_lateral_scratch_bytes(s.w, s.h));
                Nv f = input;
                cac_lateral_request_t r = request(f, &m, 8);
                r.lumaDetail = detail;
                r.pScratch = scratch.data();
                r.scratchBytes = scratch.size();
                ASSERT_EQ(cac_lateral_apply(&r), 0) << what;
                EXPECT_TRUE(f.y == ref.y && f.c == ref.c) << what;
            }
}

// Tall, narrow frames with far-reaching full models, where a row's window of
// source rows spans most of the frame and runs are few: every form and thread
// count gives the bytes of the portable form on one thread, within the planes,
// with scratch of the size that cac_lateral_scratch_bytes promises.
TEST(LateralApply, TallNarrowFramesWithFarReach) {
    const double k = CAC_LATERAL_MAX_K, c = CAC_LATERAL_MAX_CENTER;
    const cac_lateral_model_t models[] = {model(k, k, -k, -k, c, c), model(-k, k, k, -k, -c, c)};
    struct Size {
        uint32_t w, h, ys, cs;
    };
    const Size sizes[] = {{2, 401, 3, 2}, {6, 1201, 6, 8}, {17, 3000, 17, 18}};
    const std::vector<cac::KernelForm> forms = all_forms();
    for (const Size &s : sizes)
        for (const cac_lateral_model_t &m : models)
            for (uint32_t detail : {0u, 1u}) {
                const std::string what = fmt("%ux%u red %g blue %g detail %u", s.w, s.h, m.red.k1, m.blue.k1, detail);
                const Nv input = textured(s.w, s.h, 1, s.h, s.ys, s.cs);
                Nv ref = input;
                ASSERT_EQ(apply(ref, m, 1, &forms[0], CAC_LATERAL_BT709_FULL, detail), 0) << what;
                ASSERT_FALSE(ref.y == input.y && ref.c == input.c) << what;
                for (const cac::KernelForm &form : forms)
                    for (uint32_t t : {2u, 3u, 8u}) {
                        Nv f = input;
                        ASSERT_EQ(apply(f, m, t, &form, CAC_LATERAL_BT709_FULL, detail), 0) << what;
                        ASSERT_TRUE(f.y == ref.y && f.c == ref.c) << form.name << " threads " << t << " " << what;
                    }
                PagedFrame paged(s.w, s.h, s.ys, s.cs);
                paged.load(input);
                std::vector<uint8_t> scratch(cac_lateral_scratch_bytes(s.w, s.h));
                cac_lateral_request_t r{};
                r.size = sizeof r;
                r.frame = paged.frame(1);
                r.model = &m;
                r.numThreads = 8;
                r.colorMatrix = CAC_LATERAL_BT709_FULL;
                r.lumaDetail = detail;
                r.pScratch = scratch.data();
                r.scratchBytes = scratch.size();
                ASSERT_EQ(cac_lateral_apply(&r), 0) << what;
                EXPECT_TRUE(paged.same_as(ref)) << what;
                EXPECT_TRUE(paged.gaps_intact()) << what;
            }
}

// A full model that is in fact linear (a vanishing cubic term) comes out as
// the linear model does, with the luma's detail too: the grid, and with
// detail the luma position at 1/32 pixel and the taps made from the cubic's
// integer weights, move a byte by a level here and there, and no further.
TEST(LateralApply, NearlyLinearFullModelMatchesTheLinear) {
    for (const cac_lateral_model_t &lin : {kLinear, model(0.005, -0.004, 0, 0, 0.01, -0.02)}) {
        cac_lateral_model_t full = lin;
        full.red.k3 = 1e-9;
        const Nv input = aberrated_chart(320, 240, &lin, 0);
        for (uint32_t detail : {0u, 1u}) {
            Nv a = input, b = input;
            ASSERT_EQ(apply(a, lin, 2, nullptr, CAC_LATERAL_BT601_FULL, detail), 0);
            ASSERT_EQ(apply(b, full, 2, nullptr, CAC_LATERAL_BT601_FULL, detail), 0);
            int worst = 0;
            size_t differ = 0;
            for (size_t i = 0; i < a.y.size(); ++i) {
                worst = std::max(worst, std::abs(a.y[i] - b.y[i]));
                differ += a.y[i] != b.y[i];
            }
            for (size_t i = 0; i < a.c.size(); ++i) {
                worst = std::max(worst, std::abs(a.c[i] - b.c[i]));
                differ += a.c[i] != b.c[i];
            }
            EXPECT_LE(worst, 1) << "detail " << detail << " centre " << lin.centerX;
            EXPECT_LT(double(differ) / double(a.y.size() + a.c.size()), detail ? 0.1 : 0.03)
                << "detail " << detail << " centre " << lin.centerX;
            std::printf("detail %u centre %g: %zu of %zu bytes differ, by at most %d\n", detail, lin.centerX,
                        differ, a.y.size() + a.c.size(), worst);
        }
    }
}

TEST(LateralApply, ScratchGivenOrAllocated) {
    Nv ref = textured(120, 80, 0, 2);
    ASSERT_EQ(apply(ref, kOffset, 4), 0);
    const size_t need = cac_lateral_scratch_bytes(120, 80);
    ASSERT_GT(need, 0u);
    std::vector<uint8_t> scratch(need + 1);
    Nv f = textured(120, 80, 0, 2);
    cac_lateral_request_t r = request(f, &kOffset, 4);
    r.pScratch = scratch.data() + 1;  // any alignment
    r.scratchBytes = need;
    ASSERT_EQ(cac_lateral_apply(&r), 0);
    EXPECT_TRUE(f.y == ref.y && f.c == ref.c);
    EXPECT_EQ(cac_lateral_scratch_bytes(1, 80), 0u);
    EXPECT_EQ(cac_lateral_scratch_bytes(0, 80), SIZE_MAX);
    EXPECT_EQ(cac_lateral_scratch_bytes(32769, 80), SIZE_MAX);
}

// cac_lateral_scratch_bytes covers what any accepted model needs, on any
// thread count, with and without the luma's detail: the extreme terms and
// centres of either sign, and a frame that takes them at their word.
TEST(LateralApply, ScratchBytesCoverEveryAcceptedModel) {
    const double k = CAC_LATERAL_MAX_K, c = CAC_LATERAL_MAX_CENTER;
    const cac_lateral_model_t models[] = {model(k, -k), model(-k, k, 0, 0, c, -c), model(k, k, k, k, c, c),
                                          model(-k, -k, -k, -k, -c, c), model(k, -k, -k, k, -c, -c),
                                          model(0.001, -0.001, 1e-9, 0, 0.01, 0)};
    for (auto [w, h] : {std::pair{64u, 48u}, {33u, 401u}, {640u, 6u}, {4000u, 3000u}, {2u, 23810u}}) {
        const size_t worst = cac_lateral_scratch_bytes(w, h);
        for (const cac_lateral_model_t &m : models)
            for (uint32_t t = 1; t <= 8; ++t)
                for (bool detail : {false, true}) {
                    const cac::lateral::Dims d = cac::lateral::dims_for(m, w, h, t, detail);
                    EXPECT_LE(cac::lateral::carve(d, nullptr, nullptr), worst)
                        << w << "x" << h << " threads " << t << " detail " << detail << " k3 " << m.red.k3;
                }
    }
    // And a call given exactly that much realigns as one that allocates.
    for (const cac_lateral_model_t &m : {models[2], models[4]}) {
        Nv want = textured(64, 48, 0, 8);
        ASSERT_EQ(apply(want, m, 8, nullptr, CAC_LATERAL_BT601_FULL, 1), 0);
        Nv f = textured(64, 48, 0, 8);
        std::vector<uint8_t> scratch(cac_lateral_scratch_bytes(64, 48));
        cac_lateral_request_t r = request(f, &m, 8);
        r.lumaDetail = 1;
        r.pScratch = scratch.data();
        r.scratchBytes = scratch.size();
        ASSERT_EQ(cac_lateral_apply(&r), 0);
        EXPECT_TRUE(f.y == want.y && f.c == want.c);
    }
}

// Each refusal: result 1, its error lines under the module's tag at error
// priority, and the frame as it was.
TEST(LateralApply, RefusesBadRequests) {
    Nv f = textured(64, 48, 0, 4);
    const Nv before = f;
    std::vector<uint8_t> scratch(cac_lateral_scratch_bytes(64, 48));
    const cac_lateral_model_t good = kLinear;
    cac_lateral_model_t badSize = good, badVersion = good, nanK = good, bigK = good, farCentre = good;
    badSize.size = 8;
    badVersion.version = 2;
    nanK.blue.k3 = std::nan("");
    bigK.red.k1 = 0.0201;
    farCentre.centerY = -0.26;
    using Lines = std::vector<std::string>;
    auto size_lines = [](uint32_t w, uint32_t h, uint32_t ys, uint32_t cs) {
        return Lines{"cac_lateral_apply: frame size error.\n",
                     fmt("width %u, height %u, Y_stride %u, C_stride %u\n", w, h, ys, cs)};
    };
    struct Case {
        const char *name;
        std::function<void(cac_lateral_request_t &)> edit;
        Lines lines;
    };
    const Case cases[] = {
        {"request size", [](cac_lateral_request_t &r) { r.size += 4; },
         {fmt("cac_lateral_apply: request size %u is not supported.\n",
              unsigned(sizeof(cac_lateral_request_t) + 4))}},
        // Sizes of the record before colorMatrix and before lumaDetail.
        {"request size before colorMatrix",
         [](cac_lateral_request_t &r) { r.size = offsetof(cac_lateral_request_t, colorMatrix); },
         {fmt("cac_lateral_apply: request size %u is not supported.\n",
              unsigned(offsetof(cac_lateral_request_t, colorMatrix)))}},
        {"request size before lumaDetail",
         [](cac_lateral_request_t &r) { r.size = offsetof(cac_lateral_request_t, lumaDetail); },
         {fmt("cac_lateral_apply: request size %u is not supported.\n",
              unsigned(offsetof(cac_lateral_request_t, lumaDetail)))}},
        {"colour matrix", [](cac_lateral_request_t &r) { r.colorMatrix = 6; },
         {"cac_lateral_apply: colorMatrix is 6, but only 0 to 5 are supported.\n"}},
        {"luma detail", [](cac_lateral_request_t &r) { r.lumaDetail = 2; },
         {"cac_lateral_apply: lumaDetail is 2, but only 0 or 1 is supported.\n"}},
        {"null Y", [](cac_lateral_request_t &r) { r.frame.pY = nullptr; },
         {"cac_lateral_apply: frame pointer error.\n"}},
        {"null C", [](cac_lateral_request_t &r) { r.frame.pC = nullptr; },
         {"cac_lateral_apply: frame pointer error.\n"}},
        {"zero width", [](cac_lateral_request_t &r) { r.frame.width = 0; }, size_lines(0, 48, 64, 64)},
        {"huge height", [](cac_lateral_request_t &r) { r.frame.height = 40000; },
         size_lines(64, 40000, 64, 64)},
        {"short Y stride", [](cac_lateral_request_t &r) { r.frame.Y_stride = 63; },
         size_lines(64, 48, 63, 64)},
        {"short C stride", [](cac_lateral_request_t &r) { r.frame.C_stride = 62; },
         size_lines(64, 48, 64, 62)},
        {"chroma order", [](cac_lateral_request_t &r) { r.frame.chromaOrder = 2; },
         {"cac_lateral_apply: chromaOrder is 2, but only 0 (cbcr) or 1 (crcb) is supported.\n"}},
        {"no threads", [](cac_lateral_request_t &r) { r.numThreads = 0; },
         {"cac_lateral_apply: numThreads is 0, but only 1 to 8 are supported.\n"}},
        {"nine threads", [](cac_lateral_request_t &r) { r.numThreads = 9; },
         {"cac_lateral_apply: numThreads is 9, but only 1 to 8 are supported.\n"}},
        {"null model", [](cac_lateral_request_t &r) { r.model = nullptr; },
         {"cac_lateral_apply: model pointer error.\n"}},
        {"model size", [&](cac_lateral_request_t &r) { r.model = &badSize; },
         {"cac_lateral_apply: model size 8 or version 1 is not supported.\n"}},
        {"model version", [&](cac_lateral_request_t &r) { r.model = &badVersion; },
         {fmt("cac_lateral_apply: model size %u or version 2 is not supported.\n",
              unsigned(sizeof(cac_lateral_model_t)))}},
        {"nan term", [&](cac_lateral_request_t &r) { r.model = &nanK; },
         {"cac_lateral_apply: model out of range: centre 0 0, red 0.006 0, blue -0.005 nan.\n"}},
        {"large term", [&](cac_lateral_request_t &r) { r.model = &bigK; },
         {"cac_lateral_apply: model out of range: centre 0 0, red 0.0201 0, blue -0.005 0.\n"}},
        {"far centre", [&](cac_lateral_request_t &r) { r.model = &farCentre; },
         {"cac_lateral_apply: model out of range: centre 0 -0.26, red 0.006 0, blue -0.005 0.\n"}},
        {"small scratch",
         [&](cac_lateral_request_t &r) {
             r.pScratch = scratch.data();
             r.scratchBytes = scratch.size() - 1;
         },
         {fmt("cac_lateral_apply: scratch of %zu bytes, %zu needed.\n", scratch.size() - 1,
              scratch.size())}},
    };
    for (const Case &c : cases) {
        cac_lateral_request_t r = request(f, &good, 2);
        c.edit(r);
        cac_test::LogCapture log;
        EXPECT_EQ(cac_lateral_apply(&r), 1) << c.name;
        EXPECT_EQ(log.texts(), c.lines) << c.name;
        for (const cac_test::LogEntry &e : log.entries()) {
            EXPECT_EQ(e.prio, 6) << c.name;
            EXPECT_EQ(e.tag, "cac_oem") << c.name;
        }
        EXPECT_TRUE(f.y == before.y && f.c == before.c) << c.name;
    }
    cac_test::LogCapture log;
    EXPECT_EQ(cac_lateral_apply(nullptr), 1);
    EXPECT_EQ(log.texts(), Lines{"cac_lateral_apply: request pointer error.\n"});
}

}  // namespace
}  // namespace lateral_test
