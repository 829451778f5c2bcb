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
        const uint16x8_t edge = vdupq_n_u16(uint16_t(a.edge4));
        const uint16x8_t line = vdupq_n_u16(a.line4 ? uint16_t(a.line4) : uint16_t(0xFFFF));  // 0xFFFF: never
        int32_t x = 1;
        for (; x + 8 <= a.n - 1; x += 8) {
            const uint16x8_t l0 = vld1q_u16(a.g[0] + x - 1), c0 = vld1q_u16(a.g[0] + x), r0 = vld1q_u16(a.g[0] + x + 1);
            const uint16x8_t l1 = vld1q_u16(a.g[1] + x - 1), p = vld1q_u16(a.g[1] + x), r1 = vld1q_u16(a.g[1] + x + 1);
            const uint16x8_t l2 = vld1q_u16(a.g[2] + x - 1), c2 = vld1q_u16(a.g[2] + x), r2 = vld1q_u16(a.g[2] + x + 1);
            // An edge needs a step of edge4 between the two neighbours of a direction.
            const uint16x8_t step = vmaxq_u16(vmaxq_u16(vabdq_u16(l1, r1), vabdq_u16(c0, c2)),
                                              vmaxq_u16(vabdq_u16(l0, r2), vabdq_u16(l2, r0)));
            // A line, a departure of line4 from both (its sign is the decision's to check).
            const uint16x8_t depth =
                vmaxq_u16(vmaxq_u16(vminq_u16(vabdq_u16(p, l1), vabdq_u16(p, r1)), vminq_u16(vabdq_u16(p, c0), vabdq_u16(p, c2))),
                          vmaxq_u16(vminq_u16(vabdq_u16(p, l0), vabdq_u16(p, r2)), vminq_u16(vabdq_u16(p, l2), vabdq_u16(p, r0))));
            const uint16x8_t keep = vorrq_u16(vcgeq_u16(step, edge), vcgeq_u16(depth, line));  // all ones where kept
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
