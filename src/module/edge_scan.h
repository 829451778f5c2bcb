// Edge codes (0 to 3 an edge, -1 no edge) sixteen at a time: counting the
// edges of a row, and finding them (f(k) is called for every edge k of the
// sixteen, k rising). One form per instruction set, each callable where it
// builds, and the best of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define CAC_EDGE_SCAN_NEON 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#define CAC_EDGE_SCAN_SSE2 1
#endif

namespace cac {

template <typename F>
inline void for_each_edge16_bytes(const int8_t *p, F &&f) {
    for (uint32_t k = 0; k < 16; ++k)
        if (p[k] >= 0) f(k);
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CAC_EDGE_SCAN_WORDS 1
// Two eight-byte words: the top bit of each edge code is clear.
template <typename F>
inline void for_each_edge16_words(const int8_t *p, F &&f) {
    for (uint32_t h = 0; h < 16; h += 8) {
        uint64_t w;
        std::memcpy(&w, p + h, sizeof w);
        for (uint64_t bits = ~w & 0x8080808080808080ull; bits != 0; bits &= bits - 1)
            f(h + uint32_t(__builtin_ctzll(bits)) / 8);
    }
}
#endif

#if defined(CAC_EDGE_SCAN_NEON)
// A nibble per code: the sign bits spread over the byte, shifted down and
// narrowed; one bit of each nibble kept.
template <typename F>
inline void for_each_edge16_neon(const int8_t *p, F &&f) {
    const uint8x16_t none = vreinterpretq_u8_s8(vshrq_n_s8(vld1q_s8(p), 7));
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(none), 4);
    uint64_t bits = ~vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & 0x1111111111111111ull;
    for (; bits != 0; bits &= bits - 1) f(uint32_t(__builtin_ctzll(bits)) / 4);
}
#endif

#if defined(CAC_EDGE_SCAN_SSE2)
template <typename F>
inline void for_each_edge16_sse2(const int8_t *p, F &&f) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    uint32_t bits = ~uint32_t(_mm_movemask_epi8(v)) & 0xFFFFu;
    for (; bits != 0; bits &= bits - 1) f(uint32_t(__builtin_ctz(bits)));
}
#endif

template <typename F>
inline void for_each_edge16(const int8_t *p, F &&f) {
#if defined(CAC_EDGE_SCAN_NEON)
    for_each_edge16_neon(p, f);
#elif defined(CAC_EDGE_SCAN_SSE2)
    for_each_edge16_sse2(p, f);
#elif defined(CAC_EDGE_SCAN_WORDS)
    for_each_edge16_words(p, f);
#else
    for_each_edge16_bytes(p, f);
#endif
}

inline uint32_t count_edges_row_bytes(const int8_t *row, uint32_t n) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) count += row[i] >= 0;
    return count;
}

// Each of sixteen byte lanes counts the edges of its column of codes; a lane
// holds at most 255 steps before the lanes are summed.
#if defined(CAC_EDGE_SCAN_NEON)
inline uint32_t count_edges_row_neon(const int8_t *row, uint32_t n) {
    uint32_t count = 0, i = 0;
    while (n - i >= 16) {
        uint8x16_t lanes = vdupq_n_u8(0);
        const uint32_t steps = std::min((n - i) / 16, 255u);
        for (uint32_t k = 0; k < steps; ++k, i += 16)  // an edge compares as 0xFF: minus -1
            lanes = vsubq_u8(lanes, vcgeq_s8(vld1q_s8(row + i), vdupq_n_s8(0)));
        const uint64x2_t sum = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(lanes)));
        count += uint32_t(vgetq_lane_u64(sum, 0) + vgetq_lane_u64(sum, 1));
    }
    return count + count_edges_row_bytes(row + i, n - i);
}
#endif

#if defined(CAC_EDGE_SCAN_SSE2)
inline uint32_t count_edges_row_sse2(const int8_t *row, uint32_t n) {
    uint32_t count = 0, i = 0;
    const __m128i none = _mm_set1_epi8(-1), zero = _mm_setzero_si128();
    while (n - i >= 16) {
        __m128i lanes = zero;
        const uint32_t steps = std::min((n - i) / 16, 255u);
        for (uint32_t k = 0; k < steps; ++k, i += 16) {  // an edge compares as 0xFF: minus -1
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmpgt_epi8(v, none));
        }
        const __m128i sum = _mm_sad_epu8(lanes, zero);
        count += uint32_t(_mm_cvtsi128_si32(sum) + _mm_extract_epi16(sum, 4));
    }
    return count + count_edges_row_bytes(row + i, n - i);
}
#endif

inline uint32_t count_edges_row(const int8_t *row, uint32_t n) {
#if defined(CAC_EDGE_SCAN_NEON)
    return count_edges_row_neon(row, n);
#elif defined(CAC_EDGE_SCAN_SSE2)
    return count_edges_row_sse2(row, n);
#else
    return count_edges_row_bytes(row, n);
#endif
}

}  // namespace cac
