// Residual stage rows, NEON form (32-bit ARM and AArch64): the guide and the
// screen of 8 positions at a time in vectors; the positions that the screen
// keeps go through the shared scalar decision, so the bytes are the portable
// form's.
#include <arm_neon.h>

#include "kernels/forms.h"
#include "kernels/residual_scalar.h"

namespace cac {

// 8 guides from 16 pixels of each row: pairwise sums, widened (at most 510),
// with the lower row's pairs accumulated onto them.
void residual_guide_neon(const uint8_t *y0, const uint8_t *y1, int32_t n, uint16_t *g) {
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        uint16x8_t s = vpaddlq_u8(vld1q_u8(y0 + 2 * x));
        s = vpadalq_u8(s, vld1q_u8(y1 + 2 * x));
        vst1q_u16(g + x, s);
    }
    residual_guide_portable(y0 + 2 * x, y1 + 2 * x, n - x, g + x);  // the tail, same sums
}

// Interior positions, 8 at a time while x + 8 reaches at most n - 1 (each load
// of 8 guides at x - 1, x, x + 1 stays in the row); the rest as the portable
// form screens them.
void residual_row_neon(const ResidualRow &a) {
    residual_one(a, 0);
    if (a.n > 2) {
        const uint16x8_t least = vdupq_n_u16(uint16_t(residual_least_range(a)));
        int32_t x = 1;
        for (; x + 8 <= a.n - 1; x += 8) {
            uint16x8_t hi = vdupq_n_u16(0), lo = vdupq_n_u16(0xFFFF);
            for (const uint16_t *row : a.g)
                for (int32_t d = -1; d <= 1; ++d) {
                    const uint16x8_t v = vld1q_u16(row + x + d);
                    hi = vmaxq_u16(hi, v);
                    lo = vminq_u16(lo, v);
                }
            const uint16x8_t keep = vcgeq_u16(vsubq_u16(hi, lo), least);     // all ones where kept
            uint64_t mask = vget_lane_u64(vreinterpret_u64_u8(vmovn_u16(keep)), 0);  // a byte per lane
            while (mask) {
                const int32_t i = __builtin_ctzll(mask) >> 3;
                mask &= ~(uint64_t(0xFF) << (8 * i));
                residual_one(a, x + i);
            }
        }
        residual_interior(a, x, a.n - 1);
    }
    if (a.n > 1) residual_one(a, a.n - 1);
}

}  // namespace cac
