// The residual stage's decision for one position, shared by every form: the
// portable form runs it on every position that its screen keeps, the vector
// forms on each row's first and last positions and on their tails (their
// blocks take the same integer arithmetic in vectors).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "kernels/residual.h"

namespace cac {

// Moves the luma under chroma pair x of a row by the change of its Cb (dB) and Cr
// (dR), so that green stays as it was: the two luma columns of the pair (three
// for an odd last pair) in each of the row's luma rows. Args has outY, n,
// oddColumn, yB and yR as ResidualRow has them.
template <class Args> inline void residual_keep_green(const Args &a, int32_t x, int32_t dB, int32_t dR) {
    const int32_t dy = (a.yB * dB + a.yR * dR + 32768) >> 16;
    if (dy == 0) return;
    const int32_t last = x == a.n - 1 && a.oddColumn ? 2 * x + 2 : 2 * x + 1;
    for (uint8_t *row : a.outY) {
        if (row == nullptr) break;
        for (int32_t i = 2 * x; i <= last; ++i) {
            const int32_t v = row[i] + dy;
            row[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

// The least range of the guide over a position's 3x3 neighbourhood at which
// it can change: an edge needs a step of edge4 between two neighbours, a line
// a depth of line4 below or above two. Positions of a smaller range are left
// as they are, so a form may skip them.
inline int32_t residual_least_range(const ResidualRow &a) {
    return a.line4 != 0 && a.line4 < a.edge4 ? a.line4 : a.edge4;
}

// Position x of the row; the neighbours of the row's first and last positions
// are clamped to the row.
inline void residual_one(const ResidualRow &a, int32_t x) {
    const uint16_t *g0 = a.g[0], *g1 = a.g[1], *g2 = a.g[2];
    const int32_t ib = a.crFirst, ir = 1 - a.crFirst;  // byte of Cb and of Cr in a pair
    {
        const int32_t xl = x > 0 ? x - 1 : 0, xr = x + 1 < a.n ? x + 1 : a.n - 1;
        const int32_t gp = g1[x];
        // The two neighbours of each direction: horizontal, vertical, down-right, up-right.
        const int32_t ga[4] = {g1[xl], g0[x], g0[xl], g2[xl]};
        const int32_t gb[4] = {g1[xr], g2[x], g2[xr], g0[xr]};
        int32_t dir = -1, best = 0;
        for (int32_t d = 0; d < 4; ++d) {
            const int32_t lo = ga[d] < gb[d] ? ga[d] : gb[d], hi = ga[d] ^ gb[d] ^ lo;
            const int32_t step = hi - lo;
            if (step >= a.edge4 && step > best && gp >= lo && gp <= hi) best = step, dir = d;
        }
        const uint8_t *const ca[4] = {a.c[1] + 2 * xl, a.c[0] + 2 * x, a.c[0] + 2 * xl, a.c[2] + 2 * xl};
        const uint8_t *const cb[4] = {a.c[1] + 2 * xr, a.c[2] + 2 * x, a.c[2] + 2 * xr, a.c[0] + 2 * xr};
        const uint8_t *cp = a.c[1] + 2 * x;
        if (dir < 0) {
            if (a.line4 == 0) return;
            for (int32_t d = 0; d < 4; ++d) {
                const int32_t da = gp - ga[d], db = gp - gb[d];
                if (!((da > 0 && db > 0) || (da < 0 && db < 0))) continue;
                const int32_t depth = std::abs(da) < std::abs(db) ? std::abs(da) : std::abs(db);
                if (depth >= a.line4 && depth > best) best = depth, dir = d;
            }
            if (dir < 0) return;
            // A blurred red and blue: R - G and B - G oppose the line and stay within it.
            const int32_t dg8 = 2 * gp - ga[dir] - gb[dir];  // 8 x the line's luma
            const int32_t db2 = 2 * cp[ib] - ca[dir][ib] - cb[dir][ib];
            const int32_t dr2 = 2 * cp[ir] - ca[dir][ir] - cb[dir][ir];
            const int64_t rg = int64_t(a.rgB) * db2 + int64_t(a.rgR) * dr2;  // 2^17 x (R - G)
            const int64_t bg = int64_t(a.bgB) * db2 + int64_t(a.bgR) * dr2;
            const int64_t lim = int64_t(std::abs(dg8)) << 14;                 // 2^17 x |luma|
            if ((dg8 > 0 && (rg > 0 || bg > 0)) || (dg8 < 0 && (rg < 0 || bg < 0))) return;
            if (rg > lim || -rg > lim || bg > lim || -bg > lim) return;
        }
        int32_t out[2];
        for (int32_t k = 0; k < 2; ++k) {
            const int32_t i = k ? ir : ib, v1 = ca[dir][i], v2 = cb[dir][i];
            const int32_t lo = (v1 < v2 ? v1 : v2) - a.over, hi = (v1 < v2 ? v2 : v1) + a.over;
            const int32_t v = cp[i];
            out[k] = v < lo ? lo : v > hi ? hi : v;
        }
        const int32_t dB = out[0] - cp[ib], dR = out[1] - cp[ir];
        if (dB == 0 && dR == 0) return;
        a.outC[2 * x + ib] = uint8_t(out[0]);
        a.outC[2 * x + ir] = uint8_t(out[1]);
        residual_keep_green(a, x, dB, dR);
    }
}

// Positions [x0, x1), x0 >= 1 and x1 <= n - 1 (every neighbour inside the
// row): those whose 3x3 range reaches residual_least_range, in blocks of 32
// screened first.
inline void residual_interior(const ResidualRow &a, int32_t x0, int32_t x1) {
    const uint16_t *g0 = a.g[0], *g1 = a.g[1], *g2 = a.g[2];
    const int32_t least = residual_least_range(a);
    for (int32_t b = x0; b < x1; b += 32) {
        const int32_t e = b + 32 < x1 ? b + 32 : x1;
        // Column extremes of the three rows, then over three columns.
        uint16_t cmax[34], cmin[34];
        for (int32_t i = 0; i < e - b + 2; ++i) {
            const int32_t x = b - 1 + i;
            uint16_t hi = g0[x] > g1[x] ? g0[x] : g1[x], lo = g0[x] < g1[x] ? g0[x] : g1[x];
            cmax[i] = g2[x] > hi ? g2[x] : hi;
            cmin[i] = g2[x] < lo ? g2[x] : lo;
        }
        uint32_t mask = 0;
        for (int32_t i = 0; i < e - b; ++i) {
            int32_t hi = cmax[i] > cmax[i + 1] ? cmax[i] : cmax[i + 1];
            int32_t lo = cmin[i] < cmin[i + 1] ? cmin[i] : cmin[i + 1];
            hi = cmax[i + 2] > hi ? cmax[i + 2] : hi;
            lo = cmin[i + 2] < lo ? cmin[i + 2] : lo;
            mask |= uint32_t(hi - lo >= least) << i;
        }
        while (mask) {
            const int32_t i = __builtin_ctz(mask);
            mask &= mask - 1;
            residual_one(a, b + i);
        }
    }
}

}  // namespace cac
