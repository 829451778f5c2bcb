// Residual stage rows, AVX2 form for x86 hosts (chosen at run time): the guide
// and the screen of 16 positions at a time in vectors; the positions that the
// screen keeps go through the shared scalar decision, so the bytes are the
// portable form's.
#include <immintrin.h>

#include "kernels/forms.h"
#include "kernels/residual_scalar.h"

#define CAC_TARGET_AVX2 __attribute__((target("avx2")))

namespace cac {

// 16 guides from 32 pixels of each row: maddubs against bytes of 1 adds each
// even column to its odd neighbour in 16 bits (at most 510), then the rows add.
CAC_TARGET_AVX2 void residual_guide_avx2(const uint8_t *y0, const uint8_t *y1, int32_t n, uint16_t *g) {
    const __m256i ones = _mm256_set1_epi8(1);
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(y0 + 2 * x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(y1 + 2 * x));
        const __m256i s = _mm256_add_epi16(_mm256_maddubs_epi16(t, ones), _mm256_maddubs_epi16(b, ones));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(g + x), s);
    }
    residual_guide_portable(y0 + 2 * x, y1 + 2 * x, n - x, g + x);  // the tail, same sums
}

CAC_TARGET_AVX2 inline __m256i load16(const uint16_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

CAC_TARGET_AVX2 inline __m256i absdiff(__m256i a, __m256i b) {
    return _mm256_or_si256(_mm256_subs_epu16(a, b), _mm256_subs_epu16(b, a));
}

// Interior positions, 16 at a time while x + 16 reaches at most n - 1 (each
// load of 16 guides at x - 1, x, x + 1 stays in the row); the rest as the
// portable form screens them.
CAC_TARGET_AVX2 void residual_row_avx2(const ResidualRow &a) {
    residual_one(a, 0);
    if (a.n > 2) {
        // Guides are at most 1020, so signed compares hold; a line depth of 0 is never reached.
        const __m256i edge = _mm256_set1_epi16(int16_t(a.edge4 - 1));
        const __m256i line = _mm256_set1_epi16(a.line4 ? int16_t(a.line4 - 1) : int16_t(0x7FFF));
        int32_t x = 1;
        for (; x + 16 <= a.n - 1; x += 16) {
            const uint16_t *g0 = a.g[0] + x, *g1 = a.g[1] + x, *g2 = a.g[2] + x;
            const __m256i l0 = load16(g0 - 1), c0 = load16(g0), r0 = load16(g0 + 1);
            const __m256i l1 = load16(g1 - 1), p = load16(g1), r1 = load16(g1 + 1);
            const __m256i l2 = load16(g2 - 1), c2 = load16(g2), r2 = load16(g2 + 1);
            // An edge needs a step of edge4 between the two neighbours of a direction; a line, a
            // departure of line4 from both (its sign is the decision's to check).
            const __m256i step = _mm256_max_epu16(_mm256_max_epu16(absdiff(l1, r1), absdiff(c0, c2)),
                                                  _mm256_max_epu16(absdiff(l0, r2), absdiff(l2, r0)));
            const __m256i depth = _mm256_max_epu16(
                _mm256_max_epu16(_mm256_min_epu16(absdiff(p, l1), absdiff(p, r1)), _mm256_min_epu16(absdiff(p, c0), absdiff(p, c2))),
                _mm256_max_epu16(_mm256_min_epu16(absdiff(p, l0), absdiff(p, r2)), _mm256_min_epu16(absdiff(p, l2), absdiff(p, r0))));
            const __m256i keep = _mm256_or_si256(_mm256_cmpgt_epi16(step, edge), _mm256_cmpgt_epi16(depth, line));
            uint32_t mask = uint32_t(_mm256_movemask_epi8(keep)) & 0x55555555u;  // a bit per lane
            while (mask) {
                const int32_t i = __builtin_ctz(mask) >> 1;
                mask &= mask - 1;
                residual_one(a, x + i);
            }
        }
        residual_interior(a, x, a.n - 1);
    }
    if (a.n > 1) residual_one(a, a.n - 1);
}

}  // namespace cac
