// Lateral realignment rows, AVX2 form for x86 hosts (chosen at run time):
// 16 chroma pairs per step, the tails with the scalar steps of warp.h.
#include <immintrin.h>

#include "kernels/forms.h"
#include "kernels/warp.h"

#define CAC_TARGET_AVX2 __attribute__((target("avx2")))

namespace cac {
namespace {

CAC_TARGET_AVX2 inline __m256i load(const void *p) {
    return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}
CAC_TARGET_AVX2 inline void store(void *p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i *>(p), v);
}
// Two 8-lane halves from two places: the blocks of two adjacent 8 columns.
CAC_TARGET_AVX2 inline __m256i load2(const int16_t *lo, const int16_t *hi) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lo))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(hi)), 1);
}

// Even and odd bytes of 16 byte pairs as 16-bit lanes, and back.
CAC_TARGET_AVX2 inline __m256i even_bytes(__m256i v) { return _mm256_and_si256(v, _mm256_set1_epi16(0xFF)); }
CAC_TARGET_AVX2 inline __m256i odd_bytes(__m256i v) { return _mm256_srli_epi16(v, 8); }
CAC_TARGET_AVX2 inline __m256i clamp8(__m256i v) {
    return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}
CAC_TARGET_AVX2 inline __m256i pairs(__m256i even, __m256i odd) {
    return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
}

// 16 pixel pairs of a luma row, each pair moved by its lane of dy (saturated).
CAC_TARGET_AVX2 inline void move_luma(uint8_t *row, __m256i dy) {
    const __m256i v = load(row);
    store(row, pairs(clamp8(_mm256_add_epi16(even_bytes(v), dy)), clamp8(_mm256_add_epi16(odd_bytes(v), dy))));
}

// Horizontal sums of 16 columns (blocks b and b + 1) at 65536R, as 32-bit
// lanes in unpack order: lo holds columns 0-3 | 8-11, hi 4-7 | 12-15. Each
// madd multiplies a pair of taps (2p, 2p + 1) interleaved the way the table
// stores their weights.
CAC_TARGET_AVX2 inline void horizontal16(const int16_t *t, const WarpColumns &c, int32_t b,
                                         __m256i &lo, __m256i &hi) {
    const int16_t *s0 = t + c.base[b], *s1 = t + c.base[b + 1];
    const int16_t *w0 = c.w + b * kWarpBlockWeights, *w1 = w0 + kWarpBlockWeights;
    lo = hi = _mm256_setzero_si256();
    for (int p = 0; p < 3; ++p) {
        const __m256i a = load2(s0 + 2 * p, s1 + 2 * p), n = load2(s0 + 2 * p + 1, s1 + 2 * p + 1);
        const __m256i wl = load2(w0 + 16 * p, w1 + 16 * p), wh = load2(w0 + 16 * p + 8, w1 + 16 * p + 8);
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, n), wl));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, n), wh));
    }
}

CAC_TARGET_AVX2 inline __m256i round_shift(__m256i v, int n) {
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(1 << (n - 1))), n);
}

// Change of a channel at 16R for 16 columns: the resampled values rounded from
// 65536R (packs puts the columns back in order), less the values before.
CAC_TARGET_AVX2 inline __m256i change16(const int16_t *t, const WarpColumns &c, int32_t b, const int16_t *old) {
    __m256i lo, hi;
    horizontal16(t, c, b, lo, hi);
    return _mm256_sub_epi16(_mm256_packs_epi32(round_shift(lo, 12), round_shift(hi, 12)), load(old));
}

// The change of luma, Cr or Cb in levels from dR and dB at 16R:
// (q15(dR, kR) + q15(dB, kB) + 8) >> 4, mulhrs rounding as warp_q15 does.
CAC_TARGET_AVX2 inline __m256i mix(__m256i dR, __m256i dB, int16_t kR, int16_t kB) {
    const __m256i s = _mm256_add_epi16(_mm256_mulhrs_epi16(dR, _mm256_set1_epi16(kR)),
                                       _mm256_mulhrs_epi16(dB, _mm256_set1_epi16(kB)));
    return _mm256_srai_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(8)), 4);
}

}  // namespace

CAC_TARGET_AVX2 void warp_rb_avx2(const uint8_t *y0, const uint8_t *y1, const uint8_t *c,
                                  int32_t n, int32_t crFirst, const WarpMatrix &m, int16_t *r16,
                                  int16_t *b16) {
    const __m256i ones = _mm256_set1_epi8(1), bias = _mm256_set1_epi16(128);
    const __m256i toR = _mm256_set1_epi16(m.toR), toB = _mm256_set1_epi16(m.toB);
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // Pair sums of both rows: at most 1020.
        const __m256i ysum = _mm256_add_epi16(_mm256_maddubs_epi16(load(y0 + 2 * i), ones),
                                              _mm256_maddubs_epi16(load(y1 + 2 * i), ones));
        const __m256i pc = load(c + 2 * i);
        const __m256i first = _mm256_sub_epi16(even_bytes(pc), bias);
        const __m256i second = _mm256_sub_epi16(odd_bytes(pc), bias);
        const __m256i cb = crFirst ? second : first, cr = crFirst ? first : second;
        // (32 cr toR + 2^14) >> 15 = (cr toR + 512) >> 10; 32 cr fits 13 bits.
        const __m256i y4 = _mm256_slli_epi16(ysum, 2);
        store(r16 + i, _mm256_add_epi16(y4, _mm256_mulhrs_epi16(_mm256_slli_epi16(cr, 5), toR)));
        store(b16 + i, _mm256_add_epi16(y4, _mm256_mulhrs_epi16(_mm256_slli_epi16(cb, 5), toB)));
    }
    for (; i < n; ++i) warp_rb_one(y0, y1, c, i, crFirst, m, r16, b16);
}

CAC_TARGET_AVX2 void warp_vertical_avx2(const int16_t *s0, const int16_t *s1, const int16_t *s2,
                                        const int16_t *s3, const int16_t *w, int32_t n,
                                        int16_t *dst) {
    // Weight pairs (w0, w1) and (w2, w3) for madd over interleaved rows.
    const __m256i w01 = _mm256_set1_epi32(int32_t(uint16_t(w[0])) | int32_t(uint32_t(uint16_t(w[1])) << 16));
    const __m256i w23 = _mm256_set1_epi32(int32_t(uint16_t(w[2])) | int32_t(uint32_t(uint16_t(w[3])) << 16));
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m256i a = load(s0 + x), b = load(s1 + x), c = load(s2 + x), d = load(s3 + x);
        const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w01),
                                            _mm256_madd_epi16(_mm256_unpacklo_epi16(c, d), w23));
        const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w01),
                                            _mm256_madd_epi16(_mm256_unpackhi_epi16(c, d), w23));
        // packs undoes the unpacks' lane order; the values fit 16 bits.
        store(dst + x, _mm256_packs_epi32(round_shift(lo, 12), round_shift(hi, 12)));
    }
    for (; x < n; ++x) dst[x] = warp_vertical_one(s0[x], s1[x], s2[x], s3[x], w);
}

CAC_TARGET_AVX2 void warp_row_avx2(const WarpRow &a) {
    // Copies: the frame's bytes may alias the record, which would make every
    // store reload its fields.
    const WarpTarget t = a.out;
    const WarpColumns cR = a.cR, cB = a.cB;
    const int16_t *tR = a.tR, *tB = a.tB;
    // The scalar tail takes the last column when an odd luma column follows it.
    const WarpMatrix m = *t.m;
    const int32_t end = t.n - (t.oddColumn != 0 ? 1 : 0);
    int32_t i = 0;
    for (; i + 16 <= end; i += 16) {
        const int32_t b = i / kWarpBlock;
        const __m256i dR = change16(tR, cR, b, t.r16 + i), dB = change16(tB, cB, b, t.b16 + i);
        const __m256i dy = mix(dR, dB, m.yR, m.yB);
        const __m256i dcr = mix(dR, dB, m.crR, m.crB), dcb = mix(dR, dB, m.cbR, m.cbB);
        const __m256i pc = load(t.c + 2 * i);
        const __m256i dFirst = t.crFirst ? dcr : dcb, dSecond = t.crFirst ? dcb : dcr;
        store(t.c + 2 * i, pairs(clamp8(_mm256_add_epi16(even_bytes(pc), dFirst)),
                                 clamp8(_mm256_add_epi16(odd_bytes(pc), dSecond))));
        move_luma(t.y0 + 2 * i, dy);
        move_luma(t.y1 + 2 * i, dy);
        if (t.y2 != nullptr) move_luma(t.y2 + 2 * i, dy);
    }
    for (; i < t.n; ++i) warp_row_one(a, i);
}

}  // namespace cac
