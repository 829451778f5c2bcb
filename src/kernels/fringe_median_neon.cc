// Fringe median rows, NEON form (32-bit ARM and AArch64): the gates and the
// medians of 8 positions at a time in vectors, the same integer arithmetic as
// the shared scalar decision (which takes each row's first two positions and
// its tail), so the bytes are the portable form's.
#include <arm_neon.h>

#include "kernels/forms.h"
#include "kernels/fringe_median_scalar.h"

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

// k0 d0 + k1 d1 on the four lanes of int16 pairs given as their first and second bytes' values.
inline int32x4_t dot(int16x4_t d0, int16x4_t d1, int32x4_t k0, int32x4_t k1) {
    return vmlaq_s32(vmulq_s32(vmovl_s16(d0), k0), vmovl_s16(d1), k1);
}

inline uint16x4_t half(uint16x8_t v, int h) { return h ? vget_high_u16(v) : vget_low_u16(v); }

// Sums of products over 25 pairs a[i] b[i], per position, in 32 bits (four positions of half h).
inline int32x4_t dot25(const uint16x8_t *a, const uint16x8_t *b, int h) {
    uint32x4_t s = vmull_u16(half(a[0], h), half(b[0], h));
    for (int i = 1; i < 25; ++i) s = vmlal_u16(s, half(a[i], h), half(b[i], h));
    return vreinterpretq_s32_u32(s);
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

// The decision of the scalar span on 8 positions at x (x >= 2, x + 10 <= n:
// every column of their windows inside the row). A 16-bit lane is one
// position: its guide, or its pair (first byte low). Where a pair changes, the
// 8 pairs and the 16 luma bytes under them are stored whole, unchanged bytes as
// they were.
inline void median_block_neon(const FringeMedianRow &a, const MedianConsts &k, int32_t x) {
    const uint8x8_t band = vld1_u8(a.band + x);
    if (vget_lane_u64(vreinterpret_u64_u8(band), 0) == 0) return;
    uint16x8_t g[25];
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) g[5 * j + i] = vld1q_u16(a.g[j] + x + i - 2);
    uint16x8_t lo = g[0], hi = g[0];
    for (int i = 1; i < 25; ++i) lo = vminq_u16(lo, g[i]), hi = vmaxq_u16(hi, g[i]);
    const uint16x8_t wide = vmovl_u8(band);
    uint16x8_t pass = vandq_u16(vtstq_u16(wide, wide), vcgeq_u16(vsubq_u16(hi, lo), k.range));
    if (!any(pass)) return;
    // The chroma of the window: pairs of 8 positions, and each component widened.
    uint8x16_t c[25];
    uint16x8_t cc[2][25];
    const uint16x8_t byte = vdupq_n_u16(0xFF);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
            const uint8x16_t v = c[5 * j + i] = vld1q_u8(a.c[j] + 2 * (x + i - 2));
            cc[0][5 * j + i] = vandq_u16(vreinterpretq_u16_u8(v), byte);
            cc[1][5 * j + i] = vshrq_n_u16(vreinterpretq_u16_u8(v), 8);
        }
    // Moments: sums at most 25500 (guide) and 6375 (chroma) in 16 bits; products in 32.
    uint16x8_t sy = g[0], sc[2] = {cc[0][0], cc[1][0]};
    for (int i = 1; i < 25; ++i)
        sy = vaddq_u16(sy, g[i]), sc[0] = vaddq_u16(sc[0], cc[0][i]), sc[1] = vaddq_u16(sc[1], cc[1][i]);
    uint32x4_t ok[2];
    for (int h = 0; h < 2; ++h) {
        const int32x4_t scc[2] = {dot25(cc[0], cc[0], h), dot25(cc[1], cc[1], h)};
        const int32x4_t syc[2] = {dot25(g, cc[0], h), dot25(g, cc[1], h)};
        ok[h] = varied(k, sy, sc, dot25(g, g, h), scc, syc, h);
    }
    pass = vandq_u16(pass, vcombine_u16(vmovn_u32(ok[0]), vmovn_u32(ok[1])));
    if (!any(pass)) return;
    // The medians of both components at once, a byte lane each: the largest t with at most
    // 12 of the 25 values below it, a bit at a time from the top.
    const uint8x16_t twelve = vdupq_n_u8(12);
    uint8x16_t med = vdupq_n_u8(0);
    for (int bit = 7; bit >= 0; --bit) {
        const uint8x16_t t = vorrq_u8(med, vdupq_n_u8(uint8_t(1u << bit)));
        uint8x16_t count = vdupq_n_u8(0);
        for (const uint8x16_t &v : c) count = vsubq_u8(count, vcltq_u8(v, t));
        med = vbslq_u8(vcleq_u8(count, twelve), t, med);
    }
    const uint8x16_t cp = vld1q_u8(a.c[2] + 2 * x);
    const uint8x16_t out = vbslq_u8(u8(pass), med, cp);
    const uint16x8_t out16 = vreinterpretq_u16_u8(out), cp16 = vreinterpretq_u16_u8(cp);
    if (!any(veorq_u16(out16, cp16))) return;
    vst1q_u8(a.outC + 2 * x, out);
    // The luma that keeps green, (yB dB + yR dR + 32768) >> 16, added with saturation
    // to both columns of each position in every luma row.
    const int16x8_t e0 = vreinterpretq_s16_u16(vsubq_u16(vandq_u16(out16, byte), vandq_u16(cp16, byte)));
    const int16x8_t e1 = vreinterpretq_s16_u16(vsubq_u16(vshrq_n_u16(out16, 8), vshrq_n_u16(cp16, 8)));
    const int32x4_t round = vdupq_n_s32(32768);
    const int16x8_t dy = vcombine_s16(
        vmovn_s32(vshrq_n_s32(vaddq_s32(dot(vget_low_s16(e0), vget_low_s16(e1), k.y0, k.y1), round), 16)),
        vmovn_s32(vshrq_n_s32(vaddq_s32(dot(vget_high_s16(e0), vget_high_s16(e1), k.y0, k.y1), round), 16)));
    const int16x8x2_t dy2 = vzipq_s16(dy, dy);
    for (uint8_t *row : a.outY) {
        if (row == nullptr) break;
        const uint8x16_t v = vld1q_u8(row + 2 * x);
        const int16x8_t l = vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(v))), dy2.val[0]);
        const int16x8_t r = vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(v))), dy2.val[1]);
        vst1q_u8(row + 2 * x, vcombine_u8(vqmovun_s16(l), vqmovun_s16(r)));
    }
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
    int32_t x = 2;
    for (; x + 10 <= a.n; x += 8) median_block_neon(a, k, x);
    fringe_median_span(a, x, a.n);
}

}  // namespace cac
