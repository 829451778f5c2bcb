// Residual stage rows, NEON form (32-bit ARM and AArch64): the guide and the
// whole decision of 8 positions at a time in vectors, the same integer
// arithmetic as the shared scalar decision (which takes the first and last
// positions and the tail), so the bytes are the portable form's.
#include <arm_neon.h>

#include "kernels/forms.h"
#include "kernels/keep_green_neon.h"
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

namespace {

struct NeonConsts {
    uint16x8_t edge, line;
    uint8x16_t over;
    // Factors of a pair's first and second byte: R - G, B - G and the luma that keeps green.
    int32x4_t rg0, rg1, bg0, bg1, y0, y1;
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

// The decision of residual_one on 8 interior positions at x (x >= 1, x + 8 <=
// n - 1: every load of guides and pairs at x - 1, x, x + 1 stays in the row).
// A 16-bit lane is one position: its guide, or its pair (first byte low). The
// directions go in the decision's order, and one takes over only with a
// strictly larger step (or depth), as the decision's loop does. Where a pair
// changes, the 8 pairs and the 16 luma bytes under them are stored whole,
// unchanged bytes as they were.
inline void residual_block_neon(const ResidualRow &a, const NeonConsts &k, int32_t x) {
    const uint16_t *g0 = a.g[0] + x, *g1 = a.g[1] + x, *g2 = a.g[2] + x;
    const uint16x8_t p = vld1q_u16(g1);
    const uint16x8_t ga[4] = {vld1q_u16(g1 - 1), vld1q_u16(g0), vld1q_u16(g0 - 1), vld1q_u16(g2 - 1)};
    const uint16x8_t gb[4] = {vld1q_u16(g1 + 1), vld1q_u16(g2), vld1q_u16(g2 + 1), vld1q_u16(g0 + 1)};
    // Guides first: the range of each direction's two neighbours, and nothing more where no
    // direction has an edge's step or a line's depth.
    uint16x8_t glo[4], ghi[4];
    uint16x8_t steps = vdupq_n_u16(0), depths = steps;
    for (int d = 0; d < 4; ++d) {
        glo[d] = vminq_u16(ga[d], gb[d]), ghi[d] = vmaxq_u16(ga[d], gb[d]);
        steps = vmaxq_u16(steps, vsubq_u16(ghi[d], glo[d]));
        depths = vmaxq_u16(depths, vmaxq_u16(vqsubq_u16(p, ghi[d]), vqsubq_u16(glo[d], p)));
    }
    if (!any(vorrq_u16(vcgeq_u16(steps, k.edge), vcgeq_u16(depths, k.line)))) return;
    // Per direction, where it takes over as the edge's and as the line's.
    uint16x8_t ebest = vdupq_n_u16(0), lbest = ebest, lsum = ebest, etake[4], ltake[4];
    for (int d = 0; d < 4; ++d) {
        const uint16x8_t step = vsubq_u16(ghi[d], glo[d]);
        // An edge: a step of edge4 with the position's guide between its neighbours'.
        const uint16x8_t on = vandq_u16(vcgeq_u16(step, k.edge), vandq_u16(vcgeq_u16(p, glo[d]), vcleq_u16(p, ghi[d])));
        const uint16x8_t es = vandq_u16(step, on);
        etake[d] = vcgtq_u16(es, ebest);
        ebest = vmaxq_u16(ebest, es);
        // A line: above both neighbours or below both, by line4 or more.
        const uint16x8_t depth = vmaxq_u16(vqsubq_u16(p, ghi[d]), vqsubq_u16(glo[d], p));
        const uint16x8_t ls = vandq_u16(depth, vcgeq_u16(depth, k.line));
        ltake[d] = vcgtq_u16(ls, lbest);
        lbest = vmaxq_u16(lbest, ls);
        lsum = vbslq_u16(ltake[d], vaddq_u16(glo[d], ghi[d]), lsum);
    }
    if (!any(vorrq_u16(ebest, lbest))) return;
    // The pairs: the range of the two neighbours of the edge's and of the line's direction.
    const uint8_t *c0 = a.c[0] + 2 * x, *c1 = a.c[1] + 2 * x, *c2 = a.c[2] + 2 * x;
    const uint8x16_t cp = vld1q_u8(c1);
    const uint8_t *const ca[4] = {c1 - 2, c0, c0 - 2, c2 - 2};
    const uint8_t *const cb[4] = {c1 + 2, c2, c2 + 2, c0 + 2};
    uint8x16_t elo = cp, ehi = cp, llo = cp, lhi = cp;
    for (int d = 0; d < 4; ++d) {
        const uint8x16_t va = vld1q_u8(ca[d]), vb = vld1q_u8(cb[d]);
        const uint8x16_t lo = vminq_u8(va, vb), hi = vmaxq_u8(va, vb);
        elo = vbslq_u8(u8(etake[d]), lo, elo);
        ehi = vbslq_u8(u8(etake[d]), hi, ehi);
        llo = vbslq_u8(u8(ltake[d]), lo, llo);
        lhi = vbslq_u8(u8(ltake[d]), hi, lhi);
    }
    const uint16x8_t edge = vtstq_u16(ebest, ebest);
    const uint16x8_t line = vbicq_u16(vtstq_u16(lbest, lbest), edge);
    uint16x8_t apply = edge;
    const uint16x8_t byte = vdupq_n_u16(0xFF);
    const uint16x8_t cp16 = vreinterpretq_u16_u8(cp);
    if (any(line)) {
        // A blurred red and blue: R - G and B - G, from 2 x the pair minus its neighbours',
        // oppose the line's luma dg8 and stay within it. Where dg8 > 0 both are negated,
        // so that the test is 0 <= value <= |dg8| << 14 in both cases, one unsigned compare.
        const int16x8_t dg8 = vreinterpretq_s16_u16(vsubq_u16(vaddq_u16(p, p), lsum));
        const uint16x8_t lo16 = vreinterpretq_u16_u8(llo), hi16 = vreinterpretq_u16_u8(lhi);
        int16x8_t d0 = vreinterpretq_s16_u16(
            vsubq_u16(vshlq_n_u16(vandq_u16(cp16, byte), 1), vaddq_u16(vandq_u16(lo16, byte), vandq_u16(hi16, byte))));
        int16x8_t d1 = vreinterpretq_s16_u16(
            vsubq_u16(vshlq_n_u16(vshrq_n_u16(cp16, 8), 1), vaddq_u16(vshrq_n_u16(lo16, 8), vshrq_n_u16(hi16, 8))));
        const uint16x8_t up = vcgtq_s16(dg8, vdupq_n_s16(0));
        d0 = vbslq_s16(up, vnegq_s16(d0), d0);
        d1 = vbslq_s16(up, vnegq_s16(d1), d1);
        uint32x4_t ok[2];
        for (int h = 0; h < 2; ++h) {
            const int16x4_t e0 = h ? vget_high_s16(d0) : vget_low_s16(d0), e1 = h ? vget_high_s16(d1) : vget_low_s16(d1);
            const uint32x4_t lim = vreinterpretq_u32_s32(vshll_n_s16(vabs_s16(h ? vget_high_s16(dg8) : vget_low_s16(dg8)), 14));
            const uint32x4_t rg = vreinterpretq_u32_s32(dot(e0, e1, k.rg0, k.rg1));
            const uint32x4_t bg = vreinterpretq_u32_s32(dot(e0, e1, k.bg0, k.bg1));
            ok[h] = vandq_u32(vcleq_u32(rg, lim), vcleq_u32(bg, lim));
        }
        apply = vorrq_u16(apply, vandq_u16(line, vcombine_u16(vmovn_u32(ok[0]), vmovn_u32(ok[1]))));
    }
    // Each byte clamped to its neighbours' range widened by overshoot (saturating: the
    // byte itself lies in 0..255).
    const uint8x16_t lo = vqsubq_u8(vbslq_u8(u8(edge), elo, llo), k.over);
    const uint8x16_t hi = vqaddq_u8(vbslq_u8(u8(edge), ehi, lhi), k.over);
    const uint8x16_t out = vbslq_u8(u8(apply), vminq_u8(vmaxq_u8(cp, lo), hi), cp);
    const uint16x8_t out16 = vreinterpretq_u16_u8(out);
    if (!any(veorq_u16(out16, cp16))) return;
    vst1q_u8(a.outC + 2 * x, out);
    keep_green_neon(a.outY, x, out16, cp16, k.y0, k.y1);
}

}  // namespace

// Interior positions 8 at a time while x + 8 reaches at most n - 1; the rest
// as the portable form screens them.
void residual_row_neon(const ResidualRow &a) {
    residual_one(a, 0);
    if (a.n > 2) {
        int32_t x = 1;
        if (x + 8 <= a.n - 1) {
            const int32_t b = a.crFirst;  // 1: a pair's first byte is Cr
            NeonConsts k;
            k.edge = vdupq_n_u16(uint16_t(a.edge4));
            k.line = vdupq_n_u16(a.line4 ? uint16_t(a.line4) : uint16_t(0xFFFF));  // 0xFFFF: never
            k.over = vdupq_n_u8(uint8_t(a.over));
            k.rg0 = vdupq_n_s32(b ? a.rgR : a.rgB), k.rg1 = vdupq_n_s32(b ? a.rgB : a.rgR);
            k.bg0 = vdupq_n_s32(b ? a.bgR : a.bgB), k.bg1 = vdupq_n_s32(b ? a.bgB : a.bgR);
            k.y0 = vdupq_n_s32(b ? a.yR : a.yB), k.y1 = vdupq_n_s32(b ? a.yB : a.yR);
            for (; x + 8 <= a.n - 1; x += 8) residual_block_neon(a, k, x);
        }
        residual_interior(a, x, a.n - 1);
    }
    if (a.n > 1) residual_one(a, a.n - 1);
}

}  // namespace cac
