// Lateral realignment rows, NEON form (32-bit ARM and AArch64, intrinsics):
// 8 chroma pairs per step, the tails with the scalar steps of warp.h.
#include <arm_neon.h>

#include "kernels/forms.h"
#include "kernels/warp.h"

// GCC's scheduling before register allocation hoists a step's loads ahead of
// their use and spills them in the row kernels below (32-bit ARM has 16
// vector registers); they are compiled without it.
#if defined(__GNUC__) && !defined(__clang__)
#define CAC_NO_EARLY_SCHEDULE __attribute__((optimize("no-schedule-insns")))
#else
#define CAC_NO_EARLY_SCHEDULE
#endif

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

// horizontal8 with the five taps shifted out of one load of 16 values.
inline void horizontal8_ext(const int16_t *t, const WarpColumns &c, int32_t b, int32x4_t &lo,
                            int32x4_t &hi) {
    const int16_t *s = t + c.base[b];
    const int16_t *w = c.w + b * kWarpBlockWeights;
    // Taps 1..4 of column l lie at s + l + 1 .. s + l + 4, within s .. s + 11.
    const int16x4_t after = vld1_s16(s + 8);
    const int16x8_t a = vld1q_s16(s), n = vcombine_s16(after, after);
    const int16x8x2_t w01 = vld2q_s16(w), w23 = vld2q_s16(w + 16), w45 = vld2q_s16(w + 32);
    lo = vmull_s16(vget_low_s16(a), vget_low_s16(w01.val[0]));
    hi = vmull_s16(vget_high_s16(a), vget_high_s16(w01.val[0]));
    const int16x8_t s1 = vextq_s16(a, n, 1), s2 = vextq_s16(a, n, 2), s3 = vextq_s16(a, n, 3), s4 = vextq_s16(a, n, 4);
    lo = vmlal_s16(lo, vget_low_s16(s1), vget_low_s16(w01.val[1]));
    hi = vmlal_s16(hi, vget_high_s16(s1), vget_high_s16(w01.val[1]));
    lo = vmlal_s16(lo, vget_low_s16(s2), vget_low_s16(w23.val[0]));
    hi = vmlal_s16(hi, vget_high_s16(s2), vget_high_s16(w23.val[0]));
    lo = vmlal_s16(lo, vget_low_s16(s3), vget_low_s16(w23.val[1]));
    hi = vmlal_s16(hi, vget_high_s16(s3), vget_high_s16(w23.val[1]));
    lo = vmlal_s16(lo, vget_low_s16(s4), vget_low_s16(w45.val[0]));
    hi = vmlal_s16(hi, vget_high_s16(s4), vget_high_s16(w45.val[0]));
}

// Adds the horizontal sums of the 8 columns of block b of a luma pass (two
// pass columns a step) at Q18 to lo and hi: vld2 splits 16 adjacent values
// into the even and odd taps of a pair, as it splits their weights.
inline void luma_horizontal8(const int16_t *v, const WarpColumns &c, int32_t b, int32x4_t &lo,
                             int32x4_t &hi) {
    const int16_t *s = v + c.base[b];
    const int16_t *w = c.w + b * kWarpBlockWeights;
    for (int p = 0; p < 3; ++p) {
        const int16x8x2_t sv = vld2q_s16(s + 2 * p), wv = vld2q_s16(w + 16 * p);
        for (int k = 0; k < 2; ++k) {
            lo = vmlal_s16(lo, vget_low_s16(sv.val[k]), vget_low_s16(wv.val[k]));
            hi = vmlal_s16(hi, vget_high_s16(sv.val[k]), vget_high_s16(wv.val[k]));
        }
    }
}

// 8 bytes moved by 8 signed lanes, saturated to 0..255: the widening add of
// the bytes as unsigned gives the same bits as the signed sum.
// 4 Ysum of the 8 blocks from column pair i: pair sums of the upper row plus
// the lower row's, at most 1020.
inline int16x8_t ysum4(const uint8_t *y0, const uint8_t *y1, int32_t i) {
    const uint16x8_t ysum = vpadalq_u8(vpaddlq_u8(vld1q_u8(y0 + 2 * i)), vld1q_u8(y1 + 2 * i));
    return vshlq_n_s16(vreinterpretq_s16_u16(ysum), 2);
}

inline uint8x8_t add_sat(uint8x8_t v, int16x8_t d) {
    return vqmovun_s16(vreinterpretq_s16_u16(vaddw_u8(vreinterpretq_u16_s16(d), v)));
}

// 8 luma pixel pairs of a row, each pair moved by its lane of dy.
inline void move_luma(uint8_t *row, int16x8x2_t dy2) {
    const uint8x16_t v = vld1q_u8(row);
    vst1q_u8(row, vcombine_u8(add_sat(vget_low_u8(v), dy2.val[0]), add_sat(vget_high_u8(v), dy2.val[1])));
}

// Change of a channel at 16R: the resampled values rounded from 65536R, less
// the values before (both fit 16 bits).
inline int16x8_t change8(int32x4_t hLo, int32x4_t hHi, const int16_t *old) {
    return vsubq_s16(vcombine_s16(vrshrn_n_s32(hLo, 12), vrshrn_n_s32(hHi, 12)), vld1q_s16(old));
}

// The matrix's six products in two vectors, loaded once per row: lanes yR, yB,
// crR, crB of the first and cbR, cbB of the second.
struct Mix {
    int16x4_t a, b;
    explicit Mix(const WarpMatrix &m) {
        const int16_t first[4] = {m.yR, m.yB, m.crR, m.crB}, second[4] = {m.cbR, m.cbB, 0, 0};
        a = vld1_s16(first);
        b = vld1_s16(second);
    }
};

// The change of luma, Cr or Cb in levels from dR and dB at 16R:
// (q15(dR, kR) + q15(dB, kB) + 8) >> 4, vqrdmulh rounding as warp_q15 does.
template <int r, int b>
inline int16x8_t mix(int16x8_t dR, int16x8_t dB, int16x4_t k) {
    return vrshrq_n_s16(vaddq_s16(vqrdmulhq_lane_s16(dR, k, r), vqrdmulhq_lane_s16(dB, k, b)), 4);
}

// Writes columns i .. i + 7 from the changes of their R and B at 16R, as
// warp_apply_one does with the target's matrix m.
inline void apply8(const WarpTarget &t, const Mix &m, int32_t i, int16x8_t dR, int16x8_t dB) {
    const int16x8_t dy = mix<0, 1>(dR, dB, m.a);
    const int16x8_t dcr = mix<2, 3>(dR, dB, m.a), dcb = mix<0, 1>(dR, dB, m.b);
    uint8x8x2_t pc = vld2_u8(t.c + 2 * i);
    pc.val[0] = add_sat(pc.val[0], t.crFirst ? dcr : dcb);
    pc.val[1] = add_sat(pc.val[1], t.crFirst ? dcb : dcr);
    vst2_u8(t.c + 2 * i, pc);
    const int16x8x2_t dy2 = vzipq_s16(dy, dy);  // one lane per luma pixel of the pairs
    move_luma(t.y0 + 2 * i, dy2);
    move_luma(t.y1 + 2 * i, dy2);
    if (t.y2 != nullptr) move_luma(t.y2 + 2 * i, dy2);
}

// Writes columns i .. i + 7 from their resampled R and B at 65536R (lo: the
// first four), as warp_finish_one does.
inline void finish8(const WarpTarget &t, const Mix &m, int32_t i, int32x4_t hRLo, int32x4_t hRHi,
                    int32x4_t hBLo, int32x4_t hBHi) {
    apply8(t, m, i, change8(hRLo, hRHi, t.r16 + i), change8(hBLo, hBHi, t.b16 + i));
}

// Change of a channel of the linear model at 16R, as warp_detail_row_one
// makes it: colour difference (65536 rho c, times 4) and luma (Q18) summed in
// one pair of accumulators and rounded to 16R, less the colour difference
// before and the block's luma y4.
inline int16x8_t guided8(const int16_t *t, const WarpColumns &c, const int16_t *v, const WarpColumns &l,
                         int32_t b, const int16_t *old, int16x8_t y4) {
    int32x4_t lo, hi;
    horizontal8_ext(t, c, b, lo, hi);
    lo = vshlq_n_s32(lo, 2);
    hi = vshlq_n_s32(hi, 2);
    luma_horizontal8(v, l, b, lo, hi);
    return vsubq_s16(vcombine_s16(vrshrn_n_s32(lo, 14), vrshrn_n_s32(hi, 14)), vaddq_s16(vld1q_s16(old), y4));
}

}  // namespace

void warp_rb_neon(const uint8_t *y0, const uint8_t *y1, const uint8_t *c, int32_t n,
                  int32_t crFirst, const WarpMatrix &m, int32_t withLuma, int16_t *r16, int16_t *b16) {
    const uint8x8_t bias = vdup_n_u8(128);
    const int16x8_t toR = vdupq_n_s16(m.toR), toB = vdupq_n_s16(m.toB);  // the stores may alias m
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8x8x2_t pc = vld2_u8(c + 2 * i);
        // Byte - 128 in 16 bits: the wrapped unsigned difference read as signed.
        const int16x8_t first = vreinterpretq_s16_u16(vsubl_u8(pc.val[0], bias));
        const int16x8_t second = vreinterpretq_s16_u16(vsubl_u8(pc.val[1], bias));
        const int16x8_t cb = crFirst ? second : first, cr = crFirst ? first : second;
        // (32 cr toR * 2 + 2^15) >> 16 = (cr toR + 512) >> 10; 32 cr fits 13 bits.
        int16x8_t r = vqrdmulhq_s16(vshlq_n_s16(cr, 5), toR), b = vqrdmulhq_s16(vshlq_n_s16(cb, 5), toB);
        if (withLuma != 0) {
            const int16x8_t y4 = ysum4(y0, y1, i);
            r = vaddq_s16(r, y4);
            b = vaddq_s16(b, y4);
        }
        vst1q_s16(r16 + i, r);
        vst1q_s16(b16 + i, b);
    }
    for (; i < n; ++i) warp_rb_one(y0, y1, c, i, crFirst, m, withLuma, r16, b16);
}

void warp_widen_neon(const uint8_t *y, int32_t n, int16_t *dst) {
    int32_t x = 0;
#if defined(__arm__)
    // Written out: the 32-bit compiler re-addresses every load and store of
    // the intrinsic form.
    if (n >= 32) {
        int32_t iters = n / 32;
        x = iters * 32;
        asm volatile(
            "1:\n\t"
            "vld1.8     {d0-d3}, [%[y]]!\n\t"
            "vshll.u8   q8, d0, #6\n\t"
            "vshll.u8   q9, d1, #6\n\t"
            "vshll.u8   q10, d2, #6\n\t"
            "vshll.u8   q11, d3, #6\n\t"
            "vst1.16    {d16-d19}, [%[d]]!\n\t"
            "vst1.16    {d20-d23}, [%[d]]!\n\t"
            "subs       %[i], %[i], #1\n\t"
            "bne        1b\n\t"
            : [y] "+r"(y), [d] "+r"(dst), [i] "+r"(iters)
            :
            : "d0", "d1", "d2", "d3", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "cc",
              "memory");
        y -= x;
        dst -= x;
    }
#else
    for (; x + 32 <= n; x += 32) {
        const uint8x16x2_t v = vld1q_u8_x2(y + x);
        int16x8x2_t a, b;
        a.val[0] = vreinterpretq_s16_u16(vshll_n_u8(vget_low_u8(v.val[0]), 6));
        a.val[1] = vreinterpretq_s16_u16(vshll_high_n_u8(v.val[0], 6));
        b.val[0] = vreinterpretq_s16_u16(vshll_n_u8(vget_low_u8(v.val[1]), 6));
        b.val[1] = vreinterpretq_s16_u16(vshll_high_n_u8(v.val[1], 6));
        vst1q_s16_x2(dst + x, a);
        vst1q_s16_x2(dst + x + 16, b);
    }
#endif
    for (; x + 16 <= n; x += 16) {
        const uint8x16_t v = vld1q_u8(y + x);
        vst1q_s16(dst + x, vreinterpretq_s16_u16(vshll_n_u8(vget_low_u8(v), 6)));
        vst1q_s16(dst + x + 8, vreinterpretq_s16_u16(vshll_n_u8(vget_high_u8(v), 6)));
    }
    for (; x < n; ++x) dst[x] = static_cast<int16_t>(y[x] << 6);
}

// (2 (64 Y) w + 2^15) >> 16 of 8 values, as warp_q15, added to acc.
template <int lane>
inline int16x8_t luma_tap(int16x8_t acc, const int16_t *row, int16x4_t w) {
    return vaddq_s16(acc, vqrdmulhq_lane_s16(vld1q_s16(row), w, lane));
}

// Eight outputs of the luma pass from the five rows at x.
inline int16x8_t luma_vertical8(const int16_t *const *r, int32_t x, int16x4_t w03, int16x4_t w4) {
    int16x8_t acc = vqrdmulhq_lane_s16(vld1q_s16(r[0] + x), w03, 0);
    acc = luma_tap<1>(acc, r[1] + x, w03);
    acc = luma_tap<2>(acc, r[2] + x, w03);
    acc = luma_tap<3>(acc, r[3] + x, w03);
    return luma_tap<0>(acc, r[4] + x, w4);
}

void warp_luma_vertical_neon(const int16_t *const *rows, const int16_t *w, int32_t n, int16_t *dst) {
    const int16_t *r[5] = {rows[0], rows[1], rows[2], rows[3], rows[4]};
    // Loaded once: dst may alias w.
    const int16x4_t w03 = vld1_s16(w), w4 = vdup_n_s16(w[4]);
    int32_t x = 0;
    // 16 outputs a step, written out: the compiler re-addresses or indexes
    // every load, where a load of 16 values from a moving pointer is one
    // instruction.
    if (n >= 16) {
        intptr_t iters = n / 16;
        x = int32_t(iters * 16);
        const int16_t *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3], *r4 = r[4];
        int16_t *out = dst;
#if defined(__arm__)
        const int16_t *w4p = w + 4;
        asm volatile(
            "vld1.16       {d0}, [%[w]]\n\t"       // w[0..3]
            "vld1.16       {d1[0]}, [%[w4]]\n\t"   // w[4]
            "1:\n\t"
            "vld1.16       {d16-d19}, [%[r0]]!\n\t"
            "vld1.16       {d20-d23}, [%[r1]]!\n\t"
            "vqrdmulh.s16  q8, q8, d0[0]\n\t"
            "vqrdmulh.s16  q9, q9, d0[0]\n\t"
            "vqrdmulh.s16  q10, q10, d0[1]\n\t"
            "vqrdmulh.s16  q11, q11, d0[1]\n\t"
            "vld1.16       {d24-d27}, [%[r2]]!\n\t"
            "vadd.i16      q8, q8, q10\n\t"
            "vadd.i16      q9, q9, q11\n\t"
            "vqrdmulh.s16  q12, q12, d0[2]\n\t"
            "vqrdmulh.s16  q13, q13, d0[2]\n\t"
            "vld1.16       {d20-d23}, [%[r3]]!\n\t"
            "vadd.i16      q8, q8, q12\n\t"
            "vadd.i16      q9, q9, q13\n\t"
            "vqrdmulh.s16  q10, q10, d0[3]\n\t"
            "vqrdmulh.s16  q11, q11, d0[3]\n\t"
            "vld1.16       {d24-d27}, [%[r4]]!\n\t"
            "vadd.i16      q8, q8, q10\n\t"
            "vadd.i16      q9, q9, q11\n\t"
            "vqrdmulh.s16  q12, q12, d1[0]\n\t"
            "vqrdmulh.s16  q13, q13, d1[0]\n\t"
            "vadd.i16      q8, q8, q12\n\t"
            "vadd.i16      q9, q9, q13\n\t"
            "vst1.16       {d16-d19}, [%[o]]!\n\t"
            "subs          %[i], %[i], #1\n\t"
            "bne           1b\n\t"
            : [r0] "+r"(r0), [r1] "+r"(r1), [r2] "+r"(r2), [r3] "+r"(r3), [r4] "+r"(r4), [o] "+r"(out),
              [i] "+r"(iters)
            : [w] "r"(w), [w4] "r"(w4p)
            : "d0", "d1", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27", "cc",
              "memory");
#else
        asm volatile(
            "1:\n\t"
            "ldp      q16, q17, [%[r0]], #32\n\t"
            "ldp      q18, q19, [%[r1]], #32\n\t"
            "sqrdmulh v16.8h, v16.8h, %[wa].h[0]\n\t"
            "sqrdmulh v17.8h, v17.8h, %[wa].h[0]\n\t"
            "ldp      q20, q21, [%[r2]], #32\n\t"
            "sqrdmulh v18.8h, v18.8h, %[wa].h[1]\n\t"
            "sqrdmulh v19.8h, v19.8h, %[wa].h[1]\n\t"
            "ldp      q22, q23, [%[r3]], #32\n\t"
            "sqrdmulh v20.8h, v20.8h, %[wa].h[2]\n\t"
            "sqrdmulh v21.8h, v21.8h, %[wa].h[2]\n\t"
            "ldp      q24, q25, [%[r4]], #32\n\t"
            "sqrdmulh v22.8h, v22.8h, %[wa].h[3]\n\t"
            "sqrdmulh v23.8h, v23.8h, %[wa].h[3]\n\t"
            "sqrdmulh v24.8h, v24.8h, %[wb].h[0]\n\t"
            "sqrdmulh v25.8h, v25.8h, %[wb].h[0]\n\t"
            "add      v16.8h, v16.8h, v18.8h\n\t"
            "add      v17.8h, v17.8h, v19.8h\n\t"
            "add      v20.8h, v20.8h, v22.8h\n\t"
            "add      v21.8h, v21.8h, v23.8h\n\t"
            "add      v16.8h, v16.8h, v24.8h\n\t"
            "add      v17.8h, v17.8h, v25.8h\n\t"
            "add      v16.8h, v16.8h, v20.8h\n\t"
            "add      v17.8h, v17.8h, v21.8h\n\t"
            "stp      q16, q17, [%[o]], #32\n\t"
            "subs     %[i], %[i], #1\n\t"
            "b.ne     1b\n\t"
            : [r0] "+r"(r0), [r1] "+r"(r1), [r2] "+r"(r2), [r3] "+r"(r3), [r4] "+r"(r4), [o] "+r"(out),
              [i] "+r"(iters)
            : [wa] "x"(w03), [wb] "x"(w4)
            : "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "cc", "memory");
#endif
    }
    for (; x + 8 <= n; x += 8) vst1q_s16(dst + x, luma_vertical8(r, x, w03, w4));
    int16_t wk[5];
    vst1_s16(wk, w03);
    wk[4] = vget_lane_s16(w4, 0);
    for (; x < n; ++x) dst[x] = warp_luma_vertical_one(r, wk, x);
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
    const Mix m(*t.m);
    const WarpColumns cR = a.cR, cB = a.cB;
    const int16_t *tR = a.tR, *tB = a.tB;
    // The scalar tail takes the last column when an odd luma column follows it.
    const int32_t end = t.n - (t.oddColumn != 0 ? 1 : 0);
    int32_t i = 0;
    for (; i + 8 <= end; i += 8) {
        const int32_t b = i / kWarpBlock;
        int32x4_t rLo, rHi, bLo, bHi;
        horizontal8(tR, cR, b, rLo, rHi);
        horizontal8(tB, cB, b, bLo, bHi);
        finish8(t, m, i, rLo, rHi, bLo, bHi);
    }
    for (; i < t.n; ++i) warp_row_one(a, i);
}

CAC_NO_EARLY_SCHEDULE
void warp_detail_row_neon(const WarpRow &a) {
    // Copies: the frame's bytes may alias the record, which would make every
    // store reload its fields.
    const WarpTarget t = a.out;
    const Mix m(*t.m);
    const WarpColumns cR = a.cR, cB = a.cB, lR = a.lR, lB = a.lB;
    const int16_t *tR = a.tR, *tB = a.tB, *vR = a.vR, *vB = a.vB;
    // The scalar tail takes the last column when an odd luma column follows it.
    const int32_t end = t.n - (t.oddColumn != 0 ? 1 : 0);
    int32_t i = 0;
    for (; i + 8 <= end; i += 8) {
        const int32_t b = i / kWarpBlock;
        // The block's luma, before this step writes it.
        const int16x8_t y4 = ysum4(t.y0, t.y1, i);
        const int16x8_t dR = guided8(tR, cR, vR, lR, b, t.r16 + i, y4);
        const int16x8_t dB = guided8(tB, cB, vB, lB, b, t.b16 + i, y4);
        apply8(t, m, i, dR, dB);
    }
    for (; i < t.n; ++i) warp_detail_row_one(a, i);
}

namespace {

// ---- Full model: 8 columns of one channel at a time ----

inline int16x8_t s16(uint16x8_t v) { return vreinterpretq_s16_u16(v); }

// Catmull-Rom weights of 8 phases p in 0..63, the integers of warp_weights():
// with q = 64 - p, -w0 and -w3 are p q^2 / 128 and p^2 q / 128 rounded (both
// below 2^16), w2 is p (4096 + 256 p - 3 p^2) / 128 rounded, w1 the rest of 4096.
struct Cubic8 {
    int16x8_t w[4];
};

inline Cubic8 cubic8(uint16x8_t p) {
    const uint16x8_t q = vsubq_u16(vdupq_n_u16(kWarpPhases), p);
    const uint16x8_t pq = vmulq_u16(p, q);
    const uint16x8_t m0 = vrshrq_n_u16(vmulq_u16(pq, q), 7);
    const uint16x8_t m3 = vrshrq_n_u16(vmulq_u16(pq, p), 7);
    const uint16x8_t inner = vmlsq_n_u16(vaddq_u16(vshlq_n_u16(p, 8), vdupq_n_u16(4096)), vmulq_u16(p, p), 3);
    const uint16x8_t w2 = vcombine_u16(vrshrn_n_u32(vmull_u16(vget_low_u16(p), vget_low_u16(inner)), 7),
                                       vrshrn_n_u32(vmull_u16(vget_high_u16(p), vget_high_u16(inner)), 7));
    const uint16x8_t w1 = vsubq_u16(vaddq_u16(vaddq_u16(vdupq_n_u16(4096), m0), m3), w2);
    return {{vnegq_s16(s16(m0)), s16(w1), s16(w2), vnegq_s16(s16(m3))}};
}

// The least and the greatest of 8 lanes.
inline void bounds(int32x4_t a, int32x4_t b, int32_t &low, int32_t &high) {
    const int32x4_t mn = vminq_s32(a, b), mx = vmaxq_s32(a, b);
#if defined(__aarch64__)
    low = vminvq_s32(mn);
    high = vmaxvq_s32(mx);
#else
    const int32x2_t l = vpmin_s32(vget_low_s32(mn), vget_high_s32(mn));
    const int32x2_t h = vpmax_s32(vget_low_s32(mx), vget_high_s32(mx));
    low = vget_lane_s32(vpmin_s32(l, l), 0);
    high = vget_lane_s32(vpmax_s32(h, h), 0);
#endif
}

// Low 16 bits of 8 lanes, the phases of Q6 positions.
inline uint16x8_t phases(int32x4_t lo, int32x4_t hi) {
    const int32x4_t m = vdupq_n_s32(kWarpPhases - 1);
    return vcombine_u16(vmovn_u32(vreinterpretq_u32_s32(vandq_s32(lo, m))),
                        vmovn_u32(vreinterpretq_u32_s32(vandq_s32(hi, m))));
}

// One channel's rows and positions within the row.
struct Channel {
    const int16_t *const *win;
    int32_t lo, h2, n;
    const int32_t *x, *y;
    const WarpWeights *ww;

    // Chroma row r, clamped into the frame.
    const int16_t *row(int32_t r) const { return win[warp_clamp(r, 0, h2 - 1) - lo]; }
};

// One row's part of the vertical pass over the 12 columns of a step, columns
// 0-3, 4-7 and 8-11 in a[0..2], with the weight in lane k of w.
template <int k>
inline void shared_row(const int16_t *row, int16x4_t w, int32x4_t *a) {
    const int16x8_t s = vld1q_s16(row);
    a[0] = vmlal_lane_s16(a[0], vget_low_s16(s), w, k);
    a[1] = vmlal_lane_s16(a[1], vget_high_s16(s), w, k);
    a[2] = vmlal_lane_s16(a[2], vld1_s16(row + 8), w, k);
}

// The vertical passes of a step's five taps when its 8 columns share their
// source row's phase too (nearly always): one pass over the 12 columns they
// span, each tap's 8 columns shifted out of it.
inline void shared_vertical(const int16_t *const *r, const int16_t *w, int16x8_t *v) {
    const int16x4_t wv = vld1_s16(w);
    int32x4_t a[3] = {vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0)};
    shared_row<0>(r[0], wv, a);
    shared_row<1>(r[1], wv, a);
    shared_row<2>(r[2], wv, a);
    shared_row<3>(r[3], wv, a);
    const int16x8_t first = vcombine_s16(vrshrn_n_s32(a[0], 12), vrshrn_n_s32(a[1], 12));
    const int16x4_t last = vrshrn_n_s32(a[2], 12);
    const int16x8_t rest = vcombine_s16(last, last);
    v[0] = first;
    v[1] = vextq_s16(first, rest, 1);
    v[2] = vextq_s16(first, rest, 2);
    v[3] = vextq_s16(first, rest, 3);
    v[4] = vextq_s16(first, rest, 4);
}

// The vertical passes of a step's five taps, each column with its own weights.
inline void own_vertical(const int16_t *const *r, uint16x8_t py, int16x8_t *v) {
    const Cubic8 wy = cubic8(py);
    for (int t = 0; t < kWarpTaps; ++t) {
        const int16x8_t s0 = vld1q_s16(r[0] + t);
        int32x4_t vLo = vmull_s16(vget_low_s16(s0), vget_low_s16(wy.w[0]));
        int32x4_t vHi = vmull_s16(vget_high_s16(s0), vget_high_s16(wy.w[0]));
        for (int k = 1; k < 4; ++k) {
            const int16x8_t s = vld1q_s16(r[k] + t);
            vLo = vmlal_s16(vLo, vget_low_s16(s), vget_low_s16(wy.w[k]));
            vHi = vmlal_s16(vHi, vget_high_s16(s), vget_high_s16(wy.w[k]));
        }
        v[t] = vcombine_s16(vrshrn_n_s32(vLo, 12), vrshrn_n_s32(vHi, 12));
    }
}

// Q6 source positions of columns i .. i + 7, their offsets (x - 64 (i + l)) >> shift
// (shift 6: in chroma columns; 5: in luma columns less twice their own), and
// the least and greatest offset and y.
struct Sources8 {
    int32x4_t x0, x1, y0, y1, off0, off1;
    int32_t offLow, offHigh, yLow, yHigh;
};
template <int shift>
__attribute__((always_inline)) inline Sources8 sources8(const Channel &c, int32_t i) {
    static const int32_t kColumn[8] = {0, 64, 128, 192, 256, 320, 384, 448};
    Sources8 s;
    s.x0 = vld1q_s32(c.x + i);
    s.x1 = vld1q_s32(c.x + i + 4);
    s.y0 = vld1q_s32(c.y + i);
    s.y1 = vld1q_s32(c.y + i + 4);
    const int32x4_t at = vdupq_n_s32(i * kWarpPhases);
    s.off0 = vshrq_n_s32(vsubq_s32(s.x0, vaddq_s32(at, vld1q_s32(kColumn))), shift);
    s.off1 = vshrq_n_s32(vsubq_s32(s.x1, vaddq_s32(at, vld1q_s32(kColumn + 4))), shift);
    bounds(s.off0, s.off1, s.offLow, s.offHigh);
    bounds(s.y0, s.y1, s.yLow, s.yHigh);
    return s;
}

// Bicubic values of columns i .. i + 7 at 65536R, when their sources share one
// source row and lie within the row, their source columns less their own
// varying by at most one; false (nothing done) otherwise. Like the linear
// model's blocks, each column takes five taps from one base, one of them
// weighing 0; the vertical pass of a tap has each column's own weights.
// The sums of bicubic8 for sources that passed its checks: the rows r from
// the base, the offsets in chroma columns and the least of them.
inline void bicubic8_sums(const Channel &c, const Sources8 &src, int32x4_t off0, int32x4_t off1, int32_t offLow,
                          const int16_t *const *r, int32x4_t &lo, int32x4_t &hi) {
    const int32x4_t x0 = src.x0, x1 = src.x1, y0 = src.y0, y1 = src.y1;
    const int32_t yLow = src.yLow, yHigh = src.yHigh;
    // Columns whose source lies one further take taps 1..4, the others 0..3.
    const int32x4_t further = vdupq_n_s32(offLow + 1);
    const uint16x8_t shifted = vcombine_u16(vmovn_u32(vceqq_s32(off0, further)), vmovn_u32(vceqq_s32(off1, further)));
    const uint16x8_t px = phases(x0, x1);
    // The vertical passes (16R, as the linear model's) first, then the
    // horizontal one: fewer vectors live at a time (32-bit ARM has 16).
    int16x8_t v[kWarpTaps];
    if (yLow == yHigh)
        shared_vertical(r, c.ww->w[yLow & (kWarpPhases - 1)], v);
    else
        own_vertical(r, phases(y0, y1), v);
    const Cubic8 wx = cubic8(px);
    const int16x8_t w0 = vbicq_s16(wx.w[0], s16(shifted)), w4 = vandq_s16(wx.w[3], s16(shifted));
    lo = vmull_s16(vget_low_s16(v[0]), vget_low_s16(w0));
    hi = vmull_s16(vget_high_s16(v[0]), vget_high_s16(w0));
    for (int t = 1; t < 4; ++t) {
        const int16x8_t w = vbslq_s16(shifted, wx.w[t - 1], wx.w[t]);
        lo = vmlal_s16(lo, vget_low_s16(v[t]), vget_low_s16(w));
        hi = vmlal_s16(hi, vget_high_s16(v[t]), vget_high_s16(w));
    }
    lo = vmlal_s16(lo, vget_low_s16(v[4]), vget_low_s16(w4));
    hi = vmlal_s16(hi, vget_high_s16(v[4]), vget_high_s16(w4));
}

inline bool bicubic8(const Channel &c, int32_t i, int32x4_t &lo, int32x4_t &hi) {
    const Sources8 src = sources8<kWarpPhaseBits>(c, i);
    const int32_t row = src.yLow >> kWarpPhaseBits, base = i + src.offLow - 1;
    if (src.offHigh - src.offLow > 1 || src.yHigh >> kWarpPhaseBits != row || base < 0 ||
        base + kWarpBlock + kWarpTaps - 1 > c.n)
        return false;
    const int16_t *r[4];
    for (int k = 0; k < 4; ++k) r[k] = c.row(row - 1 + k) + base;
    bicubic8_sums(c, src, src.off0, src.off1, src.offLow, r, lo, hi);
    return true;
}

// Columns i .. i + 7 of one channel, one at a time where bicubic8 cannot take them.
inline void sample8(const Channel &c, int32_t i, int32x4_t &lo, int32x4_t &hi) {
    if (bicubic8(c, i, lo, hi)) return;
    int32_t v[8];
    for (int l = 0; l < 8; ++l) v[l] = warp_bicubic_one(c.win, c.lo, c.h2, c.n, c.x[i + l], c.y[i + l]);
    lo = vld1q_s32(v);
    hi = vld1q_s32(v + 4);
}

// ---- Full model with detail: the luma part of 8 columns of one channel ----

// The frame's luma rows before realignment, at 64Y, about the window.
struct Luma {
    const int16_t *const *win;  // luma rows 2 lo .. 2 hi + 1
    int32_t lo, h2, n;          // in chroma rows and pairs, as the channel's

    // Luma row r, clamped into the frame.
    const int16_t *row(int32_t r) const { return win[warp_clamp(r, 0, 2 * h2 - 1) - 2 * lo]; }
};

// Luma phases (1/32 pixel, as p / 64 of luma) of 8 Q6 chroma positions: 2 (v mod 32).
inline uint16x8_t luma_phases(int32x4_t lo, int32x4_t hi) {
    const int32x4_t m = vdupq_n_s32(kWarpPhases / 2 - 1);
    return vshlq_n_u16(vcombine_u16(vmovn_u32(vreinterpretq_u32_s32(vandq_s32(lo, m))),
                                    vmovn_u32(vreinterpretq_u32_s32(vandq_s32(hi, m)))),
                       1);
}

// The five luma taps of each lane's phase at Q13: the pair sums of its
// Catmull-Rom weights, as warp_pair_taps makes them.
struct Taps8 {
    int16x8_t t[5];
};
inline Taps8 taps8(uint16x8_t p) {
    const Cubic8 w = cubic8(p);
    return {{w.w[0], vaddq_s16(w.w[0], w.w[1]), vaddq_s16(w.w[1], w.w[2]), vaddq_s16(w.w[2], w.w[3]), w.w[3]}};
}

// Adds the 2x2 luma means of columns i .. i + 7 at Q19 to lo and hi, when
// their sources share the five luma rows and lie within the row, their source
// luma columns less twice their own varying by at most one; false (nothing
// done) otherwise. Each column takes six taps from one base, the first or the
// last weighing 0, as the linear model's luma blocks: vld2 splits 16 adjacent
// values of a row into the even and odd taps of a pair, and each lane's
// vertical pass has its own weights.
// The sums of luma8 for sources (at offsets in luma columns) that passed its
// checks, the rows r from the base.
inline void luma8_sums(const Sources8 &src, const int16_t *const *r, int32x4_t &lo, int32x4_t &hi) {
    const int32x4_t x0 = src.x0, x1 = src.x1, y0 = src.y0, y1 = src.y1, off0 = src.off0, off1 = src.off1;
    const int32_t offLow = src.offLow;
    // Each lane's vertical weights at Q15, and a rounding high multiply per
    // row and lane, as warp_q15 rounds.
    Taps8 wy = taps8(luma_phases(y0, y1));
    for (int16x8_t &w : wy.t) w = vshlq_n_s16(w, 2);
    // Columns whose source lies one further take taps 1..5, the others 0..4.
    const int32x4_t further = vdupq_n_s32(offLow + 1);
    const uint16x8_t shifted = vcombine_u16(vmovn_u32(vceqq_s32(off0, further)), vmovn_u32(vceqq_s32(off1, further)));
    const Taps8 wx = taps8(luma_phases(x0, x1));
    for (int p = 0; p < 3; ++p) {
        // Taps 2p and 2p + 1 of the 8 lanes at 64Y.
        int16x8x2_t v = vld2q_s16(r[0] + 2 * p);
        int16x8_t even = vqrdmulhq_s16(v.val[0], wy.t[0]), odd = vqrdmulhq_s16(v.val[1], wy.t[0]);
        for (int k = 1; k < 5; ++k) {
            v = vld2q_s16(r[k] + 2 * p);
            even = vaddq_s16(even, vqrdmulhq_s16(v.val[0], wy.t[k]));
            odd = vaddq_s16(odd, vqrdmulhq_s16(v.val[1], wy.t[k]));
        }
        // By their horizontal weights.
        const int te = 2 * p, to = 2 * p + 1;
        const int16x8_t zero = vdupq_n_s16(0);
        const int16x8_t we = vbslq_s16(shifted, te > 0 ? wx.t[te - 1] : zero, te < 5 ? wx.t[te] : zero);
        const int16x8_t wo = vbslq_s16(shifted, wx.t[to - 1], to < 5 ? wx.t[to] : zero);
        lo = vmlal_s16(lo, vget_low_s16(even), vget_low_s16(we));
        hi = vmlal_s16(hi, vget_high_s16(even), vget_high_s16(we));
        lo = vmlal_s16(lo, vget_low_s16(odd), vget_low_s16(wo));
        hi = vmlal_s16(hi, vget_high_s16(odd), vget_high_s16(wo));
    }
}

inline bool luma8(const Channel &c, const Luma &l, int32_t i, int32x4_t &lo, int32x4_t &hi) {
    constexpr int half = kWarpPhaseBits - 1;
    // Offsets floor(2x / 64) - 2 (i + l): the source luma column less twice the column's own.
    const Sources8 src = sources8<half>(c, i);
    const int32_t row = src.yLow >> half, base = 2 * i + src.offLow - 1;
    // Column l reads base + 2l .. base + 2l + 5; the loads, base .. base + 19.
    if (src.offHigh - src.offLow > 1 || src.yHigh >> half != row || base < 0 ||
        base + 2 * kWarpBlock + 3 > 2 * l.n - 1)
        return false;
    const int16_t *r[5];
    for (int k = 0; k < 5; ++k) r[k] = l.row(row - 1 + k) + base;
    luma8_sums(src, r, lo, hi);
    return true;
}

// Both parts of columns i .. i + 7 of one channel when they pass the checks
// of bicubic8 and of luma8 together: one set of positions and bounds, the
// chroma offsets being the luma ones halved (floor). lo and hi: the colour
// differences' sums at 65536 rho c times 8 plus the luma's at Q19; false
// (nothing done) otherwise.
inline bool both8(const Channel &c, const Luma &l, int32_t i, int32x4_t &lo, int32x4_t &hi) {
    constexpr int half = kWarpPhaseBits - 1;
    const Sources8 src = sources8<half>(c, i);
    const int32_t lumaRow = src.yLow >> half, lumaBase = 2 * i + src.offLow - 1;
    const int32_t low = src.offLow >> 1, row = src.yLow >> kWarpPhaseBits, base = i + low - 1;
    // Luma offsets one apart at most leave the chroma ones so too, and one
    // luma row leaves one chroma row.
    if (src.offHigh - src.offLow > 1 || src.yHigh >> half != lumaRow || lumaBase < 0 ||
        lumaBase + 2 * kWarpBlock + 3 > 2 * l.n - 1 || base < 0 || base + kWarpBlock + kWarpTaps - 1 > c.n)
        return false;
    const int16_t *r[5];
    for (int k = 0; k < 4; ++k) r[k] = c.row(row - 1 + k) + base;
    bicubic8_sums(c, src, vshrq_n_s32(src.off0, 1), vshrq_n_s32(src.off1, 1), low, r, lo, hi);
    lo = vshlq_n_s32(lo, 3);
    hi = vshlq_n_s32(hi, 3);
    for (int k = 0; k < 5; ++k) r[k] = l.row(lumaRow - 1 + k) + lumaBase;
    luma8_sums(src, r, lo, hi);
    return true;
}

// Change of one channel of columns i .. i + 7 at 16R, as warp_full_detail_one
// makes it: colour difference (65536 rho c, times 8) and luma (Q19) summed and
// rounded, less the colour difference before and the block's luma y4.
inline int16x8_t full_detail8(const Channel &c, const Luma &l, int32_t i, const int16_t *old, int16x8_t y4) {
    int32x4_t lo, hi;
    // The common case returns at once: one exit after the fallbacks costs
    // armv7 3% more instructions.
    if (both8(c, l, i, lo, hi))
        return vsubq_s16(vcombine_s16(vrshrn_n_s32(lo, 15), vrshrn_n_s32(hi, 15)), vaddq_s16(vld1q_s16(old), y4));
    sample8(c, i, lo, hi);
    lo = vshlq_n_s32(lo, 3);
    hi = vshlq_n_s32(hi, 3);
    if (!luma8(c, l, i, lo, hi)) {
        int32_t v[8];
        for (int k = 0; k < 8; ++k) v[k] = warp_full_luma_one(l.win, l.lo, l.h2, l.n, c.x[i + k], c.y[i + k]);
        lo = vaddq_s32(lo, vld1q_s32(v));
        hi = vaddq_s32(hi, vld1q_s32(v + 4));
    }
    return vsubq_s16(vcombine_s16(vrshrn_n_s32(lo, 15), vrshrn_n_s32(hi, 15)), vaddq_s16(vld1q_s16(old), y4));
}

}  // namespace

void warp_grid_row_neon(const int32_t *nodes, int32_t n, int32_t *x, int32_t *y) {
    // Across a cell, (8 - f) a + f b = 8 a + f (b - a); then (v + 128) >> 8.
    static const int32_t kSteps[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const int32x4_t f0 = vld1q_s32(kSteps), f1 = vld1q_s32(kSteps + 4);
    constexpr int shift = 2 * kWarpGridShift + 8 - kWarpPhaseBits;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const int32x4_t ab = vld1q_s32(nodes + 2 * (i >> kWarpGridShift));  // ax ay bx by
        const int32x2_t a = vget_low_s32(ab), d = vsub_s32(vget_high_s32(ab), a);
        const int32x2_t a8 = vshl_n_s32(a, kWarpGridShift);
        vst1q_s32(x + i, vrshrq_n_s32(vmlaq_lane_s32(vdupq_lane_s32(a8, 0), f0, d, 0), shift));
        vst1q_s32(x + i + 4, vrshrq_n_s32(vmlaq_lane_s32(vdupq_lane_s32(a8, 0), f1, d, 0), shift));
        vst1q_s32(y + i, vrshrq_n_s32(vmlaq_lane_s32(vdupq_lane_s32(a8, 1), f0, d, 1), shift));
        vst1q_s32(y + i + 4, vrshrq_n_s32(vmlaq_lane_s32(vdupq_lane_s32(a8, 1), f1, d, 1), shift));
    }
    for (; i < n; ++i) warp_grid_one(nodes, i, x, y);
}

// Twenty source loads a step: early scheduling costs a fifth more instructions here.
CAC_NO_EARLY_SCHEDULE
void warp_full_row_neon(const WarpFullRow &a) {
    // Copies: the frame's bytes may alias the record.
    const WarpTarget t = a.out;
    const Mix m(*t.m);
    const WarpWeights *ww = &warp_weights();
    const Channel red{a.wR, a.lo, a.h2, t.n, a.xR, a.yR, ww}, blue{a.wB, a.lo, a.h2, t.n, a.xB, a.yB, ww};
    const int32_t end = t.n - (t.oddColumn != 0 ? 1 : 0);
    int32_t i = 0;
    for (; i + 8 <= end; i += 8) {
        int32x4_t rLo, rHi, bLo, bHi;
        sample8(red, i, rLo, rHi);
        sample8(blue, i, bLo, bHi);
        finish8(t, m, i, rLo, rHi, bLo, bHi);
    }
    for (; i < t.n; ++i) warp_full_one(a, i);
}

CAC_NO_EARLY_SCHEDULE
void warp_full_detail_row_neon(const WarpFullRow &a) {
    // Copies: the frame's bytes may alias the record.
    const WarpTarget t = a.out;
    const Mix m(*t.m);
    const WarpWeights *ww = &warp_weights();
    const Channel red{a.wR, a.lo, a.h2, t.n, a.xR, a.yR, ww}, blue{a.wB, a.lo, a.h2, t.n, a.xB, a.yB, ww};
    const Luma luma{a.wY, a.lo, a.h2, t.n};
    const int32_t end = t.n - (t.oddColumn != 0 ? 1 : 0);
    int32_t i = 0;
    for (; i + 8 <= end; i += 8) {
        // The block's luma, before this step writes it.
        const int16x8_t y4 = ysum4(t.y0, t.y1, i);
        const int16x8_t dR = full_detail8(red, luma, i, t.r16 + i, y4);
        const int16x8_t dB = full_detail8(blue, luma, i, t.b16 + i, y4);
        apply8(t, m, i, dR, dB);
    }
    for (; i < t.n; ++i) warp_full_detail_one(a, i);
}

}  // namespace cac
