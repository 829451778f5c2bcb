// Half-resolution averaging, NEON form: inline assembly for the main loop on
// 32-bit ARM, intrinsics on AArch64.
#include <arm_neon.h>

#include <cstddef>

#include "kernels/forms.h"

namespace cac {
namespace {

// 8 samples from 16 pixels of each row: even and odd columns de-interleaved,
// widened and summed (at most 1020, 10 bits), then (sum + 2) >> 2 narrowed.
inline uint8x8_t average8(const uint8_t *top, const uint8_t *bottom) {
    const uint8x8x2_t t = vld2_u8(top);
    const uint8x8x2_t b = vld2_u8(bottom);
    uint16x8_t s = vaddl_u8(t.val[0], t.val[1]);  // even + odd column of the upper row
    s = vaddw_u8(s, b.val[0]);                   // + the lower row's two columns
    s = vaddw_u8(s, b.val[1]);
    return vrshrn_n_u16(s, 2);                   // (s + 2) >> 2: halves round up
}

// The last 1 to 7 samples of a row: one pixel pair per lane, loaded and stored
// lane by lane so that nothing past the row's last pair is read or written.
inline void average_tail(const uint8_t *top, const uint8_t *bottom, uint8_t *out, int32_t n) {
    uint8x8x2_t t = {{vdup_n_u8(0), vdup_n_u8(0)}};
    uint8x8x2_t b = t;
    switch (n) {
        case 7: t = vld2_lane_u8(top + 12, t, 6); b = vld2_lane_u8(bottom + 12, b, 6); [[fallthrough]];
        case 6: t = vld2_lane_u8(top + 10, t, 5); b = vld2_lane_u8(bottom + 10, b, 5); [[fallthrough]];
        case 5: t = vld2_lane_u8(top + 8, t, 4); b = vld2_lane_u8(bottom + 8, b, 4); [[fallthrough]];
        case 4: t = vld2_lane_u8(top + 6, t, 3); b = vld2_lane_u8(bottom + 6, b, 3); [[fallthrough]];
        case 3: t = vld2_lane_u8(top + 4, t, 2); b = vld2_lane_u8(bottom + 4, b, 2); [[fallthrough]];
        case 2: t = vld2_lane_u8(top + 2, t, 1); b = vld2_lane_u8(bottom + 2, b, 1); [[fallthrough]];
        default: t = vld2_lane_u8(top, t, 0); b = vld2_lane_u8(bottom, b, 0);
    }
    uint16x8_t s = vaddl_u8(t.val[0], t.val[1]);
    s = vaddw_u8(s, b.val[0]);
    s = vaddw_u8(s, b.val[1]);
    const uint8x8_t v = vrshrn_n_u16(s, 2);
    switch (n) {
        case 7: vst1_lane_u8(out + 6, v, 6); [[fallthrough]];
        case 6: vst1_lane_u8(out + 5, v, 5); [[fallthrough]];
        case 5: vst1_lane_u8(out + 4, v, 4); [[fallthrough]];
        case 4: vst1_lane_u8(out + 3, v, 3); [[fallthrough]];
        case 3: vst1_lane_u8(out + 2, v, 2); [[fallthrough]];
        case 2: vst1_lane_u8(out + 1, v, 1); [[fallthrough]];
        default: vst1_lane_u8(out, v, 0);
    }
}

}  // namespace

// Reads rows [0, 2*(h/2)) x columns [0, 2*(w/2)) of src; writes w/2 bytes of each
// of h/2 dst rows. Steps of 16 samples while they fit (two 8-sample steps on
// 32-bit ARM, one 128-bit step on AArch64), then one of 8, then the remaining
// pairs lane by lane. Sizes of 0 or less do nothing.
void average_neon(const uint8_t *src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                  uint8_t *dst, int32_t dstStride) {
    if (srcWidth < 2 || srcHeight < 2) return;
    const int32_t outW = srcWidth / 2, outH = srcHeight / 2;
    for (int32_t i = 0; i < outH; ++i) {
        const uint8_t *top = src + static_cast<ptrdiff_t>(2 * i) * srcStride;
        const uint8_t *bottom = top + srcStride;
        uint8_t *out = dst + static_cast<ptrdiff_t>(i) * dstStride;
        int32_t n = outW;
#if defined(__arm__)
        if (n >= 16) {
            // Two whole steps per iteration, written out: the 32-bit compiler
            // re-addresses every load of the intrinsic form.
            int32_t iters = n / 16;
            n -= iters * 16;
            asm volatile(
                "1:\n\t"
                "vld2.8     {d0, d1}, [%[t]]!\n\t"   // 16 upper pixels: d0 even, d1 odd columns
                "vld2.8     {d2, d3}, [%[b]]!\n\t"   // 16 lower pixels
                "vld2.8     {d4, d5}, [%[t]]!\n\t"
                "vld2.8     {d6, d7}, [%[b]]!\n\t"
                "vaddl.u8   q8, d0, d1\n\t"          // upper even + odd, widened
                "vaddl.u8   q9, d4, d5\n\t"
                "vaddw.u8   q8, q8, d2\n\t"          // + lower even
                "vaddw.u8   q9, q9, d6\n\t"
                "vaddw.u8   q8, q8, d3\n\t"          // + lower odd: at most 1020
                "vaddw.u8   q9, q9, d7\n\t"
                "vrshrn.i16 d0, q8, #2\n\t"          // (s + 2) >> 2
                "vrshrn.i16 d1, q9, #2\n\t"
                "vst1.8     {d0}, [%[o]]!\n\t"
                "vst1.8     {d1}, [%[o]]!\n\t"
                "subs       %[i], %[i], #1\n\t"
                "bne        1b\n\t"
                : [t] "+r"(top), [b] "+r"(bottom), [o] "+r"(out), [i] "+r"(iters)
                :
                : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d16", "d17", "d18", "d19",
                  "cc", "memory");
        }
#else
        // AArch64: 16 samples per step in 128-bit registers. A pairwise add
        // sums each even column with its odd neighbour, so no de-interleaving
        // load is needed.
        for (; n >= 16; n -= 16) {
            const uint8x16x2_t t = vld1q_u8_x2(top);   // 32 upper pixels
            const uint8x16x2_t b = vld1q_u8_x2(bottom);
            uint16x8_t lo = vpaddlq_u8(t.val[0]);      // even + odd column, widened
            uint16x8_t hi = vpaddlq_u8(t.val[1]);
            lo = vpadalq_u8(lo, b.val[0]);             // + the lower row's pairs: at most 1020
            hi = vpadalq_u8(hi, b.val[1]);
            vst1q_u8(out, vrshrn_high_n_u16(vrshrn_n_u16(lo, 2), hi, 2));  // (s + 2) >> 2
            top += 32;
            bottom += 32;
            out += 16;
        }
#endif
        if (n >= 8) {
            vst1_u8(out, average8(top, bottom));
            top += 16;
            bottom += 16;
            out += 8;
            n -= 8;
        }
        if (n > 0) average_tail(top, bottom, out, n);
    }
}

}  // namespace cac
