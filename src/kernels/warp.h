// Row kernels of the lateral realignment, in every form this build can run.
//
// Red and blue are resampled in the frame's own R'G'B' at chroma resolution,
// carried as 16R = 4 Ysum + 16 rhoR cr and 16B = 4 Ysum + 16 rhoB cb (Ysum the
// sum of the 2x2 luma block, cb = Cb - 128, cr = Cr - 128, rho the matrix's
// chroma scale in luma units), which differ from the matrix's R and B by a
// constant and a common scale only. They are resampled with Catmull-Rom
// cubics in Q12 at 1/64 chroma pixel, vertically and then horizontally.
//
// With lumaDetail both models resample the two parts of R apart: the colour difference
// 16 rhoR cr at chroma resolution as above, and the luma at full resolution,
// as the mean of the block's four pixels at their source positions (a
// Catmull-Rom cubic of the 2x2 means of luma at a full-resolution position,
// five taps each way). Luma carries the edges' full detail, which resampling
// the block means alone blurs and misplaces. The full model does it per
// column (WarpFullRow below).
//
// Green stays put: luma moves by dY = Kr dR + Kb dB, Cr and Cb by what is
// left of dR and dB over their scales. Every step is integer arithmetic with
// the same roundings, so every form gives the same bytes; the vector forms
// fall back to the scalar steps below for their tails.
#pragma once

#include <cstdint>


namespace cac {

constexpr int kWarpPhaseBits = 6;  // source positions in 1/64 chroma pixel
constexpr int kWarpPhases = 1 << kWarpPhaseBits;
constexpr int kWarpBlock = 8;      // columns per block of the horizontal tables
constexpr int kWarpTaps = 5;       // taps per column in a block: 4 and a zero
constexpr int kWarpBlockWeights = 48;  // weights per block: 3 pairs of taps x 8 columns

// Catmull-Rom weights in Q12 at phase p / 64, taps at x0 - 1 .. x0 + 2; every
// row sums to 4096, so flat areas stay exactly flat.
struct WarpWeights {
    int16_t w[kWarpPhases][4];
};
const WarpWeights &warp_weights();
// The luma pass's five taps at phase p / 64: Catmull-Rom over the means of
// two luma pixels, (w0, w0 + w1, w1 + w2, w2 + w3, w3) / 2, scaled by `one`
// and rounded, the middle tap taking the rest so that they sum to `one`.
void warp_luma_taps(int32_t phase, int32_t one, int16_t taps[5]);
// Those taps for every phase, made once: at one = 32768 (the vertical pass,
// Q15) and at 4096 (the horizontal one).
struct WarpLumaTaps {
    int16_t vertical[kWarpPhases][5], horizontal[kWarpPhases][5];
};
const WarpLumaTaps &warp_luma_tap_table();

// Horizontal resampling of one channel with the linear model, in blocks of 8
// columns: column i = 8b + l takes sum over k = 0..4 of weight(b, k, l) times
// tmp[base[b] + l + k]. Within a block the source offset moves by at most one
// column, which the fifth tap absorbs. The weights of a block are pairs of
// taps (2p, 2p + 1) for p = 0..2, each pair interleaved over the 8 columns:
// weight(b, k, l) = w[48b + 16 (k / 2) + 2l + k % 2], and the sixth tap is 0.
// Vector forms multiply adjacent pairs (x86) or de-interleave them (NEON).
struct WarpColumns {
    const int32_t *base;
    const int16_t *w;
};

// Integer form of a colour matrix (Kr, Kb, and full or limited range).
struct WarpMatrix {
    int16_t toR, toB;  // 16384 rho: 16R = 4 Ysum + (cr toR + 512) >> 10, 16B likewise with cb
    int16_t yR, yB;    // Q15 Kr and Kb: dY = Kr dR + Kb dB
    int16_t crR, crB;  // Q15: dCr = ((1 - Kr) dR - Kb dB) / rhoR
    int16_t cbR, cbB;  // Q15: dCb = ((1 - Kb) dB - Kr dR) / rhoB
};
// The matrix of luma weights kr and kb; limited range scales chroma by 224 / 219 of luma.
WarpMatrix warp_matrix(double kr, double kb, bool fullRange);

// The frame row j that a kernel rewrites, and its red and blue before.
struct WarpTarget {
    const WarpMatrix *m;
    const int16_t *r16, *b16;  // 16R and 16B of this row before realignment; for the
                               // linear model only their colour differences 16 rho c
    uint8_t *y0, *y1;        // luma rows 2j and 2j + 1
    uint8_t *y2;             // the last luma row of an odd height, moved like y1; or null
    uint8_t *c;              // chroma row, pairs in frame order
    int32_t n;               // chroma pairs
    int32_t crFirst;         // 1: Cr Cb (NV21)
    int32_t oddColumn;       // nonzero: luma column 2n exists and moves like column 2n - 1
};

// One chroma row of the linear model. With detail, the luma passes are sampled two
// columns apart: column i = 8b + l takes sum over k = 0..5 of weight(b, k, l)
// times v[base[b] + 2l + k], the weights laid out as the colour differences'
// (pairs of taps interleaved over the 8 columns, here all six taps used), so
// that a pair of taps reads 16 adjacent values.
struct WarpRow {
    const int16_t *tR, *tB;  // vertical passes at 16R (detail: of 16 rho c); readable from
    WarpColumns cR, cB;      // the least base[b] to the greatest base[b] + 12
    const int16_t *vR, *vB;  // detail: vertical passes of luma at 64Y; readable at
    WarpColumns lR, lB;      // base[b] .. base[b] + 19
    WarpTarget out;
};

// 16R and 16B of n chroma pairs, or with withLuma 0 their colour differences
// 16 rho c alone (the luma rows are then not read).
using WarpRbFn = void (*)(const uint8_t *y0, const uint8_t *y1, const uint8_t *c, int32_t n,
                          int32_t crFirst, const WarpMatrix &m, int32_t withLuma, int16_t *r16,
                          int16_t *b16);
// A luma row at 64Y, the form the luma passes read: dst[x] = y[x] << 6 for x < n.
using WarpWidenFn = void (*)(const uint8_t *y, int32_t n, int16_t *dst);
// Vertical pass of luma at 64Y over five rows at 64Y: dst[x] = sum over k of
// q15(rows[k][x], w[k]) for x < n (w in Q15; see warp_q15).
using WarpLumaVerticalFn = void (*)(const int16_t *const *rows, const int16_t *w, int32_t n,
                                    int16_t *dst);
// dst[x] = (w[0] s0[x] + w[1] s1[x] + w[2] s2[x] + w[3] s3[x] + 2048) >> 12 for x < n.
using WarpVerticalFn = void (*)(const int16_t *s0, const int16_t *s1, const int16_t *s2,
                                const int16_t *s3, const int16_t *w, int32_t n, int16_t *dst);
// Resamples both channels horizontally and writes the row's chroma and luma;
// the detail form adds the luma passes to the colour differences.
using WarpRowFn = void (*)(const WarpRow &a);

// The forms (warp_*_portable, _neon, _avx2 in forms.h) keep to these contracts:
// rb reads 2n bytes of y0, y1 and c and writes n values of r16 and b16; widen
// reads n bytes and writes n values; vertical
// and luma vertical read n values of each source row and write n; row reads its tables and
// passes as documented above and writes 2n bytes of y0, y1 (and y2), one more
// of each for an odd column, and 2n of c. Vector forms take whole steps while
// they fit and finish with the scalar steps below, which read and write nothing
// else.

// The full model's source positions come from a coarse grid: a node every
// 8 chroma pixels each way. A row of nodes, interpolated down to an output
// row, holds x and y of node g (at column 8g) at 8 x Q8 chroma pixels; column
// 8g + f lies f / 8 of the way from node g to node g + 1, rounded to Q6.
constexpr int kWarpGridShift = 3;
// x[i] and y[i] for i < n from nodes 0 .. (n - 1) / 8 + 1, each within +-2^27.
using WarpGridRowFn = void (*)(const int32_t *nodes, int32_t n, int32_t *x, int32_t *y);

// Source positions of one row with the full model: Q6 chroma coordinates of
// red (xR, yR) and blue (xB, yB) for each of n columns, each within +-2^28.
struct WarpFullRow {
    const int16_t *const *wR;  // rows lo .. hi of 16R before realignment, wR[r - lo]
    const int16_t *const *wB;  // (detail: of their colour differences 16 rho c)
    int32_t lo, hi;            // every source row clamps into [0, h2) within [lo, hi]
    int32_t h2;                // chroma rows of the frame
    const int32_t *xR, *yR, *xB, *yB;
    const int16_t *const *wY;  // detail: luma rows 2 lo .. 2 hi + 1 before, at 64Y, wY[y - 2 lo]
    WarpTarget out;
};
// Bicubic resampling of both channels at the row's positions; writes the
// frame's row like WarpRowFn. Vector forms take the columns whose 4x4
// neighbourhoods lie within the row and share their rows a vector step at a
// time, and every other column with warp_bicubic_one.
//
// The detail form resamples the colour differences so, and adds the luma
// part as the linear model's detail does: the 2x2 mean of luma at the luma
// position of the column's source, which is twice its Q6 chroma position as a
// Q6 luma coordinate (1/32 luma pixel apart). Its five taps each way are the
// pair sums of the Catmull-Rom weights, (w0, w0 + w1, w1 + w2, w2 + w3, w3),
// exact in Q13 and made from the phase by the vector forms as they make the
// weights themselves: the vertical pass at Q15 gives 64Y, each row's share
// rounded (one rounding high multiply per lane, whatever its weights), the
// horizontal one Q19, and colour difference and luma are summed at Q19
// (warp_full_detail_one).
using WarpFullRowFn = void (*)(const WarpFullRow &a);

// ---- One output of each step, shared by every form for its tails. ----

inline uint8_t warp_sat(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Value ranges, which keep every vector lane within 16 bits: 16R and 16B lie
// in -3853..7903 (rho at most 1.8814); a vertical pass, whose weights' negative
// lobes sum to at most 1/8, in -5323..9373, and the horizontal one after it in
// -7160..11210 at 16R; so a change dR or dB is at most 15063 in magnitude. A
// luma pass lies in -1030..17350 at 64Y (its five taps' negative lobes sum to
// at most 1/16), the horizontal one after it within 4096 times -2200..18520,
// and with the colour difference's it stays within -7160..11210 at 16R. The
// full model's detail has the same bounds, the horizontal pass at 8192 times.
inline int32_t warp_ysum4(const uint8_t *y0, const uint8_t *y1, int32_t i) {
    return 4 * (y0[2 * i] + y0[2 * i + 1] + y1[2 * i] + y1[2 * i + 1]);
}

inline void warp_rb_one(const uint8_t *y0, const uint8_t *y1, const uint8_t *c, int32_t i,
                        int32_t crFirst, const WarpMatrix &m, int32_t withLuma, int16_t *r16,
                        int16_t *b16) {
    const int32_t ysum4 = withLuma != 0 ? warp_ysum4(y0, y1, i) : 0;
    const int32_t cb = c[2 * i + crFirst] - 128, cr = c[2 * i + 1 - crFirst] - 128;
    r16[i] = static_cast<int16_t>(ysum4 + ((cr * m.toR + 512) >> 10));
    b16[i] = static_cast<int16_t>(ysum4 + ((cb * m.toB + 512) >> 10));
}

inline int16_t warp_vertical_one(int32_t a0, int32_t a1, int32_t a2, int32_t a3, const int16_t *w) {
    return static_cast<int16_t>((w[0] * a0 + w[1] * a1 + w[2] * a2 + w[3] * a3 + 2048) >> 12);
}

// Horizontal result of column i at 65536R.
inline int32_t warp_horizontal_one(const int16_t *t, const WarpColumns &cols, int32_t i) {
    const int32_t b = i / kWarpBlock, l = i % kWarpBlock;
    const int16_t *s = t + cols.base[b] + l;
    const int16_t *w = cols.w + b * kWarpBlockWeights + 2 * l;
    int32_t acc = 0;
    for (int k = 0; k < kWarpTaps; ++k) acc += w[16 * (k / 2) + k % 2] * s[k];
    return acc;
}

// v k / 32768 rounded half up, as the vector forms' rounding doubling high
// multiplies give it.
inline int32_t warp_q15(int32_t v, int32_t k) { return (v * k + (1 << 14)) >> 15; }

inline int16_t warp_luma_vertical_one(const int16_t *const *rows, const int16_t *w, int32_t x) {
    int32_t acc = 0;
    for (int k = 0; k < 5; ++k) acc += warp_q15(rows[k][x], w[k]);
    return static_cast<int16_t>(acc);
}

// Horizontal result of luma column i (two pass columns a step) at Q18 of Y.
inline int32_t warp_luma_horizontal_one(const int16_t *v, const WarpColumns &cols, int32_t i) {
    const int32_t b = i / kWarpBlock, l = i % kWarpBlock;
    const int16_t *s = v + cols.base[b] + 2 * l;
    const int16_t *w = cols.w + b * kWarpBlockWeights + 2 * l;
    int32_t acc = 0;
    for (int k = 0; k < 6; ++k) acc += w[16 * (k / 2) + k % 2] * s[k];
    return acc;
}

// Luma pixel x of the target's rows moved by dy.
inline void warp_move_luma(const WarpTarget &t, int32_t x, int32_t dy) {
    t.y0[x] = warp_sat(t.y0[x] + dy);
    t.y1[x] = warp_sat(t.y1[x] + dy);
    if (t.y2 != nullptr) t.y2[x] = warp_sat(t.y2[x] + dy);
}

// Writes column i from the changes of its red and blue at 16R: luma, Cr and
// Cb at 16 times their levels, rounded; the luma block (and its odd-row
// neighbour) moves as one, and the odd last luma column with the last block.
inline void warp_apply_one(const WarpTarget &t, int32_t i, int32_t dR, int32_t dB) {
    const WarpMatrix &m = *t.m;
    const int32_t dy = (warp_q15(dR, m.yR) + warp_q15(dB, m.yB) + 8) >> 4;
    const int32_t dcr = (warp_q15(dR, m.crR) + warp_q15(dB, m.crB) + 8) >> 4;
    const int32_t dcb = (warp_q15(dR, m.cbR) + warp_q15(dB, m.cbB) + 8) >> 4;
    uint8_t *pair = t.c + 2 * i;
    pair[t.crFirst] = warp_sat(pair[t.crFirst] + dcb);
    pair[1 - t.crFirst] = warp_sat(pair[1 - t.crFirst] + dcr);
    warp_move_luma(t, 2 * i, dy);
    warp_move_luma(t, 2 * i + 1, dy);
    if (t.oddColumn != 0 && i == t.n - 1) warp_move_luma(t, 2 * t.n, dy);
}

// Writes column i from its resampled red and blue at 65536R, the values
// before in the target (the full model).
inline void warp_finish_one(const WarpTarget &t, int32_t i, int32_t hR, int32_t hB) {
    warp_apply_one(t, i, ((hR + 2048) >> 12) - t.r16[i], ((hB + 2048) >> 12) - t.b16[i]);
}

inline int32_t warp_clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Bicubic value of one channel at Q6 position (x, y), at 65536R: rows first to
// 16R with the rounding of the vertical pass, then the columns. Rows and
// columns outside the frame clamp to its edge.
inline int32_t warp_bicubic_one(const int16_t *const *win, int32_t lo, int32_t h2, int32_t n,
                                int32_t x, int32_t y) {
    const WarpWeights &ww = warp_weights();
    const int32_t x0 = x >> kWarpPhaseBits, y0 = y >> kWarpPhaseBits;
    const int16_t *wx = ww.w[x & (kWarpPhases - 1)], *wy = ww.w[y & (kWarpPhases - 1)];
    const int16_t *rows[4];
    for (int k = 0; k < 4; ++k) rows[k] = win[warp_clamp(y0 - 1 + k, 0, h2 - 1) - lo];
    int32_t acc = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t col = warp_clamp(x0 - 1 + k, 0, n - 1);
        acc += wx[k] * warp_vertical_one(rows[0][col], rows[1][col], rows[2][col], rows[3][col], wy);
    }
    return acc;
}

inline void warp_grid_one(const int32_t *nodes, int32_t i, int32_t *x, int32_t *y) {
    constexpr int32_t step = 1 << kWarpGridShift, shift = 2 * kWarpGridShift + 8 - kWarpPhaseBits;
    const int32_t f = i & (step - 1);
    const int32_t *a = nodes + 2 * (i >> kWarpGridShift);
    x[i] = ((step - f) * a[0] + f * a[2] + (1 << (shift - 1))) >> shift;
    y[i] = ((step - f) * a[1] + f * a[3] + (1 << (shift - 1))) >> shift;
}

inline void warp_full_one(const WarpFullRow &a, int32_t i) {
    const int32_t n = a.out.n;
    warp_finish_one(a.out, i, warp_bicubic_one(a.wR, a.lo, a.h2, n, a.xR[i], a.yR[i]),
                    warp_bicubic_one(a.wB, a.lo, a.h2, n, a.xB[i], a.yB[i]));
}

// The five luma taps of a Catmull-Rom phase at Q13, summing to 8192.
inline void warp_pair_taps(const int16_t *w, int32_t taps[5]) {
    taps[0] = w[0];
    for (int k = 1; k < 4; ++k) taps[k] = w[k - 1] + w[k];
    taps[4] = w[3];
}

// The 2x2 mean of luma at Q19 (8192 x 64Y) for a column whose source lies at
// Q6 chroma position (x, y): five taps each way at luma position (2x, 2y),
// rows first as the linear model's luma pass makes them (each row's share
// rounded with warp_q15, the taps at Q15), then the columns at Q13. Rows and
// columns outside the frame's luma (rows 2 h2, columns 2 n) clamp to its edge.
inline int32_t warp_full_luma_one(const int16_t *const *win, int32_t lo, int32_t h2, int32_t n, int32_t x,
                                  int32_t y) {
    const WarpWeights &ww = warp_weights();
    constexpr int32_t half = kWarpPhaseBits - 1, odd = (1 << half) - 1;
    const int32_t x0 = x >> half, y0 = y >> half;
    int32_t wx[5], wy[5];
    warp_pair_taps(ww.w[2 * (x & odd)], wx);
    warp_pair_taps(ww.w[2 * (y & odd)], wy);
    const int16_t *rows[5];
    for (int k = 0; k < 5; ++k) rows[k] = win[warp_clamp(y0 - 1 + k, 0, 2 * h2 - 1) - 2 * lo];
    int32_t acc = 0;
    for (int k = 0; k < 5; ++k) {
        const int32_t col = warp_clamp(x0 - 1 + k, 0, 2 * n - 1);
        int32_t v = 0;
        for (int r = 0; r < 5; ++r) v += warp_q15(rows[r][col], 4 * wy[r]);
        acc += wx[k] * v;
    }
    return acc;
}

// Column i of the full model with detail: colour difference (65536 rho c,
// times 8) and luma (Q19) summed and rounded to 16R, less the colour
// difference before and the block's luma, which the frame still holds.
inline void warp_full_detail_one(const WarpFullRow &a, int32_t i) {
    const WarpTarget &t = a.out;
    const int32_t n = t.n, y4 = warp_ysum4(t.y0, t.y1, i);
    const int32_t hR = 8 * warp_bicubic_one(a.wR, a.lo, a.h2, n, a.xR[i], a.yR[i]) +
                       warp_full_luma_one(a.wY, a.lo, a.h2, n, a.xR[i], a.yR[i]);
    const int32_t hB = 8 * warp_bicubic_one(a.wB, a.lo, a.h2, n, a.xB[i], a.yB[i]) +
                       warp_full_luma_one(a.wY, a.lo, a.h2, n, a.xB[i], a.yB[i]);
    warp_apply_one(t, i, ((hR + (1 << 14)) >> 15) - t.r16[i] - y4, ((hB + (1 << 14)) >> 15) - t.b16[i] - y4);
}

inline void warp_row_one(const WarpRow &a, int32_t i) {
    warp_finish_one(a.out, i, warp_horizontal_one(a.tR, a.cR, i), warp_horizontal_one(a.tB, a.cB, i));
}

// Column i of the linear model with detail: colour difference (65536 rho c)
// and luma (Q18) added at Q18 and rounded to 16R, less the colour difference
// before and the block's luma, which the frame still holds.
inline void warp_detail_row_one(const WarpRow &a, int32_t i) {
    const WarpTarget &t = a.out;
    const int32_t y4 = warp_ysum4(t.y0, t.y1, i);
    const int32_t hR = 4 * warp_horizontal_one(a.tR, a.cR, i) + warp_luma_horizontal_one(a.vR, a.lR, i);
    const int32_t hB = 4 * warp_horizontal_one(a.tB, a.cB, i) + warp_luma_horizontal_one(a.vB, a.lB, i);
    warp_apply_one(t, i, ((hR + (1 << 13)) >> 14) - t.r16[i] - y4, ((hB + (1 << 13)) >> 14) - t.b16[i] - y4);
}

}  // namespace cac
