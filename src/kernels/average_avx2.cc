// Half-resolution averaging, AVX2 form for x86 hosts (chosen at run time).
#include <immintrin.h>

#include <cstddef>

#include "kernels/forms.h"
#include "kernels/scalar.h"

#define CAC_TARGET_AVX2 __attribute__((target("avx2")))

namespace cac {
namespace {

// Pair sums of one row added to the other's: at most 1020. maddubs against
// bytes of 1 adds each even column to its odd neighbour in 16 bits; mulhrs by
// 2^13 is (s * 2^13 + 2^14) >> 15 = (s + 2) >> 2, the rounding of every form.
CAC_TARGET_AVX2 inline __m256i mean16x16(const uint8_t *top, const uint8_t *bottom) {
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(top));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bottom));
    const __m256i s = _mm256_add_epi16(_mm256_maddubs_epi16(t, ones), _mm256_maddubs_epi16(b, ones));
    return _mm256_mulhrs_epi16(s, _mm256_set1_epi16(1 << 13));
}

// 32 samples from 64 pixels of each row.
CAC_TARGET_AVX2 inline void average32(const uint8_t *top, const uint8_t *bottom, uint8_t *out) {
    const __m256i lo = mean16x16(top, bottom), hi = mean16x16(top + 32, bottom + 32);
    // packus interleaves the 128-bit lanes of its inputs; permute puts them back in order.
    const __m256i r = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), r);
}

// 16 samples from 32 pixels of each row.
CAC_TARGET_AVX2 inline void average16(const uint8_t *top, const uint8_t *bottom, uint8_t *out) {
    const __m256i m = mean16x16(top, bottom);
    const __m128i r = _mm_packus_epi16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), r);
}

}  // namespace

// Reads rows [0, 2*(h/2)) x columns [0, 2*(w/2)) of src; writes w/2 bytes of each
// of h/2 dst rows. Steps of 32 samples, the last one moved back to end on the
// row's last sample (it recomputes some samples with the same values); rows of
// 16 to 31 samples the same with steps of 16; shorter rows sample by sample.
CAC_TARGET_AVX2 void average_avx2(const uint8_t *src, int32_t srcWidth, int32_t srcHeight,
                                  int32_t srcStride, uint8_t *dst, int32_t dstStride) {
    if (srcWidth < 2 || srcHeight < 2) return;
    const int32_t outW = srcWidth / 2, outH = srcHeight / 2;
    for (int32_t i = 0; i < outH; ++i) {
        const uint8_t *top = src + static_cast<ptrdiff_t>(2 * i) * srcStride;
        const uint8_t *bottom = top + srcStride;
        uint8_t *out = dst + static_cast<ptrdiff_t>(i) * dstStride;
        if (outW >= 32) {
            for (int32_t j = 0; j < outW - 32; j += 32) average32(top + 2 * j, bottom + 2 * j, out + j);
            const int32_t j = outW - 32;
            average32(top + 2 * j, bottom + 2 * j, out + j);
        } else if (outW >= 16) {
            average16(top, bottom, out);
            const int32_t j = outW - 16;
            average16(top + 2 * j, bottom + 2 * j, out + j);
        } else {
            for (int32_t j = 0; j < outW; ++j) out[j] = average_block(top + 2 * j, bottom + 2 * j);
        }
    }
}

}  // namespace cac
