// The per-pixel chroma correction of one edge position, inline, for the
// exported cac_correction_cbcr / cac_correction_crcb and the correction_row
// kernel's portable form (and its vector forms' odd positions).
//
// It reads the strip's half-resolution luma, the scratch chroma plane and the
// strip's tables, and writes only the position's chroma pair in pInC and the
// 2x2 luma block under it in pInY. Integer arithmetic only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cac.h"
#include "correction/colour.h"
#include "module/geometry.h"

namespace cac {
namespace fix {

// A strip's constants: the frame's last half-resolution column and row, and
// its luma buffer, where column x of the whole frame is at x + base
// (avgOffset - x0).
struct Strip {
    int32_t maxCol, maxRow;
    const uint8_t *avg;
    ptrdiff_t base;
    int32_t avgStride;
};

inline Strip strip_of(const cac_param_t &p, const uint8_t *pAvgY, int32_t avgOffset, int32_t avgStride) {
    const uint32_t x0 = strip_origin(p.imageWidth, p.numThreads, p.blockId);
    return {static_cast<int32_t>(p.imageWidth / 2 - 1), static_cast<int32_t>(p.imageHeight / 2 - 1), pAvgY,
            static_cast<ptrdiff_t>(avgOffset) - static_cast<ptrdiff_t>(x0), avgStride};
}

struct Linear {
    int32_t r, g, b;
};

// Linear-light colour of a luma/chroma triple.
inline Linear linear(const cac_param_t &p, int32_t y, int32_t cb, int32_t cr) {
    int16_t r, g, b;
    cac::ycbcr_to_rgb(y, cb, cr, &r, &g, &b);
    return {p.invGammaR[r], p.invGammaG[g], p.invGammaB[b]};
}

// Q14 reciprocal of a linear G, a G of 0 counting as 1.
inline int32_t recip_g(int32_t g) { return divTab[g > 0 ? g : 1]; }

// Q7 ratio of v to the G whose reciprocal is q.
inline int32_t ratio(int32_t v, int32_t q) { return (v * q + 64) >> 7; }

// Channel times a Q7 gain, clamped to 0..255. The product is formed in 64 bits
// so that any int32 gain saturates instead of wrapping.
inline int32_t gained(int32_t v, int32_t gain) {
    const int64_t t = (static_cast<int64_t>(v) * gain) >> 7;
    return t < 0 ? 0 : (t > 255 ? 255 : static_cast<int32_t>(t));
}

inline int32_t clamp_index(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Q14 reciprocal of a blend span (span >= 0). divTab covers 0..384; wider
// spans get the same rounded reciprocal computed directly, 0 beyond 32768.
inline int64_t span_recip(int64_t span) {
    return span <= 384 ? divTab[span] : (16384 + span / 2) / span;
}

// New Q7 ratio of one channel: the own ratio pulled into [lo, hi], faded out
// linearly between the two difference thresholds. Thresholds are arbitrary
// int32 values, so the span, the distances and the sum are 64-bit.
inline int32_t new_ratio(int32_t own, int32_t lo, int32_t hi, int32_t diff, int32_t low,
                         int32_t high) {
    const int32_t clamped = own < lo ? lo : (own > hi ? hi : own);
    if (diff < low) return clamped;
    if (diff > high) return own;
    const int64_t span = static_cast<int64_t>(high) - low;
    const int64_t sum = static_cast<int64_t>(clamped) * (static_cast<int64_t>(high) - diff) +
                        static_cast<int64_t>(own) * (static_cast<int64_t>(diff) - low);
    // recip * span <= 16384 + span / 2 and both ratios are at most 32640, so
    // the result is at most 65280.
    return static_cast<int32_t>((span_recip(span) * sum) >> 14);
}

// Half-resolution offsets of each profile sample from the position, per code:
// the floor of half the full-resolution offset along the code's line.
struct Line {
    int n;
    int8_t dx[7];
    int8_t dy[7];
};

constexpr Line kLines[4] = {
    {5, {-1, -1, 0, 0, 1}, {-1, -1, 0, 0, 1}},               // main diagonal
    {5, {0, 0, 0, 0, 0}, {-1, -1, 0, 0, 1}},                 // vertical
    {5, {1, 0, 0, -1, -1}, {-1, -1, 0, 0, 1}},               // anti-diagonal
    {7, {-2, -1, -1, 0, 0, 1, 1}, {0, 0, 0, 0, 0, 0, 0}},   // horizontal
};

// True when the luma profile has the shape of a clean transition.
inline bool clean_profile(const int32_t *s, int n) {
    if (n == 5) {
        const int32_t head = (s[0] + s[1]) >> 1;
        const int32_t tail = (s[3] + s[4]) >> 1;
        const int32_t m = s[2];
        if (m > head && m > tail) return false;
        if (m < head && m < tail) return false;
        if (head > tail && s[1] > s[0]) return false;
        if (head < tail && s[3] > s[4]) return false;
        return true;
    }
    // 21845 / 65536 is just under a third: a sum that is a positive multiple
    // of 3 comes out one below its third.
    const int32_t head = ((s[0] + s[1] + s[2]) * 21845) >> 16;
    const int32_t tail = ((s[4] + s[5] + s[6]) * 21845) >> 16;
    const int32_t m = s[3];
    if (head == tail) return false;
    if (m > head && m > tail) return false;
    if (m < head && m < tail) return false;
    if (head > tail && s[2] > ((s[0] + s[1]) >> 1)) return false;
    if (head < tail && s[4] > ((s[5] + s[6]) >> 1)) return false;
    return true;
}

// kCb is the byte of a chroma pair that holds Cb: 0 for Cb-Cr, 1 for Cr-Cb.
//
// The stop tests have no side effects, so their order is free: the luma-only
// tests run first, before any chroma is read or converted.
template <int kCb>
inline void correct(int32_t code, const cac_param_t &p, const Strip &st, int32_t x, int32_t y,
                    const cac_threshold_t &th) {
    constexpr int kCr = 1 - kCb;
    if (code < 0 || code > 3) return;
    const Line &line = kLines[code];
    const int n = line.n;
    const int32_t maxCol = st.maxCol, maxRow = st.maxRow;

    // Luma sample (col, row) of the whole frame, through the strip's buffer.
    auto luma = [&](int32_t col, int32_t row) -> int32_t {
        return st.avg[static_cast<ptrdiff_t>(row) * st.avgStride + st.base + col];
    };

    int32_t s[7];
    int32_t colF = 0, rowF = 0, colL = 0, rowL = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t col = clamp_index(x + line.dx[i], maxCol);
        const int32_t row = clamp_index(y + line.dy[i], maxRow);
        s[i] = luma(col, row);
        if (i == 0) {
            colF = col;
            rowF = row;
        }
        if (i == n - 1) {
            colL = col;
            rowL = row;
        }
    }

    const int32_t sF = s[0];
    const int32_t sL = s[n - 1];
    if ((sF > sL ? sF : sL) < th.lumaTH) return;
    if (!clean_profile(s, n)) return;

    auto pair = [&](int32_t col, int32_t row) -> const uint8_t * {
        return p.pTmpC + static_cast<size_t>(row) * p.C_stride + 2 * static_cast<size_t>(col);
    };

    // The position: its own luma is the middle sample.
    const int32_t yc = s[n >> 1];
    const uint8_t *cp = pair(x, y);
    const Linear P = linear(p, yc, cp[kCb], cp[kCr]);
    const int32_t qP = recip_g(P.g);
    const int32_t rgP = ratio(P.r, qP);
    if (rgP < th.rgRatioMin || rgP > th.rgRatioMax) return;
    const int32_t bgP = ratio(P.b, qP);
    if (bgP < th.bgRatioMin || bgP > th.bgRatioMax) return;

    // The two ends of the profile.
    const uint8_t *cf = pair(colF, rowF);
    const uint8_t *cl = pair(colL, rowL);
    const Linear F = linear(p, sF, cf[kCb], cf[kCr]);
    const Linear L = linear(p, sL, cl[kCb], cl[kCr]);
    const int32_t qF = recip_g(F.g);
    const int32_t qL = recip_g(L.g);
    const int32_t rgF = ratio(F.r, qF), rgL = ratio(L.r, qL);
    const int32_t bgF = ratio(F.b, qF), bgL = ratio(L.b, qL);
    const int32_t rgLo = rgF < rgL ? rgF : rgL, rgHi = rgF < rgL ? rgL : rgF;
    const int32_t bgLo = bgF < bgL ? bgF : bgL, bgHi = bgF < bgL ? bgL : bgF;
    if (rgLo <= rgP && rgP <= rgHi && bgLo <= bgP && bgP <= bgHi) return;

    // Gained ratio of the mean of the ends against that of the position.
    const int32_t qAvg = recip_g((F.g + L.g) >> 1);
    const int32_t gRF = gained(F.r, p.rGain), gRL = gained(L.r, p.rGain);
    const int32_t gBF = gained(F.b, p.bGain), gBL = gained(L.b, p.bGain);
    const int32_t dR = ratio((gRF + gRL) >> 1, qAvg) - ratio(gained(P.r, p.rGain), qP);
    const int32_t dB = ratio((gBF + gBL) >> 1, qAvg) - ratio(gained(P.b, p.bGain), qP);
    const int32_t diffR = dR < 0 ? -dR : dR;
    const int32_t diffB = dB < 0 ? -dB : dB;
    if (diffR > th.rDiffHigh && diffB > th.bDiffHigh) return;

    const int32_t rgNew = new_ratio(rgP, rgLo, rgHi, diffR, th.rDiffLow, th.rDiffHigh);
    const int32_t bgNew = new_ratio(bgP, bgLo, bgHi, diffB, th.bDiffLow, th.bDiffHigh);
    const int32_t gm = P.g > 0 ? P.g : 1;
    const int32_t rn = clamp_index((rgNew * gm) >> 7, 255);
    const int32_t bn = clamp_index((bgNew * gm) >> 7, 255);

    uint8_t yn, cbn, crn;
    cac::rgb_to_ycbcr(p.gammaR[rn], p.gammaG[P.g], p.gammaB[bn], &yn, &cbn, &crn);

    uint8_t *out = p.pInC + static_cast<size_t>(y) * p.C_stride + 2 * static_cast<size_t>(x);
    out[kCb] = cbn;
    out[kCr] = crn;

    // Each luma pixel moves by the change against the half-resolution luma.
    const int32_t delta = yn - yc;
    uint8_t *row0 = p.pInY + 2 * static_cast<size_t>(y) * p.Y_stride + 2 * static_cast<size_t>(x);
    uint8_t *row1 = row0 + p.Y_stride;
    row0[0] = static_cast<uint8_t>(clamp_index(row0[0] + delta, 255));
    row0[1] = static_cast<uint8_t>(clamp_index(row0[1] + delta, 255));
    row1[0] = static_cast<uint8_t>(clamp_index(row1[0] + delta, 255));
    row1[1] = static_cast<uint8_t>(clamp_index(row1[1] + delta, 255));
}

}  // namespace fix
}  // namespace cac
