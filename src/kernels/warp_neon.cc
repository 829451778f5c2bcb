// Lateral realignment rows, NEON form (32-bit ARM and AArch64, intrinsics):
// 8 chroma pairs per step, the tails with the scalar steps of warp.h.
#include <arm_neon.h>

#include "kernels/forms.h"
#include "kernels/warp.h"

namespace cac {
namespace {

// One tap of 8 columns: the sources at s times the tap's weights, added.
inline void tap(int32x4_t &lo, int32x4_t &hi, const int16_t *s, int16x8_t w) {
    const int16x8_t v = vld1q_s16(s);
    lo = vmlal_s16(lo, vget_low_s16(v), vget_low_s16(w));
    hi = vmlal_s16(hi, vget_high_s16(v), vget_high_s16(w));
}

// Horizontal sums of the 8 columns of block b at 65536R. vld2 splits a pair of
// taps' interleaved weights into one vector per tap; the sixth tap (weight 0)
// is skipped.
inline void horizontal8(const int16_t *t, const WarpColumns &c, int32_t b, int32x4_t &lo,
                        int32x4_t &hi) {
    const int16_t *s = t + c.base[b];
    const int16_t *w = c.w + b * kWarpBlockWeights;
    const int16x8x2_t w01 = vld2q_s16(w), w23 = vld2q_s16(w + 16), w45 = vld2q_s16(w + 32);
    lo = hi = vdupq_n_s32(0);
    tap(lo, hi, s, w01.val[0]);
    tap(lo, hi, s + 1, w01.val[1]);
    tap(lo, hi, s + 2, w23.val[0]);
    tap(lo, hi, s + 3, w23.val[1]);
    tap(lo, hi, s + 4, w45.val[0]);
}

// Change of a channel at 16R: the resampled value rounded from 65536R, less
// the value before (both fit 16 bits).
inline int16x8_t change8(const int16_t *t, const WarpColumns &c, int32_t b, const int16_t *old) {
    int32x4_t lo, hi;
    horizontal8(t, c, b, lo, hi);
    return vsubq_s16(vcombine_s16(vrshrn_n_s32(lo, 12), vrshrn_n_s32(hi, 12)), vld1q_s16(old));
}

// The change of luma, Cr or Cb in levels from dR and dB at 16R:
// (q15(dR, kR) + q15(dB, kB) + 8) >> 4, vqrdmulh rounding as warp_q15 does.
inline int16x8_t mix(int16x8_t dR, int16x8_t dB, int16_t kR, int16_t kB) {
    return vrshrq_n_s16(vaddq_s16(vqrdmulhq_n_s16(dR, kR), vqrdmulhq_n_s16(dB, kB)), 4);
}

// 8 bytes moved by 8 signed lanes, saturated to 0..255.
inline uint8x8_t add_sat(uint8x8_t v, int16x8_t d) {
    return vqmovun_s16(vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(v)), d));
}

// 8 luma pixel pairs of a row, each pair moved by its lane of dy.
inline void move_luma(uint8_t *row, int16x8x2_t dy2) {
    const uint8x16_t v = vld1q_u8(row);
    vst1q_u8(row, vcombine_u8(add_sat(vget_low_u8(v), dy2.val[0]), add_sat(vget_high_u8(v), dy2.val[1])));
}

}  // namespace

void warp_rb_neon(const uint8_t *y0, const uint8_t *y1, const uint8_t *c, int32_t n,
                  int32_t crFirst, const WarpMatrix &m, int16_t *r16, int16_t *b16) {
    const uint8x8_t bias = vdup_n_u8(128);
    const int16_t toR = m.toR, toB = m.toB;  // copies: the stores may alias the record
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Pair sums of the upper row plus the lower row's: at most 1020.
        const uint16x8_t ysum = vpadalq_u8(vpaddlq_u8(vld1q_u8(y0 + 2 * i)), vld1q_u8(y1 + 2 * i));
        const uint8x8x2_t pc = vld2_u8(c + 2 * i);
        // Byte - 128 in 16 bits: the wrapped unsigned difference read as signed.
        const int16x8_t first = vreinterpretq_s16_u16(vsubl_u8(pc.val[0], bias));
        const int16x8_t second = vreinterpretq_s16_u16(vsubl_u8(pc.val[1], bias));
        const int16x8_t cb = crFirst ? second : first, cr = crFirst ? first : second;
        const int16x8_t y4 = vshlq_n_s16(vreinterpretq_s16_u16(ysum), 2);
        // (32 cr toR * 2 + 2^15) >> 16 = (cr toR + 512) >> 10; 32 cr fits 13 bits.
        vst1q_s16(r16 + i, vaddq_s16(y4, vqrdmulhq_n_s16(vshlq_n_s16(cr, 5), toR)));
        vst1q_s16(b16 + i, vaddq_s16(y4, vqrdmulhq_n_s16(vshlq_n_s16(cb, 5), toB)));
    }
    for (; i < n; ++i) warp_rb_one(y0, y1, c, i, crFirst, m, r16, b16);
}

void warp_vertical_neon(const int16_t *s0, const int16_t *s1, const int16_t *s2,
                        const int16_t *s3, const int16_t *w, int32_t n, int16_t *dst) {
    const int16x4_t wv = vld1_s16(w);  // once: dst may alias w, so a lane use would reload it
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const int16x8_t a = vld1q_s16(s0 + x), b = vld1q_s16(s1 + x), c = vld1q_s16(s2 + x),
                        d = vld1q_s16(s3 + x);
        int32x4_t lo = vmull_lane_s16(vget_low_s16(a), wv, 0);
        int32x4_t hi = vmull_lane_s16(vget_high_s16(a), wv, 0);
        lo = vmlal_lane_s16(lo, vget_low_s16(b), wv, 1);
        hi = vmlal_lane_s16(hi, vget_high_s16(b), wv, 1);
        lo = vmlal_lane_s16(lo, vget_low_s16(c), wv, 2);
        hi = vmlal_lane_s16(hi, vget_high_s16(c), wv, 2);
        lo = vmlal_lane_s16(lo, vget_low_s16(d), wv, 3);
        hi = vmlal_lane_s16(hi, vget_high_s16(d), wv, 3);
        vst1q_s16(dst + x, vcombine_s16(vrshrn_n_s32(lo, 12), vrshrn_n_s32(hi, 12)));  // (v + 2048) >> 12
    }
    for (; x < n; ++x) dst[x] = warp_vertical_one(s0[x], s1[x], s2[x], s3[x], w);
}

void warp_row_neon(const WarpRow &a) {
    // Copies: the frame's bytes may alias the record, which would make every
    // store reload its fields.
    const WarpTarget t = a.out;
    const WarpColumns cR = a.cR, cB = a.cB;
    const int16_t *tR = a.tR, *tB = a.tB;
    // The scalar tail takes the last column when an odd luma column follows it.
    const WarpMatrix m = *t.m;
    const int32_t end = t.n - (t.oddColumn != 0 ? 1 : 0);
    int32_t i = 0;
    for (; i + 8 <= end; i += 8) {
        const int32_t b = i / kWarpBlock;
        const int16x8_t dR = change8(tR, cR, b, t.r16 + i), dB = change8(tB, cB, b, t.b16 + i);
        const int16x8_t dy = mix(dR, dB, m.yR, m.yB);
        const int16x8_t dcr = mix(dR, dB, m.crR, m.crB), dcb = mix(dR, dB, m.cbR, m.cbB);
        uint8x8x2_t pc = vld2_u8(t.c + 2 * i);
        pc.val[0] = add_sat(pc.val[0], t.crFirst ? dcr : dcb);
        pc.val[1] = add_sat(pc.val[1], t.crFirst ? dcb : dcr);
        vst2_u8(t.c + 2 * i, pc);
        const int16x8x2_t dy2 = vzipq_s16(dy, dy);  // one lane per luma pixel of the pairs
        move_luma(t.y0 + 2 * i, dy2);
        move_luma(t.y1 + 2 * i, dy2);
        if (t.y2 != nullptr) move_luma(t.y2 + 2 * i, dy2);
    }
    for (; i < t.n; ++i) warp_row_one(a, i);
}

}  // namespace cac
