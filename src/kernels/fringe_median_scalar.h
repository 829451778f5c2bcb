// The fringe median's decision for a span of positions, shared by every form:
// the portable form runs it on the whole row, the vector forms on each row's
// first two positions and on its tail (their blocks take the same integer
// arithmetic in vectors).
//
// The window's moments come from sums over the five rows of each column, kept
// for a block of columns at a time, then over five columns; the medians are
// taken only where every gate passes, by a selection of bits.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kernels/fringe_median.h"
#include "kernels/residual_scalar.h"

namespace cac {
namespace fringe_scalar {

constexpr int32_t kBlock = 64;

// Sums over the five rows of one column.
struct Column {
    int32_t lo, hi;       // guide extremes
    int32_t sy, syy;      // guide
    int32_t sc[2], scc[2], syc[2];  // Cb, Cr (in pair order) and their products with the guide
};

inline void column(const FringeMedianRow &a, int32_t x, Column &c) {
    c = Column{1 << 30, -1, 0, 0, {0, 0}, {0, 0}, {0, 0}};
    for (int32_t j = 0; j < 5; ++j) {
        const int32_t g = a.g[j][x];
        c.lo = std::min(c.lo, g), c.hi = std::max(c.hi, g);
        c.sy += g, c.syy += g * g;
        for (int32_t k = 0; k < 2; ++k) {
            const int32_t v = a.c[j][2 * x + k];
            c.sc[k] += v, c.scc[k] += v * v, c.syc[k] += g * v;
        }
    }
}

// Whether the window of columns w[0..4] passes the range and variance gates.
inline bool fringed(const FringeMedianRow &a, const Column *w) {
    int32_t lo = w[0].lo, hi = w[0].hi;
    for (int32_t i = 1; i < 5; ++i) lo = std::min(lo, w[i].lo), hi = std::max(hi, w[i].hi);
    if (hi - lo < a.range4) return false;
    int64_t sy = 0, syy = 0, sc[2] = {0, 0}, scc[2] = {0, 0}, syc[2] = {0, 0};
    for (int32_t i = 0; i < 5; ++i) {
        sy += w[i].sy, syy += w[i].syy;
        for (int32_t k = 0; k < 2; ++k) sc[k] += w[i].sc[k], scc[k] += w[i].scc[k], syc[k] += w[i].syc[k];
    }
    constexpr int64_t n = 25;
    const int64_t vy = n * syy - sy * sy;  // n^2 x the guide's variance; > 0 with a range
    int64_t vc = 0, res = 0;
    for (int32_t k = 0; k < 2; ++k) {
        const int64_t v = n * scc[k] - sc[k] * sc[k], cov = n * syc[k] - sy * sc[k];
        vc += v, res += v * vy - cov * cov;
    }
    return vc >= int64_t(a.minVar) * n * n && 16 * res >= int64_t(a.u16) * vc * vy;
}

inline void median_at(const FringeMedianRow &a, int32_t x) {
    uint8_t v[2][25];
    int32_t m = 0;
    for (int32_t j = 0; j < 5; ++j)
        for (int32_t i = -2; i <= 2; ++i, ++m) {
            const int32_t xx = std::clamp(x + i, 0, a.n - 1);
            v[0][m] = a.c[j][2 * xx], v[1][m] = a.c[j][2 * xx + 1];
        }
    // The 13th of 25, a bit at a time from the top: the largest t with at most 12
    // values below it (without branches, where a selection's are unpredictable).
    uint32_t med[2] = {0, 0};
    for (int32_t bit = 7; bit >= 0; --bit) {
        const uint32_t t0 = med[0] | (1u << bit), t1 = med[1] | (1u << bit);
        uint32_t n0 = 0, n1 = 0;
        for (int32_t i = 0; i < 25; ++i) n0 += v[0][i] < t0, n1 += v[1][i] < t1;
        med[0] = n0 <= 12 ? t0 : med[0];
        med[1] = n1 <= 12 ? t1 : med[1];
    }
    int32_t d[2];
    for (int32_t k = 0; k < 2; ++k) d[k] = int32_t(med[k]) - a.c[2][2 * x + k];
    if (d[0] == 0 && d[1] == 0) return;
    a.outC[2 * x] = uint8_t(med[0]);
    a.outC[2 * x + 1] = uint8_t(med[1]);
    residual_keep_green(a, x, d[a.crFirst ? 1 : 0], d[a.crFirst ? 0 : 1]);
}

}  // namespace fringe_scalar

// Positions [x0, x1) of the row, 0 <= x0 <= x1 <= n; the columns of every
// window are clamped at the row's ends.
inline void fringe_median_span(const FringeMedianRow &a, int32_t x0, int32_t x1) {
    using namespace fringe_scalar;
    Column cols[kBlock + 4];
    for (int32_t b = x0; b < x1; b += kBlock) {
        const int32_t e = std::min(b + kBlock, x1);
        bool any = false;
        for (int32_t x = b; x < e && !any; ++x) any = a.band[x] != 0;
        if (!any) continue;
        // Columns b - 2 .. e + 1, clamped at the row's ends.
        for (int32_t i = 0; i < e - b + 4; ++i) column(a, std::clamp(b - 2 + i, 0, a.n - 1), cols[i]);
        for (int32_t x = b; x < e; ++x)
            if (a.band[x] && fringed(a, cols + (x - b))) median_at(a, x);
    }
}

}  // namespace cac
