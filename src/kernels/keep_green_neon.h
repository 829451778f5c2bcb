// The luma move that keeps green, NEON form, shared by the vector kernels that
// change chroma: the vector counterpart of residual_keep_green.
#pragma once

#include <arm_neon.h>

#include <cstdint>

namespace cac {

// For the 8 chroma pairs at x whose bytes went from cp16 to out16 (a pair per
// 16-bit lane, its first byte low), adds (y0 d0 + y1 d1 + 32768) >> 16, d the
// change of each byte and y0, y1 their luma factors, with saturation to both
// luma columns of each position in every row of outY (up to a null).
inline void keep_green_neon(uint8_t *const (&outY)[3], int32_t x, uint16x8_t out16, uint16x8_t cp16,
                            int32x4_t y0, int32x4_t y1) {
    const uint16x8_t byte = vdupq_n_u16(0xFF);
    const int16x8_t e0 = vreinterpretq_s16_u16(vsubq_u16(vandq_u16(out16, byte), vandq_u16(cp16, byte)));
    const int16x8_t e1 = vreinterpretq_s16_u16(vsubq_u16(vshrq_n_u16(out16, 8), vshrq_n_u16(cp16, 8)));
    const int32x4_t half = vdupq_n_s32(32768);
    const int32x4_t lo = vmlaq_s32(vmulq_s32(vmovl_s16(vget_low_s16(e0)), y0), vmovl_s16(vget_low_s16(e1)), y1);
    const int32x4_t hi = vmlaq_s32(vmulq_s32(vmovl_s16(vget_high_s16(e0)), y0), vmovl_s16(vget_high_s16(e1)), y1);
    const int16x8_t dy = vcombine_s16(vmovn_s32(vshrq_n_s32(vaddq_s32(lo, half), 16)),
                                      vmovn_s32(vshrq_n_s32(vaddq_s32(hi, half), 16)));
    const int16x8x2_t dy2 = vzipq_s16(dy, dy);
    for (uint8_t *row : outY) {
        if (row == nullptr) break;
        const uint8x16_t v = vld1q_u8(row + 2 * x);
        const int16x8_t l = vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(v))), dy2.val[0]);
        const int16x8_t r = vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(v))), dy2.val[1]);
        vst1q_u8(row + 2 * x, vcombine_u8(vqmovun_s16(l), vqmovun_s16(r)));
    }
}

}  // namespace cac
