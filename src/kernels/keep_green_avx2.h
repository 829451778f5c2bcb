// The luma move that keeps green, AVX2 form, shared by the vector kernels that
// change chroma: the vector counterpart of residual_keep_green.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace cac {

// For the 16 chroma pairs at x whose bytes went from cp to out, adds
// (y0 d0 + y1 d1 + 32768) >> 16, d the change of each byte, with saturation to
// both luma columns of each position in every row of outY (up to a null). The
// factors come as madd pairs (low 16 bits for a pair's first byte, high for its
// second), y = yLo + 65536 yHi with yLo in int16 range, so the sum is exact.
__attribute__((target("avx2"))) inline void keep_green_avx2(uint8_t *const (&outY)[3], int32_t x, __m256i out,
                                                             __m256i cp, __m256i yLo, __m256i yHi) {
    __m256i dy2[2];
    for (int h = 0; h < 2; ++h) {
        const __m256i o = _mm256_cvtepu8_epi16(h ? _mm256_extracti128_si256(out, 1) : _mm256_castsi256_si128(out));
        const __m256i c = _mm256_cvtepu8_epi16(h ? _mm256_extracti128_si256(cp, 1) : _mm256_castsi256_si128(cp));
        const __m256i e = _mm256_sub_epi16(o, c);
        const __m256i dot = _mm256_add_epi32(_mm256_madd_epi16(e, yLo), _mm256_slli_epi32(_mm256_madd_epi16(e, yHi), 16));
        const __m256i dy = _mm256_srai_epi32(_mm256_add_epi32(dot, _mm256_set1_epi32(32768)), 16);
        dy2[h] = _mm256_or_si256(_mm256_and_si256(dy, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(dy, 16));
    }
    for (uint8_t *row : outY) {
        if (row == nullptr) break;
        __m256i v[2];
        for (int h = 0; h < 2; ++h)
            v[h] = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 2 * x + 16 * h))), dy2[h]);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + 2 * x),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(v[0], v[1]), _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

}  // namespace cac
