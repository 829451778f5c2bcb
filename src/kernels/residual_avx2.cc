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

// Interior positions, 16 at a time while x + 16 reaches at most n - 1 (each
// load of 16 guides at x - 1, x, x + 1 stays in the row); the rest as the
// portable form screens them.
CAC_TARGET_AVX2 void residual_row_avx2(const ResidualRow &a) {
    residual_one(a, 0);
    if (a.n > 2) {
        const __m256i below = _mm256_set1_epi16(int16_t(residual_least_range(a) - 1));
        int32_t x = 1;
        for (; x + 16 <= a.n - 1; x += 16) {
            __m256i hi = _mm256_setzero_si256(), lo = _mm256_set1_epi16(-1);
            for (const uint16_t *row : a.g)
                for (int32_t d = -1; d <= 1; ++d) {
                    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + x + d));
                    hi = _mm256_max_epu16(hi, v);
                    lo = _mm256_min_epu16(lo, v);
                }
            // range >= least: guides are at most 1020, so the signed compare holds.
            const __m256i keep = _mm256_cmpgt_epi16(_mm256_sub_epi16(hi, lo), below);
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
