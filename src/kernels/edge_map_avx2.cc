// Edge direction map, AVX2 form for x86 hosts (chosen at run time).
#include <immintrin.h>

#include <cstddef>

#include "kernels/forms.h"
#include "kernels/scalar.h"

#define CAC_TARGET_AVX2 __attribute__((target("avx2")))

namespace cac {
namespace {

CAC_TARGET_AVX2 inline __m256i widen16(const uint8_t *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// Codes of 16 positions starting at column x >= 1 (the left neighbours are
// loaded from column x - 1), as int16 lanes: 0..3 or -1. With a = UL - L,
// b = U - P, c = UL - U, d = L - P the measures are G0 = |a + c + 2(b + d)|,
// G1 = |a + 3b|, G2 = 3|b - d|, G3 = |c + 3d|; all stay within 16 bits.
CAC_TARGET_AVX2 inline __m256i edge16(const uint8_t *up, const uint8_t *cur, __m256i bound) {
    const __m256i three = _mm256_set1_epi16(3);
    const __m256i ul = widen16(up - 1), u = widen16(up), l = widen16(cur - 1), p = widen16(cur);
    const __m256i a = _mm256_sub_epi16(ul, l), b = _mm256_sub_epi16(u, p);
    const __m256i c = _mm256_sub_epi16(ul, u), d = _mm256_sub_epi16(l, p);
    const __m256i bd = _mm256_add_epi16(b, d);
    const __m256i g0 = _mm256_abs_epi16(
        _mm256_add_epi16(_mm256_add_epi16(a, c), _mm256_add_epi16(bd, bd)));
    const __m256i g1 = _mm256_abs_epi16(_mm256_add_epi16(a, _mm256_mullo_epi16(b, three)));
    const __m256i g2 = _mm256_mullo_epi16(_mm256_abs_epi16(_mm256_sub_epi16(b, d)), three);
    const __m256i g3 = _mm256_abs_epi16(_mm256_add_epi16(c, _mm256_mullo_epi16(d, three)));
    // Strictly greater wins, so a tie keeps the lower code. The measures are
    // non-negative, so signed compares order them correctly.
    const __m256i k1 = _mm256_cmpgt_epi16(g1, g0);
    __m256i m = _mm256_max_epi16(g0, g1);
    const __m256i k2 = _mm256_cmpgt_epi16(g2, m);
    m = _mm256_max_epi16(m, g2);
    const __m256i k3 = _mm256_cmpgt_epi16(g3, m);
    m = _mm256_max_epi16(m, g3);
    __m256i code = _mm256_srli_epi16(k1, 15);
    code = _mm256_blendv_epi8(code, _mm256_set1_epi16(2), k2);
    code = _mm256_blendv_epi8(code, three, k3);
    return _mm256_or_si256(code, _mm256_cmpgt_epi16(bound, m));  // below the bound: -1
}

CAC_TARGET_AVX2 inline void edge32(const uint8_t *up, const uint8_t *cur, int8_t *out,
                                   __m256i bound) {
    const __m256i lo = edge16(up, cur, bound), hi = edge16(up + 16, cur + 16, bound);
    const __m256i r = _mm256_permute4x64_epi64(_mm256_packs_epi16(lo, hi), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), r);
}

CAC_TARGET_AVX2 inline void edge16_store(const uint8_t *up, const uint8_t *cur, int8_t *out,
                                         __m256i bound) {
    const __m256i r = edge16(up, cur, bound);
    const __m128i codes = _mm_packs_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), codes);
}

}  // namespace

// Reads columns [0, width) of rows [0, height) of src; writes the height * width
// codes of the packed map and nothing else. Column 0 by itself, then steps of 32
// positions from column 1, the last one moved back to end on the row's last
// position (recomputing some codes with the same values); rows of 17 to 32
// positions the same with steps of 16; shorter rows position by position.
CAC_TARGET_AVX2 void edge_map_avx2(const uint8_t *src, int32_t width, int32_t height,
                                   int32_t srcStride, int32_t edgeTH, int8_t *dst) {
    if (width < 1 || height < 1) return;
    const int32_t b = edge_bound(edgeTH);
    const __m256i bound = _mm256_set1_epi16(static_cast<int16_t>(b));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *cur = src + static_cast<ptrdiff_t>(y) * srcStride;
        const uint8_t *up = y > 0 ? cur - srcStride : cur;  // row 0 is its own row above
        int8_t *out = dst + static_cast<ptrdiff_t>(y) * width;
        out[0] = edge_code(up[0], up[0], cur[0], cur[0], b);  // column 0 is its own left
        if (width > 32) {
            for (int32_t x = 1; x < width - 32; x += 32) edge32(up + x, cur + x, out + x, bound);
            const int32_t x = width - 32;
            edge32(up + x, cur + x, out + x, bound);
        } else if (width > 16) {
            edge16_store(up + 1, cur + 1, out + 1, bound);
            const int32_t x = width - 16;
            edge16_store(up + x, cur + x, out + x, bound);
        } else {
            for (int32_t x = 1; x < width; ++x)
                out[x] = edge_code(up[x - 1], up[x], cur[x - 1], cur[x], b);
        }
    }
}

}  // namespace cac
