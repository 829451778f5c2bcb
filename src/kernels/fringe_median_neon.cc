// Fringe median rows, NEON form (32-bit ARM and AArch64): the gates and the
// medians of 8 positions at a time in vectors, the same integer arithmetic as
// the shared scalar decision (which takes each row's first two positions and
// its tail), so the bytes are the portable form's.
#include <arm_neon.h>

#include <utility>

#include "kernels/forms.h"
#include "kernels/fringe_median_scalar.h"
#include "kernels/keep_green_neon.h"
#include "kernels/median25.h"

namespace cac {
namespace {

struct MedianConsts {
    uint16x8_t range;  // range4, clamped to 0 .. 65535
    int32x4_t minVar;  // minVar x 625 - 1, clamped to the int32 range
    int32x4_t u16;
    int32x4_t y0, y1;  // the luma factors of a pair's first and second byte
};

inline uint8x16_t u8(uint16x8_t v) { return vreinterpretq_u8_u16(v); }

inline bool any(uint16x8_t v) {
    const uint64x2_t w = vreinterpretq_u64_u16(v);
    return (vgetq_lane_u64(w, 0) | vgetq_lane_u64(w, 1)) != 0;
}

inline uint16x4_t half(uint16x8_t v, int h) { return h ? vget_high_u16(v) : vget_low_u16(v); }

// Sums over the five rows of columns c0 .. c0 + kColumns - 1, in 16 bits (guide at
// most 5100, chroma 1275) and in 32 (products), each at its column's index.
constexpr int32_t kBlocks = 8;  // blocks of 8 positions per chunk
constexpr int32_t kColumns = 8 * kBlocks + 4;

struct Columns {
    uint16_t lo[kColumns], hi[kColumns], sy[kColumns], sc[2][kColumns];
    int32_t syy[kColumns], scc[2][kColumns], syc[2][kColumns];
};

// The guide's extremes of 8 columns at c (index i).
inline void extremes8(const FringeMedianRow &a, int32_t c, Columns &s, int32_t i) {
    uint16x8_t lo = vld1q_u16(a.g[0] + c), hi = lo;
    for (int j = 1; j < 5; ++j) {
        const uint16x8_t g = vld1q_u16(a.g[j] + c);
        lo = vminq_u16(lo, g), hi = vmaxq_u16(hi, g);
    }
    vst1q_u16(s.lo + i, lo);
    vst1q_u16(s.hi + i, hi);
}

// Sum over five rows of a[j] b[j], per column, in 32 bits (the four columns of half h).
inline int32x4_t dot5(const uint16x8_t *a, const uint16x8_t *b, int h) {
    uint32x4_t s = vmull_u16(half(a[0], h), half(b[0], h));
    for (int j = 1; j < 5; ++j) s = vmlal_u16(s, half(a[j], h), half(b[j], h));
    return vreinterpretq_s32_u32(s);
}

// The moments' sums of 8 columns at c (index i).
inline void moments8(const FringeMedianRow &a, int32_t c, Columns &s, int32_t i) {
    const uint16x8_t byte = vdupq_n_u16(0xFF);
    uint16x8_t g[5], v[2][5];
    for (int j = 0; j < 5; ++j) {
        g[j] = vld1q_u16(a.g[j] + c);
        const uint16x8_t p = vreinterpretq_u16_u8(vld1q_u8(a.c[j] + 2 * c));
        v[0][j] = vandq_u16(p, byte), v[1][j] = vshrq_n_u16(p, 8);
    }
    uint16x8_t sy = g[0], sc0 = v[0][0], sc1 = v[1][0];
    for (int j = 1; j < 5; ++j) sy = vaddq_u16(sy, g[j]), sc0 = vaddq_u16(sc0, v[0][j]), sc1 = vaddq_u16(sc1, v[1][j]);
    vst1q_u16(s.sy + i, sy);
    vst1q_u16(s.sc[0] + i, sc0);
    vst1q_u16(s.sc[1] + i, sc1);
    for (int h = 0; h < 2; ++h) {
        vst1q_s32(s.syy + i + 4 * h, dot5(g, g, h));
        for (int m = 0; m < 2; ++m) {
            vst1q_s32(s.scc[m] + i + 4 * h, dot5(v[m], v[m], h));
            vst1q_s32(s.syc[m] + i + 4 * h, dot5(g, v[m], h));
        }
    }
}

// Sums of the five entries from p of a column array.
inline uint16x8_t sum5(const uint16_t *p) {
    uint16x8_t s = vld1q_u16(p);
    for (int o = 1; o < 5; ++o) s = vaddq_u16(s, vld1q_u16(p + o));
    return s;
}

inline int32x4_t sum5(const int32_t *p) {
    int32x4_t s = vld1q_s32(p);
    for (int o = 1; o < 5; ++o) s = vaddq_s32(s, vld1q_s32(p + o));
    return s;
}

// Where every gate but the range passes, on the four positions of half h, as a
// 32-bit lane mask: vc >= minVar x 625 and 16 res >= u16 vc vy, res = v0 vy -
// cov0^2 + v1 vy - cov1^2 in int64 (vc u16 fits in 32 bits for u16 <= 16).
inline uint32x4_t varied(const MedianConsts &k, uint16x8_t sy, const uint16x8_t *sc, int32x4_t syy,
                         const int32x4_t *scc, const int32x4_t *syc, int h) {
    const int32x4_t y = vreinterpretq_s32_u32(vmovl_u16(half(sy, h)));
    const int32x4_t s0 = vreinterpretq_s32_u32(vmovl_u16(half(sc[0], h)));
    const int32x4_t s1 = vreinterpretq_s32_u32(vmovl_u16(half(sc[1], h)));
    // 25^2 x the variances and covariances: at most 650 M, within int32.
    const int32x4_t vy = vmlsq_s32(vmulq_n_s32(syy, 25), y, y);
    const int32x4_t v0 = vmlsq_s32(vmulq_n_s32(scc[0], 25), s0, s0);
    const int32x4_t v1 = vmlsq_s32(vmulq_n_s32(scc[1], 25), s1, s1);
    const int32x4_t cov0 = vmlsq_s32(vmulq_n_s32(syc[0], 25), y, s0);
    const int32x4_t cov1 = vmlsq_s32(vmulq_n_s32(syc[1], 25), y, s1);
    const int32x4_t vc = vaddq_s32(v0, v1), vcu = vmulq_s32(vc, k.u16);
    int32x2_t fail[2];
    for (int q = 0; q < 2; ++q) {
        auto part = [q](int32x4_t v) { return q ? vget_high_s32(v) : vget_low_s32(v); };
        int64x2_t res = vmull_s32(part(v0), part(vy));
        res = vmlal_s32(res, part(v1), part(vy));
        res = vmlsl_s32(res, part(cov0), part(cov0));
        res = vmlsl_s32(res, part(cov1), part(cov1));
        // Both sides within 2^61: their difference's sign is the comparison.
        const int64x2_t d = vsubq_s64(vshlq_n_s64(res, 4), vmull_s32(part(vcu), part(vy)));
        fail[q] = vmovn_s64(vshrq_n_s64(d, 63));
    }
    return vbicq_u32(vcgtq_s32(vc, k.minVar), vreinterpretq_u32_s32(vcombine_s32(fail[0], fail[1])));
}

// The positions of a block at x of the chunk whose columns start at c0 that are in the
// band and whose window's guide range reaches range4 (16-bit lane masks).
inline uint16x8_t ranged(const FringeMedianRow &a, const MedianConsts &k, const Columns &s, int32_t c0, int32_t x) {
    const uint16x8_t band = vmovl_u8(vld1_u8(a.band + x));
    const int32_t i = x - 2 - c0;
    uint16x8_t lo = vld1q_u16(s.lo + i), hi = vld1q_u16(s.hi + i);
    for (int o = 1; o < 5; ++o) lo = vminq_u16(lo, vld1q_u16(s.lo + i + o)), hi = vmaxq_u16(hi, vld1q_u16(s.hi + i + o));
    return vandq_u16(vtstq_u16(band, band), vcgeq_u16(vsubq_u16(hi, lo), k.range));
}

// Gate I of the median network, on byte lanes.
template <size_t I>
inline void gate(uint8x16_t *c) {
    constexpr MedianGate g = kMedian25[I];
    const uint8x16_t lo = c[g.lo], hi = c[g.hi];
    if constexpr (g.keep != kMax) c[g.lo] = vminq_u8(lo, hi);
    if constexpr (g.keep != kMin) c[g.hi] = vmaxq_u8(lo, hi);
}

template <size_t... I>
inline void median25(uint8x16_t *c, std::index_sequence<I...>) {
    (gate<I>(c), ...);
}

// The rest of the decision of the scalar span on the 8 positions at x that `pass`
// holds (x >= 2, x + 10 <= n: every column of their windows inside the row), from the
// chunk's columns. A 16-bit lane is one position: its guide, or its pair (first byte
// low). Where a pair changes, the 8 pairs and the 16 luma bytes under them are stored
// whole, unchanged bytes as they were.
inline void median_block_neon(const FringeMedianRow &a, const MedianConsts &k, const Columns &s, int32_t c0,
                              int32_t x, uint16x8_t pass) {
    const int32_t i = x - 2 - c0;
    // Moments: window sums at most 25500 (guide) and 6375 (chroma) in 16 bits.
    const uint16x8_t sy = sum5(s.sy + i), sc[2] = {sum5(s.sc[0] + i), sum5(s.sc[1] + i)};
    uint32x4_t ok[2];
    for (int h = 0; h < 2; ++h) {
        const int32_t j = i + 4 * h;
        const int32x4_t scc[2] = {sum5(s.scc[0] + j), sum5(s.scc[1] + j)};
        const int32x4_t syc[2] = {sum5(s.syc[0] + j), sum5(s.syc[1] + j)};
        ok[h] = varied(k, sy, sc, sum5(s.syy + j), scc, syc, h);
    }
    pass = vandq_u16(pass, vcombine_u16(vmovn_u32(ok[0]), vmovn_u32(ok[1])));
    if (!any(pass)) return;
    uint8x16_t c[25];
    for (int j = 0; j < 5; ++j)
        for (int o = 0; o < 5; ++o) c[5 * j + o] = vld1q_u8(a.c[j] + 2 * (x + o - 2));
    // The medians of both components at once, a byte lane each.
    median25(c, std::make_index_sequence<kMedian25Gates>());
    const uint8x16_t med = c[kMedian25Result];
    const uint8x16_t cp = vld1q_u8(a.c[2] + 2 * x);
    const uint8x16_t out = vbslq_u8(u8(pass), med, cp);
    const uint16x8_t out16 = vreinterpretq_u16_u8(out), cp16 = vreinterpretq_u16_u8(cp);
    if (!any(veorq_u16(out16, cp16))) return;
    vst1q_u8(a.outC + 2 * x, out);
    keep_green_neon(a.outY, x, out16, cp16, k.y0, k.y1);
}

}  // namespace

// Positions 2 .. n - 3 8 at a time, the rest as the portable form takes them. A
// share u16 beyond 0..16 (where the scalar products leave 64 bits) goes whole to it.
void fringe_median_row_neon(const FringeMedianRow &a) {
    if (a.u16 < 0 || a.u16 > 16 || a.n < 12) return fringe_median_span(a, 0, a.n);
    fringe_median_span(a, 0, 2);
    MedianConsts k;
    k.range = vdupq_n_u16(uint16_t(std::clamp(a.range4, 0, 0xFFFF)));
    k.minVar = vdupq_n_s32(int32_t(std::clamp(int64_t(a.minVar) * 625 - 1, int64_t(INT32_MIN), int64_t(INT32_MAX))));
    k.u16 = vdupq_n_s32(a.u16);
    k.y0 = vdupq_n_s32(a.crFirst ? a.yR : a.yB), k.y1 = vdupq_n_s32(a.crFirst ? a.yB : a.yR);
    // Chunks of up to kBlocks blocks: the guide's extremes of their columns, and where
    // some position is in the band with the range, the moments' sums too.
    Columns s;
    int32_t x = 2;
    for (int32_t blocks; (blocks = std::min(kBlocks, (a.n - 2 - x) / 8)) > 0; x += 8 * blocks) {
        const int32_t c0 = x - 2, m = 8 * blocks + 4;  // columns c0 .. c0 + m - 1, all inside the row
        for (int32_t i = 0; i < m; i += 8) extremes8(a, c0 + std::min(i, m - 8), s, std::min(i, m - 8));
        uint16x8_t pass[kBlocks];
        uint16x8_t some = vdupq_n_u16(0);
        for (int32_t b = 0; b < blocks; ++b) some = vorrq_u16(some, pass[b] = ranged(a, k, s, c0, x + 8 * b));
        if (!any(some)) continue;
        for (int32_t i = 0; i < m; i += 8) moments8(a, c0 + std::min(i, m - 8), s, std::min(i, m - 8));
        for (int32_t b = 0; b < blocks; ++b)
            if (any(pass[b])) median_block_neon(a, k, s, c0, x + 8 * b, pass[b]);
    }
    fringe_median_span(a, x, a.n);
}

}  // namespace cac
