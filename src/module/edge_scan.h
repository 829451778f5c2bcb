// Finding the edge positions among sixteen edge codes (0 to 3 an edge, -1 no
// edge): f(k) is called for every edge k of the sixteen, k rising. One form
// per instruction set, each callable where it builds, and the best of them.
#pragma once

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

}  // namespace cac
