// Edge direction map, NEON form: inline assembly for the main loop on 32-bit
// ARM, intrinsics on AArch64.
#include <arm_neon.h>

#include <cstddef>

#include "kernels/forms.h"
#include "kernels/scalar.h"

namespace cac {
namespace {

#if defined(__arm__)

// One step of 8 positions. PU/PP hold the previous step's samples of the row
// above and the current row (their last lanes are the left neighbours of this
// step's first position); CU/CP receive this step's. The measures stay in
// 16-bit lanes (at most 1020), each the absolute difference of two non-negative
// weighted sums. Constants: d30 = 3, d31 = 2 (bytes), q11 = bound, q12 = 3,
// q13 = 2 (halfwords).
#define CAC_EDGE_STEP(PU, PP, CU, CP)                                              \
    "vld1.8     {" CU "}, [%[up]]!\n\t"                                          \
    "vld1.8     {" CP "}, [%[cur]]!\n\t"                                         \
    "vext.8     d4, " PU ", " CU ", #7\n\t"  /* UL */                            \
    "vext.8     d5, " PP ", " CP ", #7\n\t"  /* L  */                            \
    "vmull.u8   q3, " CP ", d30\n\t"         /* 3P */                            \
    "vmull.u8   q8, " CU ", d30\n\t"                                             \
    "vaddw.u8   q8, q8, d4\n\t"              /* UL + 3U */                       \
    "vaddw.u8   q9, q3, d5\n\t"              /* L + 3P */                        \
    "vabd.u16   q8, q8, q9\n\t"              /* G1 */                            \
    "vmull.u8   q9, d5, d30\n\t"                                                 \
    "vaddw.u8   q9, q9, d4\n\t"              /* UL + 3L */                       \
    "vaddw.u8   q3, q3, " CU "\n\t"          /* U + 3P */                        \
    "vabd.u16   q9, q9, q3\n\t"              /* G3 */                            \
    "vaddl.u8   q3, " CU ", d5\n\t"                                              \
    "vmlal.u8   q3, d4, d31\n\t"             /* 2UL + U + L */                   \
    "vshll.u8   q10, " CP ", #2\n\t"         /* 4P */                            \
    "vabd.u16   q3, q3, q10\n\t"             /* G0 */                            \
    "vabd.u8    d28, " CU ", d5\n\t"                                             \
    "vmull.u8   q10, d28, d30\n\t"           /* G2 = 3|U - L| */                 \
    "vcgt.u16   q14, q8, q3\n\t"             /* G1 wins over G0 */               \
    "vmax.u16   q3, q3, q8\n\t"                                                  \
    "vcgt.u16   q8, q10, q3\n\t"             /* G2 wins, strictly */             \
    "vmax.u16   q3, q3, q10\n\t"                                                 \
    "vcgt.u16   q10, q9, q3\n\t"             /* G3 wins, strictly */             \
    "vmax.u16   q3, q3, q9\n\t"              /* M */                             \
    "vshr.u16   q14, q14, #15\n\t"           /* code 1 or 0 */                   \
    "vbit       q14, q13, q8\n\t"            /* 2 where G2 won */                \
    "vbit       q14, q12, q10\n\t"           /* 3 where G3 won */                \
    "vcgt.u16   q3, q11, q3\n\t"             /* M below the bound */             \
    "vorr       q14, q14, q3\n\t"            /* ... gives all ones, -1 */        \
    "vmovn.i16  d28, q14\n\t"                                                    \
    "vst1.8     {d28}, [%[out]]!\n\t"

// The whole steps of one row: 8 * steps positions from column 0. Written out:
// the 32-bit compiler spills the carried vectors of the intrinsic form.
inline void edge_row_steps(const uint8_t *up, const uint8_t *cur, int8_t *out, int32_t steps,
                           int32_t bound) {
    int32_t pairs = steps >> 1;
    asm volatile(
        "vmov.i8    d30, #3\n\t"
        "vmov.i8    d31, #2\n\t"
        "vdup.16    q11, %[bound]\n\t"
        "vmov.i16   q12, #3\n\t"
        "vmov.i16   q13, #2\n\t"
        "vld1.8     {d0[]}, [%[up]]\n\t"   // column 0 stands in for the left neighbours
        "vld1.8     {d1[]}, [%[cur]]\n\t"
        "cmp        %[pairs], #0\n\t"
        "beq        2f\n\t"
        "1:\n\t"
        CAC_EDGE_STEP("d0", "d1", "d2", "d3")
        CAC_EDGE_STEP("d2", "d3", "d0", "d1")
        "subs       %[pairs], %[pairs], #1\n\t"
        "bne        1b\n\t"
        "2:\n\t"
        "tst        %[steps], #1\n\t"
        "beq        3f\n\t"
        CAC_EDGE_STEP("d0", "d1", "d2", "d3")
        "3:\n\t"
        : [up] "+r"(up), [cur] "+r"(cur), [out] "+r"(out), [pairs] "+r"(pairs)
        : [steps] "r"(steps), [bound] "r"(bound)
        : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d16", "d17", "d18", "d19", "d20",
          "d21", "d22", "d23", "d24", "d25", "d26", "d27", "d28", "d29", "d30", "d31", "cc",
          "memory");
}

#undef CAC_EDGE_STEP

#else  // AArch64: the same arithmetic in intrinsics

inline int8x8_t edge8(uint8x8_t ul, uint8x8_t u, uint8x8_t l, uint8x8_t p, uint16x8_t bound) {
    const uint8x8_t three = vdup_n_u8(3);
    const uint16x8_t p3 = vmull_u8(p, three);
    const uint16x8_t g1 = vabdq_u16(vaddw_u8(vmull_u8(u, three), ul), vaddw_u8(p3, l));
    const uint16x8_t g3 = vabdq_u16(vaddw_u8(vmull_u8(l, three), ul), vaddw_u8(p3, u));
    const uint16x8_t g0 = vabdq_u16(vmlal_u8(vaddl_u8(u, l), ul, vdup_n_u8(2)), vshll_n_u8(p, 2));
    const uint16x8_t g2 = vmull_u8(vabd_u8(u, l), three);
    const uint16x8_t k1 = vcgtq_u16(g1, g0);
    uint16x8_t m = vmaxq_u16(g0, g1);
    const uint16x8_t k2 = vcgtq_u16(g2, m);
    m = vmaxq_u16(m, g2);
    const uint16x8_t k3 = vcgtq_u16(g3, m);
    m = vmaxq_u16(m, g3);
    uint16x8_t code = vshrq_n_u16(k1, 15);
    code = vbslq_u16(k2, vdupq_n_u16(2), code);
    code = vbslq_u16(k3, vdupq_n_u16(3), code);
    code = vorrq_u16(code, vcgtq_u16(bound, m));
    return vreinterpret_s8_u8(vmovn_u16(code));
}

// Widening operations on the low (H false) or high (H true) 8 lanes of 16-byte
// vectors: the high forms read the upper half in place.
template <bool H>
inline uint16x8_t mull(uint8x16_t a, uint8x16_t b) {
    if constexpr (H) return vmull_high_u8(a, b);
    else return vmull_u8(vget_low_u8(a), vget_low_u8(b));
}
template <bool H>
inline uint16x8_t addw(uint16x8_t s, uint8x16_t a) {
    if constexpr (H) return vaddw_high_u8(s, a);
    else return vaddw_u8(s, vget_low_u8(a));
}
template <bool H>
inline uint16x8_t addl(uint8x16_t a, uint8x16_t b) {
    if constexpr (H) return vaddl_high_u8(a, b);
    else return vaddl_u8(vget_low_u8(a), vget_low_u8(b));
}
template <bool H>
inline uint16x8_t mlal(uint16x8_t s, uint8x16_t a, uint8x16_t b) {
    if constexpr (H) return vmlal_high_u8(s, a, b);
    else return vmlal_u8(s, vget_low_u8(a), vget_low_u8(b));
}
template <bool H>
inline uint16x8_t shll2(uint8x16_t a) {
    if constexpr (H) return vshll_high_n_u8(a, 2);
    else return vshll_n_u8(vget_low_u8(a), 2);
}

// The choice of 8 positions (one half of 16) as 16-bit lane masks: G1, G2, G3
// won (each strictly over the maximum before it), and the maximum lies below
// the bound. absUL is |U - L| of all 16 positions.
struct Choice {
    uint16x8_t k1, k2, k3, below;
};

template <bool H>
inline Choice choose8(uint8x16_t ul, uint8x16_t u, uint8x16_t l, uint8x16_t p, uint8x16_t absUL,
                      uint16x8_t bound) {
    const uint8x16_t three = vdupq_n_u8(3);
    const uint16x8_t p3 = mull<H>(p, three);
    const uint16x8_t g1 = vabdq_u16(addw<H>(mull<H>(u, three), ul), addw<H>(p3, l));
    const uint16x8_t g3 = vabdq_u16(addw<H>(mull<H>(l, three), ul), addw<H>(p3, u));
    const uint16x8_t g0 = vabdq_u16(mlal<H>(addl<H>(u, l), ul, vdupq_n_u8(2)), shll2<H>(p));
    const uint16x8_t g2 = mull<H>(absUL, three);
    Choice c;
    c.k1 = vcgtq_u16(g1, g0);
    uint16x8_t m = vmaxq_u16(g0, g1);
    c.k2 = vcgtq_u16(g2, m);
    m = vmaxq_u16(m, g2);
    c.k3 = vcgtq_u16(g3, m);
    c.below = vcgtq_u16(bound, vmaxq_u16(m, g3));
    return c;
}

// The low bytes of two vectors of 16-bit masks: 16 byte masks in one step.
inline uint8x16_t narrow(uint16x8_t lo, uint16x8_t hi) {
    return vuzp1q_u8(vreinterpretq_u8_u16(lo), vreinterpretq_u8_u16(hi));
}

// Codes of 16 positions: the measures in two halves of 16-bit lanes, the
// choice narrowed to bytes and the codes formed on all 16 lanes at once.
inline uint8x16_t edge16(uint8x16_t ul, uint8x16_t u, uint8x16_t l, uint8x16_t p, uint16x8_t bound) {
    const uint8x16_t d = vabdq_u8(u, l);
    const Choice lo = choose8<false>(ul, u, l, p, d, bound);
    const Choice hi = choose8<true>(ul, u, l, p, d, bound);
    uint8x16_t code = vandq_u8(narrow(lo.k1, hi.k1), vdupq_n_u8(1));
    code = vbslq_u8(narrow(lo.k2, hi.k2), vdupq_n_u8(2), code);
    code = vbslq_u8(narrow(lo.k3, hi.k3), vdupq_n_u8(3), code);
    return vorrq_u8(code, narrow(lo.below, hi.below));  // below the bound: -1
}

// AArch64: pairs of 8-position steps as one step of 16 in 128-bit registers,
// then a last step of 8.
inline void edge_row_steps(const uint8_t *up, const uint8_t *cur, int8_t *out, int32_t steps,
                           int32_t bound) {
    const uint16x8_t b = vdupq_n_u16(static_cast<uint16_t>(bound));
    uint8x16_t prevU = vld1q_dup_u8(up), prevP = vld1q_dup_u8(cur);
    for (int32_t s = 0; s < steps / 2; ++s) {
        const uint8x16_t u = vld1q_u8(up), p = vld1q_u8(cur);
        vst1q_s8(out, vreinterpretq_s8_u8(
                          edge16(vextq_u8(prevU, u, 15), u, vextq_u8(prevP, p, 15), p, b)));
        prevU = u;
        prevP = p;
        up += 16;
        cur += 16;
        out += 16;
    }
    if (steps & 1) {
        const uint8x8_t u = vld1_u8(up), p = vld1_u8(cur);
        vst1_s8(out, edge8(vext_u8(vget_high_u8(prevU), u, 7), u,
                           vext_u8(vget_high_u8(prevP), p, 7), p, b));
    }
}

#endif

}  // namespace

// Reads columns [0, width) of rows [0, height) of src; writes the height * width
// codes of the packed map and nothing else. Whole steps of 8 positions (on
// AArch64 paired into steps of 16), the left neighbours of each step carried
// over from the previous step's vectors (column 0 itself at the start of a
// row), then the remaining 1 to 7 positions one by one. Sizes of 0 or less do
// nothing.
void edge_map_neon(const uint8_t *src, int32_t width, int32_t height, int32_t srcStride,
                   int32_t edgeTH, int8_t *dst) {
    if (width < 1 || height < 1) return;
    const int32_t bound = edge_bound(edgeTH);
    const int32_t steps = width / 8;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *cur = src + static_cast<ptrdiff_t>(y) * srcStride;
        const uint8_t *up = y > 0 ? cur - srcStride : cur;  // row 0 is its own row above
        int8_t *out = dst + static_cast<ptrdiff_t>(y) * width;
        int32_t x = 8 * steps;
        if (steps > 0) {
            edge_row_steps(up, cur, out, steps, bound);
        } else {
            out[0] = edge_code(up[0], up[0], cur[0], cur[0], bound);
            x = 1;
        }
        for (; x < width; ++x) out[x] = edge_code(up[x - 1], up[x], cur[x - 1], cur[x], bound);
    }
}

}  // namespace cac
