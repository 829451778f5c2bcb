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
// 4 Ysum of the 16 blocks from column pair i: pair sums of both rows, at most 1020.
CAC_TARGET_AVX2 inline __m256i ysum4(const uint8_t *y0, const uint8_t *y1, int32_t i) {
    const __m256i ones = _mm256_set1_epi8(1);
    return _mm256_slli_epi16(
        _mm256_add_epi16(_mm256_maddubs_epi16(load(y0 + 2 * i), ones), _mm256_maddubs_epi16(load(y1 + 2 * i), ones)), 2);
}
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
// stores their weights. When the second block's sources follow the first's
// (nearly always), each pair of halves is one load.
CAC_TARGET_AVX2 inline void horizontal16(const int16_t *t, const WarpColumns &c, int32_t b,
                                         __m256i &lo, __m256i &hi) {
    const int16_t *s0 = t + c.base[b], *s1 = t + c.base[b + 1];
    const int16_t *w0 = c.w + b * kWarpBlockWeights, *w1 = w0 + kWarpBlockWeights;
    const bool follows = s1 == s0 + kWarpBlock;
    lo = hi = _mm256_setzero_si256();
    for (int p = 0; p < 3; ++p) {
        const __m256i a = follows ? load(s0 + 2 * p) : load2(s0 + 2 * p, s1 + 2 * p);
        const __m256i n = follows ? load(s0 + 2 * p + 1) : load2(s0 + 2 * p + 1, s1 + 2 * p + 1);
        const __m256i wl = load2(w0 + 16 * p, w1 + 16 * p), wh = load2(w0 + 16 * p + 8, w1 + 16 * p + 8);
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, n), wl));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, n), wh));
    }
}

// Horizontal sums of 16 columns of a luma pass (two pass columns a step) at
// Q18, in the lane order of horizontal16. A pair of taps reads 16 adjacent
// values, which madd weighs as the table interleaves them; each block gives
// its 8 columns in order, which the permutes split as horizontal16 does.
CAC_TARGET_AVX2 inline void luma_horizontal16(const int16_t *v, const WarpColumns &c, int32_t b,
                                              __m256i &lo, __m256i &hi) {
    __m256i sum[2];
    for (int h = 0; h < 2; ++h) {
        const int16_t *s = v + c.base[b + h], *w = c.w + (b + h) * kWarpBlockWeights;
        sum[h] = _mm256_setzero_si256();
        for (int p = 0; p < 3; ++p)
            sum[h] = _mm256_add_epi32(sum[h], _mm256_madd_epi16(load(s + 2 * p), load(w + 16 * p)));
    }
    lo = _mm256_permute2x128_si256(sum[0], sum[1], 0x20);  // columns 0-3 | 8-11
    hi = _mm256_permute2x128_si256(sum[0], sum[1], 0x31);  // columns 4-7 | 12-15
}

CAC_TARGET_AVX2 inline __m256i round_shift(__m256i v, int n) {
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(1 << (n - 1))), n);
}

// Change of a channel at 16R for 16 columns from their resampled values at
// 65536R in the lane order of horizontal16: rounded (packs puts the columns
// back in order), less the values before.
CAC_TARGET_AVX2 inline __m256i change16(__m256i hLo, __m256i hHi, const int16_t *old) {
    return _mm256_sub_epi16(_mm256_packs_epi32(round_shift(hLo, 12), round_shift(hHi, 12)), load(old));
}

// The change of luma, Cr or Cb in levels from dR and dB at 16R:
// (q15(dR, kR) + q15(dB, kB) + 8) >> 4, mulhrs rounding as warp_q15 does.
CAC_TARGET_AVX2 inline __m256i mix(__m256i dR, __m256i dB, int16_t kR, int16_t kB) {
    const __m256i s = _mm256_add_epi16(_mm256_mulhrs_epi16(dR, _mm256_set1_epi16(kR)),
                                       _mm256_mulhrs_epi16(dB, _mm256_set1_epi16(kB)));
    return _mm256_srai_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(8)), 4);
}

// Writes columns i .. i + 15 from the changes of their R and B at 16R, as
// warp_apply_one does; m is the caller's copy of *t.m.
CAC_TARGET_AVX2 inline void apply16(const WarpTarget &t, const WarpMatrix &m, int32_t i, __m256i dR, __m256i dB) {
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

// Writes columns i .. i + 15 from their resampled R and B at 65536R, in the
// lane order of horizontal16, as warp_finish_one does.
CAC_TARGET_AVX2 inline void finish16(const WarpTarget &t, const WarpMatrix &m, int32_t i, __m256i hRLo,
                                     __m256i hRHi, __m256i hBLo, __m256i hBHi) {
    apply16(t, m, i, change16(hRLo, hRHi, t.r16 + i), change16(hBLo, hBHi, t.b16 + i));
}

// Resampled value of a channel of the linear model at 16R for the 16
// columns of blocks b and b + 1, as warp_detail_row_one makes it: colour
// difference (65536 rho c, times 4) and luma (Q18), rounded.
CAC_TARGET_AVX2 inline __m256i detail16(const int16_t *t, const WarpColumns &c, const int16_t *v,
                                        const WarpColumns &l, int32_t b) {
    __m256i dLo, dHi, lLo, lHi;
    horizontal16(t, c, b, dLo, dHi);
    luma_horizontal16(v, l, b, lLo, lHi);
    const __m256i lo = _mm256_add_epi32(_mm256_slli_epi32(dLo, 2), lLo);
    const __m256i hi = _mm256_add_epi32(_mm256_slli_epi32(dHi, 2), lHi);
    return _mm256_packs_epi32(round_shift(lo, 14), round_shift(hi, 14));
}

}  // namespace

CAC_TARGET_AVX2 void warp_rb_avx2(const uint8_t *y0, const uint8_t *y1, const uint8_t *c,
                                  int32_t n, int32_t crFirst, const WarpMatrix &m, int32_t withLuma,
                                  int16_t *r16, int16_t *b16) {
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i toR = _mm256_set1_epi16(m.toR), toB = _mm256_set1_epi16(m.toB);
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i pc = load(c + 2 * i);
        const __m256i first = _mm256_sub_epi16(even_bytes(pc), bias);
        const __m256i second = _mm256_sub_epi16(odd_bytes(pc), bias);
        const __m256i cb = crFirst ? second : first, cr = crFirst ? first : second;
        // (32 cr toR + 2^14) >> 15 = (cr toR + 512) >> 10; 32 cr fits 13 bits.
        __m256i r = _mm256_mulhrs_epi16(_mm256_slli_epi16(cr, 5), toR);
        __m256i b = _mm256_mulhrs_epi16(_mm256_slli_epi16(cb, 5), toB);
        if (withLuma != 0) {
            const __m256i y4 = ysum4(y0, y1, i);
            r = _mm256_add_epi16(r, y4);
            b = _mm256_add_epi16(b, y4);
        }
        store(r16 + i, r);
        store(b16 + i, b);
    }
    for (; i < n; ++i) warp_rb_one(y0, y1, c, i, crFirst, m, withLuma, r16, b16);
}

CAC_TARGET_AVX2 void warp_widen_avx2(const uint8_t *y, int32_t n, int16_t *dst) {
    int32_t x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256i v0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x)));
        const __m256i v1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x + 16)));
        store(dst + x, _mm256_slli_epi16(v0, 6));
        store(dst + x + 16, _mm256_slli_epi16(v1, 6));
    }
    for (; x < n; ++x) dst[x] = static_cast<int16_t>(y[x] << 6);
}

CAC_TARGET_AVX2 void warp_luma_vertical_avx2(const int16_t *const *rows, const int16_t *w, int32_t n,
                                             int16_t *dst) {
    const int16_t *r[5] = {rows[0], rows[1], rows[2], rows[3], rows[4]};
    const int16_t wk[5] = {w[0], w[1], w[2], w[3], w[4]};  // copies: dst may alias them
    __m256i wv[5];
    for (int k = 0; k < 5; ++k) wv[k] = _mm256_set1_epi16(wk[k]);
    int32_t x = 0;
    // (64 Y w + 2^14) >> 15 per tap, as warp_q15; 64 Y fits 15 bits.
    for (; x + 32 <= n; x += 32) {
        __m256i a = _mm256_mulhrs_epi16(load(r[0] + x), wv[0]), b = _mm256_mulhrs_epi16(load(r[0] + x + 16), wv[0]);
        for (int k = 1; k < 5; ++k) {
            a = _mm256_add_epi16(a, _mm256_mulhrs_epi16(load(r[k] + x), wv[k]));
            b = _mm256_add_epi16(b, _mm256_mulhrs_epi16(load(r[k] + x + 16), wv[k]));
        }
        store(dst + x, a);
        store(dst + x + 16, b);
    }
    for (; x + 16 <= n; x += 16) {
        __m256i a = _mm256_mulhrs_epi16(load(r[0] + x), wv[0]);
        for (int k = 1; k < 5; ++k) a = _mm256_add_epi16(a, _mm256_mulhrs_epi16(load(r[k] + x), wv[k]));
        store(dst + x, a);
    }
    for (; x < n; ++x) dst[x] = warp_luma_vertical_one(r, wk, x);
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
    const WarpMatrix m = *t.m;
    const WarpColumns cR = a.cR, cB = a.cB;
    const int16_t *tR = a.tR, *tB = a.tB;
    // The scalar tail takes the last column when an odd luma column follows it.
    const int32_t end = t.n - (t.oddColumn != 0 ? 1 : 0);
    int32_t i = 0;
    for (; i + 16 <= end; i += 16) {
        const int32_t b = i / kWarpBlock;
        __m256i rLo, rHi, bLo, bHi;
        horizontal16(tR, cR, b, rLo, rHi);
        horizontal16(tB, cB, b, bLo, bHi);
        finish16(t, m, i, rLo, rHi, bLo, bHi);
    }
    for (; i < t.n; ++i) warp_row_one(a, i);
}

namespace {

// Adjacent values of a colour difference's pass as one 32-bit lane each:
// pairs[k] = t[lo + k] | t[lo + k + 1] << 16 for k < count.
CAC_TARGET_AVX2 inline void make_pairs(const int16_t *t, int32_t lo, int32_t count, int32_t *pairs) {
    const int16_t *s = t + lo;
    int32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m256i a = load(s + k), n = load(s + k + 1);
        const __m256i l = _mm256_unpacklo_epi16(a, n), h = _mm256_unpackhi_epi16(a, n);
        store(pairs + k, _mm256_permute2x128_si256(l, h, 0x20));
        store(pairs + k + 8, _mm256_permute2x128_si256(l, h, 0x31));
    }
    for (; k < count; ++k) pairs[k] = int32_t(uint32_t(uint16_t(s[k])) | uint32_t(uint16_t(s[k + 1])) << 16);
}

// detail16 from the pairs of the colour difference's pass (its value x at
// pairs[x - lo]): a pair of taps of the 8 columns of a block is then one
// load, in the block's column order, as the luma's is.
CAC_TARGET_AVX2 inline __m256i detail16_pairs(const int32_t *pairs, int32_t lo, const WarpColumns &c,
                                              const int16_t *v, const WarpColumns &l, int32_t b) {
    __m256i sum[2];
    for (int h = 0; h < 2; ++h) {
        const int32_t *s = pairs + (c.base[b + h] - lo);
        const int16_t *w = c.w + (b + h) * kWarpBlockWeights;
        const int16_t *sv = v + l.base[b + h], *lw = l.w + (b + h) * kWarpBlockWeights;
        __m256i d = _mm256_madd_epi16(load(s), load(w)), y = _mm256_madd_epi16(load(sv), load(lw));
        for (int p = 1; p < 3; ++p) {
            d = _mm256_add_epi32(d, _mm256_madd_epi16(load(s + 2 * p), load(w + 16 * p)));
            y = _mm256_add_epi32(y, _mm256_madd_epi16(load(sv + 2 * p), load(lw + 16 * p)));
        }
        sum[h] = _mm256_add_epi32(_mm256_slli_epi32(d, 2), y);
    }
    // Columns 0-3 | 8-11 and 4-7 | 12-15, which packs puts in order.
    const __m256i lo4 = _mm256_permute2x128_si256(sum[0], sum[1], 0x20);
    const __m256i hi4 = _mm256_permute2x128_si256(sum[0], sum[1], 0x31);
    return _mm256_packs_epi32(round_shift(lo4, 14), round_shift(hi4, 14));
}

// Room for the pairs of a piece of the row: its columns and some slack for
// the spread of its blocks' bases.
constexpr int32_t kPiece = 512, kPairs = kPiece + 128;

// detail16 of columns i0 .. i0 + len - 1 (len a multiple of 16, at most
// kPiece) into out; through pairs when the piece's sources fit their room.
CAC_TARGET_AVX2 void detail_piece(const int16_t *t, const WarpColumns &c, const int16_t *v, const WarpColumns &l,
                                  int32_t i0, int32_t len, int16_t *out) {
    const int32_t b0 = i0 / kWarpBlock, blocks = len / kWarpBlock;
    const WarpColumns cc{c.base + b0, c.w + b0 * kWarpBlockWeights}, ll{l.base + b0, l.w + b0 * kWarpBlockWeights};
    int32_t lo = cc.base[0], hi = cc.base[0];
    for (int32_t b = 1; b < blocks; ++b) {
        lo = cc.base[b] < lo ? cc.base[b] : lo;
        hi = cc.base[b] > hi ? cc.base[b] : hi;
    }
    // Columns read base .. base + 12, the last pair base + 11 and base + 12.
    const int32_t count = hi + 12 - lo;
    if (count > kPairs) {
        for (int32_t k = 0; k < len; k += 16) store(out + k, detail16(t, cc, v, ll, k / kWarpBlock));
        return;
    }
    alignas(32) int32_t pairs[kPairs];
    make_pairs(t, lo, count, pairs);
    for (int32_t k = 0; k < len; k += 16) store(out + k, detail16_pairs(pairs, lo, cc, v, ll, k / kWarpBlock));
}

}  // namespace

CAC_TARGET_AVX2 void warp_detail_row_avx2(const WarpRow &a) {
    // Copies: the frame's bytes may alias the record, which would make every
    // store reload its fields.
    const WarpTarget t = a.out;
    const WarpMatrix m = *t.m;
    const WarpColumns cR = a.cR, cB = a.cB, lR = a.lR, lB = a.lB;
    const int16_t *tR = a.tR, *tB = a.tB, *vR = a.vR, *vB = a.vB;
    // The scalar tail takes the last column when an odd luma column follows it.
    const int32_t end = (t.n - (t.oddColumn != 0 ? 1 : 0)) & ~15;
    // In pieces: each channel's new values first, then the frame's columns
    // from both. Three short loops keep their values in registers, where one
    // would spill.
    alignas(32) int16_t newR[kPiece], newB[kPiece];
    for (int32_t i0 = 0; i0 < end; i0 += kPiece) {
        const int32_t len = end - i0 < kPiece ? end - i0 : kPiece;
        detail_piece(tR, cR, vR, lR, i0, len, newR);
        detail_piece(tB, cB, vB, lB, i0, len, newB);
        for (int32_t k = 0; k < len; k += 16) {
            const int32_t i = i0 + k;
            // The blocks' luma, before this step writes it.
            const __m256i y4 = ysum4(t.y0, t.y1, i);
            const __m256i dR = _mm256_sub_epi16(load(newR + k), _mm256_add_epi16(load(t.r16 + i), y4));
            const __m256i dB = _mm256_sub_epi16(load(newB + k), _mm256_add_epi16(load(t.b16 + i), y4));
            apply16(t, m, i, dR, dB);
        }
    }
    for (int32_t i = end; i < t.n; ++i) warp_detail_row_one(a, i);
}

namespace {

// ---- Full model: 16 columns of one channel at a time, as two groups of 8 ----

// Catmull-Rom weights of 16 phases p in 0..63, the integers of warp_weights():
// with q = 64 - p, -w0 and -w3 are p q^2 / 128 and p^2 q / 128 rounded (below
// 2^16 - 64, so unsigned shifts round them), w2 is p (4096 + 256 p - 3 p^2) / 128
// rounded (in 32 bits), w1 the rest of 4096.
struct Cubic16 {
    __m256i w[4];
};

CAC_TARGET_AVX2 inline Cubic16 cubic16(__m256i p) {
    const __m256i z = _mm256_setzero_si256(), half = _mm256_set1_epi16(64);
    const __m256i q = _mm256_sub_epi16(_mm256_set1_epi16(kWarpPhases), p);
    const __m256i pq = _mm256_mullo_epi16(p, q);
    const __m256i m0 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(pq, q), half), 7);
    const __m256i m3 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(pq, p), half), 7);
    const __m256i inner =
        _mm256_sub_epi16(_mm256_add_epi16(_mm256_slli_epi16(p, 8), _mm256_set1_epi16(4096)),
                         _mm256_mullo_epi16(_mm256_mullo_epi16(p, p), _mm256_set1_epi16(3)));
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(p, z), _mm256_unpacklo_epi16(inner, z));
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(p, z), _mm256_unpackhi_epi16(inner, z));
    const __m256i w2 = _mm256_packs_epi32(round_shift(lo, 7), round_shift(hi, 7));
    const __m256i w1 = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_set1_epi16(4096), m0), m3), w2);
    return {{_mm256_sub_epi16(z, m0), w1, w2, _mm256_sub_epi16(z, m3)}};
}

CAC_TARGET_AVX2 inline int32_t lowest(__m256i v) {
    __m128i m = _mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtsi128_si32(_mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))));
}

CAC_TARGET_AVX2 inline int32_t highest(__m256i v) {
    __m128i m = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtsi128_si32(_mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))));
}

// 16 lanes of 16 bits in column order from two groups of 8 in 32 bits.
CAC_TARGET_AVX2 inline __m256i narrow16(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
}

// One channel's rows and positions within the row.
struct Channel {
    const int16_t *const *win;
    int32_t lo, h2, n;
    const int32_t *x, *y;

    // Chroma row r, clamped into the frame.
    const int16_t *row(int32_t r) const { return win[warp_clamp(r, 0, h2 - 1) - lo]; }
};

// Columns i .. i + 7 at Q6 positions (x, y): when they share one source row,
// their source columns less their own vary by at most one and their taps lie
// within the row, the first tap of each of the four rows (r) and the columns
// whose source lies one further (all bits set); false otherwise.
CAC_TARGET_AVX2 inline bool group8(const Channel &c, int32_t i, __m256i x, __m256i y, const int16_t **r,
                                   __m256i &further) {
    const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(i * kWarpPhases),
                                        _mm256_setr_epi32(0, 64, 128, 192, 256, 320, 384, 448));
    const __m256i off = _mm256_srai_epi32(_mm256_sub_epi32(x, at), kWarpPhaseBits);
    const __m256i rows = _mm256_srai_epi32(y, kWarpPhaseBits);
    const int32_t offLow = lowest(off), row = lowest(rows);
    const int32_t base = i + offLow - 1;
    if (highest(off) - offLow > 1 || highest(rows) != row || base < 0 ||
        base + kWarpBlock + kWarpTaps - 1 > c.n)
        return false;
    for (int k = 0; k < 4; ++k) r[k] = c.row(row - 1 + k) + base;
    further = _mm256_cmpeq_epi32(off, _mm256_set1_epi32(offLow + 1));
    return true;
}

// Bicubic values of columns i .. i + 15 at 65536R in the lane order of
// horizontal16, when both groups of 8 pass group8; false (nothing done)
// otherwise. Like the linear model's blocks, each column takes five taps from
// its group's base, one of them weighing 0; the vertical pass of a tap has
// each column's own weights, madd over pairs of rows, then over pairs of taps.
// The sums of bicubic16 once both groups have passed group8.
CAC_TARGET_AVX2 inline void bicubic16_sums(__m256i xa, __m256i xb, __m256i ya, __m256i yb, const int16_t *const *ra,
                                           const int16_t *const *rb, __m256i fa, __m256i fb, __m256i &lo, __m256i &hi) {
    const __m256i mask = _mm256_set1_epi32(kWarpPhases - 1), z = _mm256_setzero_si256();
    const Cubic16 wy = cubic16(narrow16(_mm256_and_si256(ya, mask), _mm256_and_si256(yb, mask)));
    const Cubic16 wx = cubic16(narrow16(_mm256_and_si256(xa, mask), _mm256_and_si256(xb, mask)));
    const __m256i further = narrow16(fa, fb);
    const __m256i w01lo = _mm256_unpacklo_epi16(wy.w[0], wy.w[1]), w01hi = _mm256_unpackhi_epi16(wy.w[0], wy.w[1]);
    const __m256i w23lo = _mm256_unpacklo_epi16(wy.w[2], wy.w[3]), w23hi = _mm256_unpackhi_epi16(wy.w[2], wy.w[3]);
    // Columns one further take taps 1..4, the others 0..3; pairs of taps for madd.
    const __m256i t0 = _mm256_andnot_si256(further, wx.w[0]), t1 = _mm256_blendv_epi8(wx.w[1], wx.w[0], further);
    const __m256i t2 = _mm256_blendv_epi8(wx.w[2], wx.w[1], further);
    const __m256i t3 = _mm256_blendv_epi8(wx.w[3], wx.w[2], further), t4 = _mm256_and_si256(further, wx.w[3]);
    const __m256i tapLo[3] = {_mm256_unpacklo_epi16(t0, t1), _mm256_unpacklo_epi16(t2, t3), _mm256_unpacklo_epi16(t4, z)};
    const __m256i tapHi[3] = {_mm256_unpackhi_epi16(t0, t1), _mm256_unpackhi_epi16(t2, t3), _mm256_unpackhi_epi16(t4, z)};
    lo = hi = z;
    __m256i evenLo = z, evenHi = z;
    for (int t = 0; t < kWarpTaps; ++t) {
        const __m256i s0 = load2(ra[0] + t, rb[0] + t), s1 = load2(ra[1] + t, rb[1] + t);
        const __m256i s2 = load2(ra[2] + t, rb[2] + t), s3 = load2(ra[3] + t, rb[3] + t);
        // 16R as the vertical pass gives it; its low 16 bits are its int16 value.
        const __m256i vLo = round_shift(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(s0, s1), w01lo),
                                                         _mm256_madd_epi16(_mm256_unpacklo_epi16(s2, s3), w23lo)), 12);
        const __m256i vHi = round_shift(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(s0, s1), w01hi),
                                                         _mm256_madd_epi16(_mm256_unpackhi_epi16(s2, s3), w23hi)), 12);
        if (t % 2 == 0 && t + 1 < kWarpTaps) {
            evenLo = vLo;
            evenHi = vHi;
            continue;
        }
        // Tap t with tap t - 1 in the pair; the last tap pairs with a zero weight.
        const __m256i pLo = t % 2 ? _mm256_blend_epi16(evenLo, _mm256_slli_epi32(vLo, 16), 0xAA) : vLo;
        const __m256i pHi = t % 2 ? _mm256_blend_epi16(evenHi, _mm256_slli_epi32(vHi, 16), 0xAA) : vHi;
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(pLo, tapLo[t / 2]));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(pHi, tapHi[t / 2]));
    }
}

CAC_TARGET_AVX2 inline bool bicubic16(const Channel &c, int32_t i, __m256i &lo, __m256i &hi) {
    const __m256i xa = load(c.x + i), xb = load(c.x + i + 8), ya = load(c.y + i), yb = load(c.y + i + 8);
    const int16_t *ra[4], *rb[4];
    __m256i fa, fb;
    if (!group8(c, i, xa, ya, ra, fa) || !group8(c, i + 8, xb, yb, rb, fb)) return false;
    bicubic16_sums(xa, xb, ya, yb, ra, rb, fa, fb, lo, hi);
    return true;
}

// Columns i .. i + 15 of one channel, one at a time where bicubic16 cannot take them.
CAC_TARGET_AVX2 inline void sample16(const Channel &c, int32_t i, __m256i &lo, __m256i &hi) {
    if (bicubic16(c, i, lo, hi)) return;
    int32_t v[16];
    for (int l = 0; l < 16; ++l) v[l] = warp_bicubic_one(c.win, c.lo, c.h2, c.n, c.x[i + l], c.y[i + l]);
    const __m256i a = load(v), b = load(v + 8);
    lo = _mm256_permute2x128_si256(a, b, 0x20);  // columns 0-3 | 8-11
    hi = _mm256_permute2x128_si256(a, b, 0x31);  // columns 4-7 | 12-15
}

// ---- Full model with detail: the luma part of 16 columns of one channel ----

// The frame's luma rows before realignment, at 64Y, about the window.
struct Luma {
    const int16_t *const *win;  // luma rows 2 lo .. 2 hi + 1
    int32_t lo, h2, n;          // in chroma rows and pairs, as the channel's

    // Luma row r, clamped into the frame.
    const int16_t *row(int32_t r) const { return win[warp_clamp(r, 0, 2 * h2 - 1) - 2 * lo]; }
};

// Columns i .. i + 7 of the luma part at Q6 chroma positions (x, y): when
// their sources share the five luma rows, their source luma columns less
// twice their own vary by at most one and the 20 columns they read lie within
// the row, the first of them in each row (r) and the columns whose source
// lies one further (all bits set); false otherwise.
CAC_TARGET_AVX2 inline bool luma_group8(const Luma &l, int32_t i, __m256i x, __m256i y, const int16_t **r,
                                        __m256i &further) {
    constexpr int half = kWarpPhaseBits - 1;
    const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(i * kWarpPhases),
                                        _mm256_setr_epi32(0, 64, 128, 192, 256, 320, 384, 448));
    const __m256i off = _mm256_srai_epi32(_mm256_sub_epi32(x, at), half);
    const __m256i rows = _mm256_srai_epi32(y, half);
    const int32_t offLow = lowest(off), row = lowest(rows);
    const int32_t base = 2 * i + offLow - 1;
    if (highest(off) - offLow > 1 || highest(rows) != row || base < 0 || base + 2 * kWarpBlock + 3 > 2 * l.n - 1)
        return false;
    for (int k = 0; k < 5; ++k) r[k] = l.row(row - 1 + k) + base;
    further = _mm256_cmpeq_epi32(off, _mm256_set1_epi32(offLow + 1));
    return true;
}

// Luma taps of 16 phases at Q13, the pair sums of their Catmull-Rom weights.
struct Taps16 {
    __m256i t[5];
};
CAC_TARGET_AVX2 inline Taps16 taps16(__m256i a, __m256i b) {
    // Luma phases 2 (v mod 32) of Q6 chroma positions, in column order.
    const __m256i mask = _mm256_set1_epi32(kWarpPhases / 2 - 1);
    const Cubic16 w = cubic16(_mm256_slli_epi16(narrow16(_mm256_and_si256(a, mask), _mm256_and_si256(b, mask)), 1));
    return {{w.w[0], _mm256_add_epi16(w.w[0], w.w[1]), _mm256_add_epi16(w.w[1], w.w[2]),
             _mm256_add_epi16(w.w[2], w.w[3]), w.w[3]}};
}

// Adds the 2x2 luma means of columns i .. i + 15 at Q19 to lo and hi, in the
// lane order of horizontal16, when both groups of 8 pass luma_group8; false
// (nothing done) otherwise. Each column takes six taps from its group's base,
// the first or the last weighing 0. Per row the 20 columns are split into
// even and odd ones (each group in its half), whose shifts by 0, 1 and 2
// columns are the taps 2p and 2p + 1 of the 8 lanes; their vertical pass is
// one rounding high multiply per row and lane, as warp_q15 rounds.
CAC_TARGET_AVX2 inline void luma16_sums(__m256i xa, __m256i xb, __m256i ya, __m256i yb, const int16_t *const *ra,
                                        const int16_t *const *rb, __m256i fa, __m256i fb, __m256i &lo, __m256i &hi) {
    Taps16 wy = taps16(ya, yb);
    for (__m256i &w : wy.t) w = _mm256_slli_epi16(w, 2);  // Q15
    const __m256i split = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,
                                           0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    __m256i even[3], odd[3];
    for (int k = 0; k < 5; ++k) {
        // Columns 0-7, 8-15 and 16-19 of each group, evens then odds in each half.
        const __m256i a = _mm256_shuffle_epi8(load2(ra[k], rb[k]), split);
        const __m256i b = _mm256_shuffle_epi8(load2(ra[k] + 8, rb[k] + 8), split);
        const __m256i z = _mm256_shuffle_epi8(
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(ra[k] + 16))),
                                    _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rb[k] + 16)), 1),
            split);
        const __m256i e = _mm256_unpacklo_epi64(a, b), o = _mm256_unpackhi_epi64(a, b);
        const __m256i ez = z, oz = _mm256_unpackhi_epi64(z, z);
        const __m256i es[3] = {e, _mm256_alignr_epi8(ez, e, 2), _mm256_alignr_epi8(ez, e, 4)};
        const __m256i os[3] = {o, _mm256_alignr_epi8(oz, o, 2), _mm256_alignr_epi8(oz, o, 4)};
        for (int p = 0; p < 3; ++p) {
            const __m256i ve = _mm256_mulhrs_epi16(es[p], wy.t[k]), vo = _mm256_mulhrs_epi16(os[p], wy.t[k]);
            even[p] = k == 0 ? ve : _mm256_add_epi16(even[p], ve);
            odd[p] = k == 0 ? vo : _mm256_add_epi16(odd[p], vo);
        }
    }
    const Taps16 wx = taps16(xa, xb);
    const __m256i further = narrow16(fa, fb);
    // Columns one further take taps 1..5, the others 0..4.
    const __m256i h[6] = {_mm256_andnot_si256(further, wx.t[0]), _mm256_blendv_epi8(wx.t[1], wx.t[0], further),
                          _mm256_blendv_epi8(wx.t[2], wx.t[1], further), _mm256_blendv_epi8(wx.t[3], wx.t[2], further),
                          _mm256_blendv_epi8(wx.t[4], wx.t[3], further), _mm256_and_si256(further, wx.t[4])};
    for (int p = 0; p < 3; ++p) {
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(even[p], odd[p]),
                                                    _mm256_unpacklo_epi16(h[2 * p], h[2 * p + 1])));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(even[p], odd[p]),
                                                    _mm256_unpackhi_epi16(h[2 * p], h[2 * p + 1])));
    }
}

CAC_TARGET_AVX2 inline bool luma16(const Channel &c, const Luma &l, int32_t i, __m256i &lo, __m256i &hi) {
    const __m256i xa = load(c.x + i), xb = load(c.x + i + 8), ya = load(c.y + i), yb = load(c.y + i + 8);
    const int16_t *ra[5], *rb[5];
    __m256i fa, fb;
    if (!luma_group8(l, i, xa, ya, ra, fa) || !luma_group8(l, i + 8, xb, yb, rb, fb)) return false;
    luma16_sums(xa, xb, ya, yb, ra, rb, fa, fb, lo, hi);
    return true;
}

// Both parts of columns i .. i + 15 of one channel at once, when all 16 share
// their source rows (the colour differences' and the luma's) and each group of
// 8 passes what group8 and luma_group8 ask: the checks and row pointers are
// made once for both, the chroma offsets being the luma ones halved (floor).
// lo and hi: the colour differences' sums at 65536 rho c times 8 plus the
// luma's at Q19; false (nothing done) otherwise.
CAC_TARGET_AVX2 inline bool both16(const Channel &c, const Luma &l, int32_t i, __m256i &lo, __m256i &hi) {
    constexpr int half = kWarpPhaseBits - 1;
    const __m256i xa = load(c.x + i), xb = load(c.x + i + 8), ya = load(c.y + i), yb = load(c.y + i + 8);
    const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(i * kWarpPhases),
                                        _mm256_setr_epi32(0, 64, 128, 192, 256, 320, 384, 448));
    const __m256i offA = _mm256_srai_epi32(_mm256_sub_epi32(xa, at), half);
    const __m256i offB = _mm256_srai_epi32(_mm256_sub_epi32(xb, _mm256_add_epi32(at, _mm256_set1_epi32(8 * kWarpPhases))), half);
    const int32_t yLow = lowest(_mm256_min_epi32(ya, yb)), yHigh = highest(_mm256_max_epi32(ya, yb));
    const int32_t lowA = lowest(offA), lowB = lowest(offB);
    const int32_t spreadA = highest(offA) - lowA, spreadB = highest(offB) - lowB;
    const int32_t lumaRow = yLow >> half, row = yLow >> kWarpPhaseBits;
    // Luma: the 20 columns from base; chroma: the 13 from base (offsets halved).
    const int32_t lumaA = 2 * i + lowA - 1, lumaB = 2 * i + 16 + lowB - 1;
    const int32_t chromaA = i + (lowA >> 1) - 1, chromaB = i + 8 + (lowB >> 1) - 1;
    const int32_t chromaSpreadA = ((lowA + spreadA) >> 1) - (lowA >> 1), chromaSpreadB = ((lowB + spreadB) >> 1) - (lowB >> 1);
    if (spreadA > 1 || spreadB > 1 || yHigh >> half != lumaRow || lumaA < 0 ||
        lumaB + 2 * kWarpBlock + 3 > 2 * l.n - 1 || chromaSpreadA > 1 || chromaSpreadB > 1 || chromaA < 0 ||
        chromaB + kWarpBlock + kWarpTaps - 1 > c.n)
        return false;
    const int16_t *ra[4], *rb[4], *la[5], *lb[5];
    for (int k = 0; k < 4; ++k) {
        const int16_t *r = c.row(row - 1 + k);
        ra[k] = r + chromaA;
        rb[k] = r + chromaB;
    }
    for (int k = 0; k < 5; ++k) {
        const int16_t *r = l.row(lumaRow - 1 + k);
        la[k] = r + lumaA;
        lb[k] = r + lumaB;
    }
    const __m256i fa = _mm256_cmpeq_epi32(_mm256_srai_epi32(offA, 1), _mm256_set1_epi32((lowA >> 1) + 1));
    const __m256i fb = _mm256_cmpeq_epi32(_mm256_srai_epi32(offB, 1), _mm256_set1_epi32((lowB >> 1) + 1));
    bicubic16_sums(xa, xb, ya, yb, ra, rb, fa, fb, lo, hi);
    lo = _mm256_slli_epi32(lo, 3);
    hi = _mm256_slli_epi32(hi, 3);
    luma16_sums(xa, xb, ya, yb, la, lb, _mm256_cmpeq_epi32(offA, _mm256_set1_epi32(lowA + 1)),
                _mm256_cmpeq_epi32(offB, _mm256_set1_epi32(lowB + 1)), lo, hi);
    return true;
}

// Change of one channel of columns i .. i + 15 at 16R, as warp_full_detail_one
// makes it: colour difference (65536 rho c, times 8) and luma (Q19) summed and
// rounded (packs puts the columns back in order), less the colour difference
// before and the block's luma y4.
CAC_TARGET_AVX2 inline __m256i full_detail16(const Channel &c, const Luma &l, int32_t i, const int16_t *old,
                                             __m256i y4) {
    __m256i lo, hi;
    // The common case returns at once, the fallbacks after it (as the NEON form).
    if (both16(c, l, i, lo, hi))
        return _mm256_sub_epi16(_mm256_packs_epi32(round_shift(lo, 15), round_shift(hi, 15)),
                                _mm256_add_epi16(load(old), y4));
    sample16(c, i, lo, hi);
    lo = _mm256_slli_epi32(lo, 3);
    hi = _mm256_slli_epi32(hi, 3);
    if (!luma16(c, l, i, lo, hi)) {
        int32_t v[16];
        for (int k = 0; k < 16; ++k) v[k] = warp_full_luma_one(l.win, l.lo, l.h2, l.n, c.x[i + k], c.y[i + k]);
        const __m256i a = load(v), b = load(v + 8);
        lo = _mm256_add_epi32(lo, _mm256_permute2x128_si256(a, b, 0x20));  // columns 0-3 | 8-11
        hi = _mm256_add_epi32(hi, _mm256_permute2x128_si256(a, b, 0x31));  // columns 4-7 | 12-15
    }
    return _mm256_sub_epi16(_mm256_packs_epi32(round_shift(lo, 15), round_shift(hi, 15)),
                            _mm256_add_epi16(load(old), y4));
}

}  // namespace

CAC_TARGET_AVX2 void warp_grid_row_avx2(const int32_t *nodes, int32_t n, int32_t *x, int32_t *y) {
    // Across a cell, (8 - f) a + f b = 8 a + f (b - a); then (v + 128) >> 8.
    const __m256i f = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    constexpr int shift = 2 * kWarpGridShift + 8 - kWarpPhaseBits;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const int32_t *a = nodes + 2 * (i >> kWarpGridShift);
        const __m256i ax = _mm256_set1_epi32(a[0] * (1 << kWarpGridShift)), dx = _mm256_set1_epi32(a[2] - a[0]);
        const __m256i ay = _mm256_set1_epi32(a[1] * (1 << kWarpGridShift)), dy = _mm256_set1_epi32(a[3] - a[1]);
        store(x + i, round_shift(_mm256_add_epi32(ax, _mm256_mullo_epi32(f, dx)), shift));
        store(y + i, round_shift(_mm256_add_epi32(ay, _mm256_mullo_epi32(f, dy)), shift));
    }
    for (; i < n; ++i) warp_grid_one(nodes, i, x, y);
}

CAC_TARGET_AVX2 void warp_full_row_avx2(const WarpFullRow &a) {
    // Copies: the frame's bytes may alias the record.
    const WarpTarget t = a.out;
    const WarpMatrix m = *t.m;
    const Channel red{a.wR, a.lo, a.h2, t.n, a.xR, a.yR}, blue{a.wB, a.lo, a.h2, t.n, a.xB, a.yB};
    const int32_t end = t.n - (t.oddColumn != 0 ? 1 : 0);
    int32_t i = 0;
    for (; i + 16 <= end; i += 16) {
        __m256i rLo, rHi, bLo, bHi;
        sample16(red, i, rLo, rHi);
        sample16(blue, i, bLo, bHi);
        finish16(t, m, i, rLo, rHi, bLo, bHi);
    }
    for (; i < t.n; ++i) warp_full_one(a, i);
}

CAC_TARGET_AVX2 void warp_full_detail_row_avx2(const WarpFullRow &a) {
    // Copies: the frame's bytes may alias the record.
    const WarpTarget t = a.out;
    const WarpMatrix m = *t.m;
    const Channel red{a.wR, a.lo, a.h2, t.n, a.xR, a.yR}, blue{a.wB, a.lo, a.h2, t.n, a.xB, a.yB};
    const Luma luma{a.wY, a.lo, a.h2, t.n};
    const int32_t end = t.n - (t.oddColumn != 0 ? 1 : 0);
    int32_t i = 0;
    for (; i + 16 <= end; i += 16) {
        // The blocks' luma, before this step writes it.
        const __m256i y4 = ysum4(t.y0, t.y1, i);
        const __m256i dR = full_detail16(red, luma, i, t.r16 + i, y4);
        const __m256i dB = full_detail16(blue, luma, i, t.b16 + i, y4);
        apply16(t, m, i, dR, dB);
    }
    for (; i < t.n; ++i) warp_full_detail_one(a, i);
}

}  // namespace cac
