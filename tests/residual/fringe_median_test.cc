// The residual stage's fringe median (medianBefore, medianAfter): whole frames
// against the rule computed position by position from a copy of the frame,
// then held one path against another (forms, threads, orders, strides, guard
// pages).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "cac_workers.h"
#include "kernels/forms.h"
#include "kernels/kernels.h"
#include "kernels/median25.h"
#include "lateral/paged_frame.h"
#include "residual/residual.h"
#include "residual_util.h"
#include "support/frames.h"

namespace residual_test {
namespace {

using lateral_test::PagedFrame;

// The median at a luma range of `range`, read straight off a copy of the frame:
// 25 reads per position, the band from every edge around it.
void reference_median(Nv &f, uint32_t range, uint32_t matrix) {
    const int w = int(f.width / 2), h = int(f.height / 2);
    if (w == 0 || h == 0) return;
    const Nv was = f;
    auto g = [&](int x, int y) {
        return int64_t(was.luma(2 * x, 2 * y)) + was.luma(2 * x + 1, 2 * y) + was.luma(2 * x, 2 * y + 1) +
               was.luma(2 * x + 1, 2 * y + 1);
    };
    auto edge = [&](int x, int y) {
        return (x + 1 < w && std::abs(g(x + 1, y) - g(x, y)) >= 64) || (y + 1 < h && std::abs(g(x, y + 1) - g(x, y)) >= 64);
    };
    cac_residual_request_t q{};
    q.colorMatrix = matrix;
    const cac::residual::Params p = cac::residual::params_of(q);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool band = false;
            for (int j = std::max(0, y - 4); j <= std::min(h - 1, y + 3) && !band; ++j)
                for (int i = std::max(0, x - 4); i <= std::min(w - 1, x + 3) && !band; ++i) band = edge(i, j);
            if (!band) continue;
            int64_t lo = 1 << 30, hi = -1, sy = 0, syy = 0, sc[2] = {}, scc[2] = {}, syc[2] = {};
            uint8_t v[2][25];
            int k = 0;
            for (int j = -2; j <= 2; ++j)
                for (int i = -2; i <= 2; ++i, ++k) {
                    const int xx = std::clamp(x + i, 0, w - 1), yy = std::clamp(y + j, 0, h - 1);
                    const int64_t gv = g(xx, yy);
                    lo = std::min(lo, gv), hi = std::max(hi, gv), sy += gv, syy += gv * gv;
                    for (int c = 0; c < 2; ++c) {
                        const int64_t cv = v[c][k] = was.cb_cr(uint32_t(xx), uint32_t(yy), c);
                        sc[c] += cv, scc[c] += cv * cv, syc[c] += gv * cv;
                    }
                }
            if (hi - lo < 4 * int64_t(range)) continue;
            const int64_t vy = 25 * syy - sy * sy;
            int64_t vc = 0, res = 0;
            for (int c = 0; c < 2; ++c) {
                const int64_t var = 25 * scc[c] - sc[c] * sc[c], cov = 25 * syc[c] - sy * sc[c];
                vc += var, res += var * vy - cov * cov;
            }
            if (vc < 4 * 625 || 16 * res < 5 * vc * vy) continue;
            int d[2];
            for (int c = 0; c < 2; ++c) {
                std::nth_element(v[c], v[c] + 12, v[c] + 25);
                d[c] = v[c][12] - was.cb_cr(uint32_t(x), uint32_t(y), c);
                f.c[size_t(y) * f.cStride + 2 * size_t(x) + (f.order ? 1 - c : c)] = v[c][12];
            }
            const int dy = (p.yB * d[0] + p.yR * d[1] + 32768) >> 16;
            // The luma under the pair, and the odd last column and row with it.
            const uint32_t x1 = x == w - 1 && (f.width & 1) ? 2 * x + 2 : 2 * x + 1;
            const uint32_t y1 = y == h - 1 && (f.height & 1) ? 2 * y + 2 : 2 * y + 1;
            for (uint32_t ly = 2 * y; ly <= y1; ++ly)
                for (uint32_t lx = 2 * x; lx <= x1; ++lx) f.luma(lx, ly) = uint8_t(std::clamp(f.luma(lx, ly) + dy, 0, 255));
        }
}

// Luma noise too weak to make edges but strong enough for a small range, with a
// few bright points that do, and chroma that luma does not explain: the band's
// borders decide which positions change.
Nv speckled(uint32_t w, uint32_t h, uint32_t seed) {
    Nv f(w, h);
    std::vector<uint8_t> r(f.y.size() + f.c.size());
    cac_test::fill_random(r, seed);
    for (size_t i = 0; i < f.y.size(); ++i) f.y[i] = uint8_t(r[i] % 101 == 0 ? 250 : 100 + r[i] % 14);
    for (size_t i = 0; i < f.c.size(); ++i) f.c[i] = uint8_t(100 + r[f.y.size() + i] % 57);
    return f;
}

// Luma in vertical stripes that climb and fall by 15 levels per chroma column,
// below the band's step, and now and then by 20, an edge of the band; chroma
// noise. Every window holds a range, so the band alone decides, right up to the
// row's ends.
Nv ramps(uint32_t w, uint32_t h, uint32_t seed) {
    Nv f(w, h);
    std::vector<uint8_t> r(w + f.c.size());
    cac_test::fill_random(r, seed);
    std::vector<int> level(w / 2 + 1);
    for (int x = 0, v = 60, dir = 1; x < int(level.size()); ++x) {
        level[size_t(x)] = v;
        const int step = r[size_t(x)] % 6 == 0 ? 20 : 15;
        if (v + dir * step > 235 || v + dir * step < 20) dir = -dir;
        v += dir * step;
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) f.luma(x, y) = uint8_t(level[x / 2]);
    for (size_t i = 0; i < f.c.size(); ++i) f.c[i] = uint8_t(100 + r[w + i] % 57);
    return f;
}

cac_residual_request_t with_median(Nv &f, uint32_t threads, uint32_t before, uint32_t after, uint32_t matrix = 0) {
    cac_residual_request_t r = request(f, threads, matrix);
    r.options.medianBefore = before, r.options.medianAfter = after;
    return r;
}

void expect_same(const Nv &a, const Nv &b, const char *what) {
    ASSERT_EQ(a.width, b.width);
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x) ASSERT_EQ(a.luma(x, y), b.luma(x, y)) << what << " luma " << x << "," << y;
    for (uint32_t j = 0; j < a.height / 2; ++j)
        for (uint32_t x = 0; x < a.width / 2; ++x)
            for (int k = 0; k < 2; ++k) ASSERT_EQ(a.cb_cr(x, j, k), b.cb_cr(x, j, k)) << what << " chroma " << x << "," << j;
}

// Before the clamp, after it and both, at thresholds that pass many and few
// positions, in several matrices and at odd sizes: the stage's bytes are the
// clamp's around the rule computed from its definition.
TEST(FringeMedian, MatchesTheRuleAroundTheClamp) {
    struct Case {
        // speckles: the seed of speckled(), ramps: of ramps(), else the chart
        uint32_t w, h, before, after, matrix, speckles, ramps;
    };
    const Case cases[] = {{96, 64, 20, 0, 0, 0, 0},    {96, 64, 0, 20, 1, 0, 0}, {97, 63, 30, 60, 2, 0, 0},
                          {131, 45, 120, 120, 0, 0, 0}, {64, 48, 255, 0, 5, 0, 0}, {9, 7, 10, 10, 3, 0, 0},
                          {2, 34, 5, 5, 0, 0, 0},       {140, 6, 40, 0, 4, 0, 0},  {90, 70, 5, 0, 0, 1, 0},
                          {61, 47, 0, 4, 1, 2, 0},      {33, 9, 3, 3, 0, 3, 0},    {16, 6, 20, 0, 0, 0, 1},
                          {17, 6, 20, 0, 0, 0, 2},      {23, 8, 0, 20, 0, 0, 3},   {40, 6, 20, 0, 0, 0, 4},
                          {41, 6, 25, 0, 0, 0, 5},      {30, 6, 20, 0, 0, 0, 6},   {35, 7, 20, 20, 0, 0, 7}};
    int changed = 0;
    for (const Case &c : cases) {
        auto source = [&] {
            return c.speckles ? speckled(c.w, c.h, c.speckles) : c.ramps ? ramps(c.w, c.h, c.ramps) : fringed(c.w, c.h);
        };
        Nv want = source();
        if (c.before) reference_median(want, c.before, c.matrix);
        cac_residual_request_t rc = with_median(want, 1, 0, 0, c.matrix);
        ASSERT_EQ(cac_residual_apply(&rc), 0);
        if (c.after) reference_median(want, c.after, c.matrix);
        Nv got = source();
        cac_residual_request_t r = with_median(got, 1, c.before, c.after, c.matrix);
        ASSERT_EQ(cac::residual::apply_with(&r, cac::kernels_for(0)), 0);
        expect_same(got, want, "portable");
        // Against the clamp alone.
        Nv clampOnly = source();
        cac_residual_request_t r0 = with_median(clampOnly, 1, 0, 0, c.matrix);
        ASSERT_EQ(cac_residual_apply(&r0), 0);
        changed += clampOnly.c != got.c;
    }
    EXPECT_GE(changed, 7);  // the rule is not idle: most cases change something
}

// The median before and after takes more of the chart's fringes than the clamp
// alone, and a clean frame stays nearly as it was.
TEST(FringeMedian, RemovesMoreOfTheFringes) {
    const Nv clean = lateral_test::aberrated_chart(192, 128, nullptr);
    Nv a = fringed(192, 128), b = a;
    cac_residual_request_t ra = with_median(a, 2, 0, 0), rb = with_median(b, 2, 120, 120);
    ASSERT_EQ(cac_residual_apply(&ra), 0);
    ASSERT_EQ(cac_residual_apply(&rb), 0);
    EXPECT_LT(lateral_test::chroma_error(b, clean), lateral_test::chroma_error(a, clean));
    Nv c = clean;
    cac_residual_request_t rc = with_median(c, 2, 120, 120);
    ASSERT_EQ(cac_residual_apply(&rc), 0);
    EXPECT_LT(lateral_test::chroma_error(c, clean), 0.05);
}

// Which gate position x of a row stops at, from the definitions, over the window
// clamped at the row's ends: to show that the rows below reach every branch.
enum Gate { kOutOfBand, kNarrow, kFlat, kExplained, kTaken, kGates };

Gate gate_of(const cac::FringeMedianRow &a, int32_t x) {
    if (a.band[x] == 0) return kOutOfBand;
    int64_t lo = 1 << 30, hi = -1, sy = 0, syy = 0, sc[2] = {}, scc[2] = {}, syc[2] = {};
    for (int j = 0; j < 5; ++j)
        for (int i = -2; i <= 2; ++i) {
            const int32_t xx = std::clamp(x + i, 0, a.n - 1);
            const int64_t g = a.g[j][xx];
            lo = std::min(lo, g), hi = std::max(hi, g), sy += g, syy += g * g;
            for (int k = 0; k < 2; ++k) {
                const int64_t c = a.c[j][2 * xx + k];
                sc[k] += c, scc[k] += c * c, syc[k] += g * c;
            }
        }
    if (hi - lo < a.range4) return kNarrow;
    const int64_t vy = 25 * syy - sy * sy;
    int64_t vc = 0, res = 0;
    for (int k = 0; k < 2; ++k) {
        const int64_t v = 25 * scc[k] - sc[k] * sc[k], cov = 25 * syc[k] - sy * sc[k];
        vc += v, res += v * vy - cov * cov;
    }
    if (vc < int64_t(a.minVar) * 625) return kFlat;
    return 16 * res < int64_t(a.u16) * vc * vy ? kExplained : kTaken;
}

// Every form's row kernel against the portable one on random rows of every
// length from 1 to 70 (vector blocks with every tail), with guard bytes around
// every row written: guides and chroma at their extremes, chroma that the guide
// explains, chroma that is flat or just varied enough, a flat guide, bands with
// long gaps, both chroma orders, odd columns and rows, thresholds that always,
// sometimes, never and only at equality pass, and a share beyond sixteen
// sixteenths.
// The vector forms' median network on every input of 25 zeros and ones, 64 at a time
// (bit b of word w is the input w * 64 + b): value 12 is 1 where 13 or more are.
// A network of min and max commutes with every monotone map, so this covers all inputs.
TEST(FringeMedian, NetworkTakesTheMedianOfEveryInputOfZerosAndOnes) {
    uint64_t low[6] = {}, atLeast[8] = {};  // the bits of input b, and where b has at least t ones
    for (int j = 0; j < 6; ++j)
        for (int b = 0; b < 64; ++b) low[j] |= uint64_t((b >> j) & 1) << b;
    for (int t = 0; t < 8; ++t)
        for (int b = 0; b < 64; ++b) atLeast[t] |= uint64_t(__builtin_popcount(unsigned(b)) >= t) << b;
    uint64_t wrong = 0;
    for (uint32_t w = 0; w < (1u << 19); ++w) {
        uint64_t v[25];
        for (int j = 0; j < 25; ++j) v[j] = j < 6 ? low[j] : (w >> (j - 6)) & 1 ? ~uint64_t(0) : 0;
        for (const cac::MedianGate &g : cac::kMedian25) {
            const uint64_t lo = v[g.lo], hi = v[g.hi];
            if (g.keep != cac::kMax) v[g.lo] = lo & hi;
            if (g.keep != cac::kMin) v[g.hi] = lo | hi;
        }
        const int need = 13 - __builtin_popcount(w);
        wrong |= v[cac::kMedian25Result] ^ (need <= 0 ? ~uint64_t(0) : need > 6 ? 0 : atLeast[need]);
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(FringeMedian, RowKernelsOfEveryFormMatchThePortableOne) {
    constexpr size_t kGuard = 40;
    struct Gates {
        int32_t range4, u16, minVar;
    };
    const Gates gates[] = {{4, 5, 4}, {480, 5, 4}, {0, 0, 0}, {1020, 16, 4}, {1021, 5, 4}, {64, 5, 100000}, {40, 40, -3}};
    int64_t reached[kGates] = {};
    for (int regime = 0; regime < 8; ++regime)
        for (int32_t n = 1; n <= 70; ++n)
            for (const Gates &t : gates) {
                const uint32_t seed = uint32_t(regime * 1000 + n);
                std::vector<uint8_t> r(size_t(40 * n + 64));
                cac_test::fill_random(r, seed);
                std::vector<uint16_t> guide[5];
                std::vector<uint8_t> chroma[5], luma[3], band(static_cast<size_t>(n));
                for (int j = 0; j < 5; ++j) {
                    guide[j].resize(size_t(n)), chroma[j].resize(size_t(2 * n));
                    for (int32_t x = 0; x < n; ++x) {
                        const uint8_t u = r[size_t(j * n + x)], v = r[size_t(5 * n + 2 * (j * n + x))],
                                      w = r[size_t(5 * n + 2 * (j * n + x) + 1)];
                        int32_t g = 4 * u;  // 0: anything
                        int32_t c0 = v, c1 = w;
                        switch (regime) {
                        case 1:  // extremes only
                            g = u & 1 ? 1020 : 0, c0 = v & 1 ? 255 : 0, c1 = w & 1 ? 255 : 0;
                            break;
                        case 2:  // chroma on a line of the guide, now and then off it
                            c0 = g / 4, c1 = 255 - g / 4;
                            if (v % 23 == 0) c0 = w;
                            break;
                        case 3:  // flat chroma
                            c0 = 128 + v % 3, c1 = 90 + w % 2;
                            break;
                        case 4:  // a small guide range with a few steps
                            g = u % 37 == 0 ? 1020 : 500 + u % 16;
                            break;
                        case 5:  // near grey chroma over runs of two guide levels
                            g = (u >> 6) * 300, c0 = 120 + v % 15, c1 = 120 + w % 15;
                            break;
                        case 6:  // a flat guide with a few holes: ranges of 0 and of 700
                            g = u % 61 == 0 ? 0 : 700;
                            [[fallthrough]];
                        case 7:  // one column in five 5 levels up: a variance of exactly 4 levels squared
                            c0 = 128 + (x % 5 == 0 ? 5 : 0), c1 = 60;
                            break;
                        }
                        guide[j][size_t(x)] = uint16_t(g);
                        chroma[j][size_t(2 * x)] = uint8_t(c0), chroma[j][size_t(2 * x + 1)] = uint8_t(c1);
                    }
                }
                // Bands in runs, with gaps of 0 to 40 positions.
                for (int32_t x = 0; x < n;) {
                    const uint8_t u = r[size_t(15 * n + x)];
                    const int32_t run = 1 + u % 24;
                    for (int32_t i = x; i < x + run && i < n; ++i) band[size_t(i)] = uint8_t(u & 1 ? 1 + i % 3 : 0);
                    x += run;
                }
                for (int k = 0; k < 3; ++k) luma[k].assign(r.begin() + 17 * n + 3 * k, r.begin() + 19 * n + 3 * k + 1);
                cac::FringeMedianRow a{};
                for (int j = 0; j < 5; ++j) a.g[j] = guide[j].data(), a.c[j] = chroma[j].data();
                a.band = band.data();
                a.n = n;
                a.oddColumn = int32_t(seed & 1);
                a.crFirst = int32_t((seed >> 1) & 1);
                a.range4 = t.range4, a.u16 = t.u16, a.minVar = t.minVar;
                cac_residual_request_t q{};
                q.colorMatrix = uint32_t(n % 6);
                const cac::residual::Params p = cac::residual::params_of(q);
                a.yB = p.yB, a.yR = p.yR;
                const bool thirdRow = n % 3 == 0;
                auto run = [&](cac::FringeMedianRowFn fn) {
                    auto out = residual_test::guarded_rows(chroma[2], luma, size_t(2 * n + a.oddColumn), kGuard);
                    cac::FringeMedianRow b = a;
                    b.outC = out[0].data() + kGuard;
                    for (int k = 0; k < 3; ++k) b.outY[k] = k < 2 || thirdRow ? out[size_t(k + 1)].data() + kGuard : nullptr;
                    fn(b);
                    return out;
                };
                const auto want = run(cac::fringe_median_row_portable);
                for (const cac::KernelForm &form : cac::kernel_forms())
                    ASSERT_EQ(run(cac::kernels_for(form.flags).fringe_median_row), want)
                        << form.name << " regime " << regime << " n=" << n << " range4 " << t.range4 << " u16 " << t.u16
                        << " minVar " << t.minVar;
                for (int32_t x = 0; x < n; ++x) ++reached[gate_of(a, x)];
            }
    for (int g = 0; g < kGates; ++g) EXPECT_GE(reached[g], 500) << "gate " << g;
}

// Every form, thread count (per call and on a context), chroma order and stride
// gives the same bytes.
TEST(FringeMedian, SameBytesForEveryFormThreadCountOrderAndStride) {
    struct Size {
        uint32_t w, h, ys, cs;
    };
    const Size sizes[] = {{64, 48, 0, 0}, {97, 61, 100, 104}, {30, 18, 31, 30}, {2, 34, 0, 0}, {130, 4, 0, 0}};
    cac_workers_t *pool = nullptr;
    ASSERT_EQ(cac_workers_create(8, &pool), 0);
    for (const Size &s : sizes) {
        Nv ref = fringed(s.w, s.h, 0);
        cac_residual_request_t r0 = with_median(ref, 1, 40, 40);
        ASSERT_EQ(cac::residual::apply_with(&r0, cac::kernels_for(0)), 0);
        for (const cac::KernelForm &form : cac::kernel_forms())
            for (uint32_t order : {0u, 1u})
                for (uint32_t t = 1; t <= 8; ++t)
                    for (bool onPool : {false, true}) {
                        Nv f = fringed(s.w, s.h, order, s.ys, s.cs);
                        cac_residual_request_t r = with_median(f, t, 40, 40);
                        ASSERT_EQ(cac::residual::apply_with(&r, cac::kernels_for(form.flags), onPool ? pool : nullptr), 0);
                        for (uint32_t y = 0; y < s.h; ++y)
                            for (uint32_t x = 0; x < s.w; ++x)
                                ASSERT_EQ(f.luma(x, y), ref.luma(x, y)) << form.name << " threads " << t << " order " << order;
                        for (uint32_t j = 0; j < s.h / 2; ++j)
                            for (uint32_t x = 0; x < s.w / 2; ++x)
                                for (int k = 0; k < 2; ++k)
                                    ASSERT_EQ(f.cb_cr(x, j, k), ref.cb_cr(x, j, k))
                                        << form.name << " threads " << t << " order " << order << " " << s.w << "x" << s.h;
                    }
    }
    cac_workers_destroy(pool);
}

// Planes between guard pages, strides with gaps: nothing outside them is read
// or written.
TEST(FringeMedian, StaysInsideThePlanes) {
    struct Size {
        uint32_t w, h, ys, cs;
    };
    const Size sizes[] = {{2, 2, 2, 2}, {3, 5, 7, 4}, {33, 9, 40, 34}, {64, 32, 64, 64}, {77, 41, 96, 80}};
    for (const Size &s : sizes)
        for (const cac::KernelForm &form : cac::kernel_forms()) {
            Nv ref = fringed(s.w, s.h, 0, s.ys, s.cs);
            PagedFrame paged(s.w, s.h, s.ys, s.cs);
            paged.load(ref);
            cac_residual_request_t want = with_median(ref, 3, 20, 20);
            ASSERT_EQ(cac::residual::apply_with(&want, cac::kernels_for(form.flags)), 0);
            cac_residual_request_t r = want;
            r.frame = paged.frame(0);
            ASSERT_EQ(cac::residual::apply_with(&r, cac::kernels_for(form.flags)), 0);
            EXPECT_TRUE(paged.same_as(ref)) << form.name << " " << s.w << "x" << s.h;
            EXPECT_TRUE(paged.gaps_intact()) << form.name << " " << s.w << "x" << s.h;
        }
}

}  // namespace
}  // namespace residual_test
