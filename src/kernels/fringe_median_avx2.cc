// Fringe median rows, AVX2 form for x86 hosts (chosen at run time): the gates
// and the medians of 16 positions at a time in vectors, the same integer
// arithmetic as the shared scalar decision (which takes each row's first two
// positions and its tail), so the bytes are the portable form's.
#include <immintrin.h>

#include <utility>

#include "kernels/forms.h"
#include "kernels/fringe_median_scalar.h"
#include "kernels/keep_green_avx2.h"
#include "kernels/median25.h"

#define CAC_TARGET_AVX2 __attribute__((target("avx2")))

namespace cac {
namespace {

struct MedianConsts {
    __m256i range;   // int16: range4 - 1, clamped to -1 .. 1020 (a guide range is at most 1020)
    __m256i minVar;  // int32: minVar x 625 - 1, clamped to the int32 range
    __m256i u16;     // int32
    __m256i yLo, yHi;  // the luma factors of a pair's two bytes, split for madd (see keep_green_avx2)
};

CAC_TARGET_AVX2 inline __m256i load16(const uint16_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

CAC_TARGET_AVX2 inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The odd 32-bit lanes of v moved to the even ones, which _mm256_mul_epi32 reads.
CAC_TARGET_AVX2 inline __m256i lane(__m256i v, int odd) { return odd ? _mm256_srli_epi64(v, 32) : v; }

// Where 16 res >= u16 vc vy, res = v0 vy - cov0^2 + v1 vy - cov1^2, in int64 (all
// inputs int32; vc u16 fits in 32 bits for u16 <= 16), as an int32 lane mask.
CAC_TARGET_AVX2 inline __m256i explained_poorly(__m256i v0, __m256i v1, __m256i cov0, __m256i cov1, __m256i vy,
                                                __m256i vcu) {
    __m256i fail[2];
    for (int odd = 0; odd < 2; ++odd) {
        const __m256i y = lane(vy, odd), c0 = lane(cov0, odd), c1 = lane(cov1, odd);
        const __m256i res = _mm256_sub_epi64(
            _mm256_add_epi64(_mm256_mul_epi32(lane(v0, odd), y), _mm256_mul_epi32(lane(v1, odd), y)),
            _mm256_add_epi64(_mm256_mul_epi32(c0, c0), _mm256_mul_epi32(c1, c1)));
        fail[odd] = _mm256_cmpgt_epi64(_mm256_mul_epi32(lane(vcu, odd), y), _mm256_slli_epi64(res, 4));
    }
    return _mm256_xor_si256(_mm256_blend_epi32(fail[0], fail[1], 0xAA), _mm256_set1_epi32(-1));
}

// Sums over the five rows of columns c0 .. c0 + kColumns - 1, in 16 bits (guide at
// most 5100, chroma 1275) and in 32 (products), each at its column's index.
constexpr int32_t kBlocks = 4;  // blocks of 16 positions per chunk
constexpr int32_t kColumns = 16 * kBlocks + 4;

struct Columns {
    alignas(32) uint16_t lo[kColumns], hi[kColumns], sy[kColumns], sc[2][kColumns];
    alignas(32) int32_t syy[kColumns], scc[2][kColumns], syc[2][kColumns];
};

// The guide's extremes of 16 columns at c (index i).
CAC_TARGET_AVX2 inline void extremes16(const FringeMedianRow &a, int32_t c, Columns &s, int32_t i) {
    __m256i lo = load16(a.g[0] + c), hi = lo;
    for (int j = 1; j < 5; ++j) {
        const __m256i g = load16(a.g[j] + c);
        lo = _mm256_min_epu16(lo, g), hi = _mm256_max_epu16(hi, g);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(s.lo + i), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(s.hi + i), hi);
}

// 32-bit sums of products over five rows in unpack order (columns 0-3, 8-11 and 4-7,
// 12-15), stored in column order.
CAC_TARGET_AVX2 inline void store_products(const __m256i (*a)[2], const __m256i (*b)[2], int32_t *out) {
    __m256i h[2];
    for (int q = 0; q < 2; ++q) {
        h[q] = _mm256_madd_epi16(a[0][q], b[0][q]);
        h[q] = _mm256_add_epi32(h[q], _mm256_madd_epi16(a[1][q], b[1][q]));
        h[q] = _mm256_add_epi32(h[q], _mm256_madd_epi16(a[2][q], b[2][q]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permute2x128_si256(h[0], h[1], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8), _mm256_permute2x128_si256(h[0], h[1], 0x31));
}

// The moments' sums of 16 columns at c (index i): madd multiplies and adds the values
// of two rows of one column at a time.
CAC_TARGET_AVX2 inline void moments16(const FringeMedianRow &a, int32_t c, Columns &s, int32_t i) {
    const __m256i low = _mm256_set1_epi16(0xFF), z = _mm256_setzero_si256();
    __m256i g[6], v[2][6];
    for (int j = 0; j < 5; ++j) {
        g[j] = load16(a.g[j] + c);
        const __m256i p = load32(a.c[j] + 2 * c);
        v[0][j] = _mm256_and_si256(p, low), v[1][j] = _mm256_srli_epi16(p, 8);
    }
    g[5] = v[0][5] = v[1][5] = z;
    __m256i sy = g[0], sc0 = v[0][0], sc1 = v[1][0];
    for (int j = 1; j < 5; ++j)
        sy = _mm256_add_epi16(sy, g[j]), sc0 = _mm256_add_epi16(sc0, v[0][j]), sc1 = _mm256_add_epi16(sc1, v[1][j]);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(s.sy + i), sy);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(s.sc[0] + i), sc0);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(s.sc[1] + i), sc1);
    // Rows paired (0, 1), (2, 3), (4, none), each pair unpacked low and high.
    __m256i gp[3][2], vp[2][3][2];
    for (int r = 0; r < 3; ++r) {
        gp[r][0] = _mm256_unpacklo_epi16(g[2 * r], g[2 * r + 1]), gp[r][1] = _mm256_unpackhi_epi16(g[2 * r], g[2 * r + 1]);
        for (int m = 0; m < 2; ++m)
            vp[m][r][0] = _mm256_unpacklo_epi16(v[m][2 * r], v[m][2 * r + 1]),
            vp[m][r][1] = _mm256_unpackhi_epi16(v[m][2 * r], v[m][2 * r + 1]);
    }
    store_products(gp, gp, s.syy + i);
    for (int m = 0; m < 2; ++m) store_products(vp[m], vp[m], s.scc[m] + i), store_products(gp, vp[m], s.syc[m] + i);
}

// Positions 8 h .. 8 h + 7 of 16-bit lanes widened to 32.
CAC_TARGET_AVX2 inline __m256i widen32(__m256i v, int h) {
    return _mm256_cvtepu16_epi32(h ? _mm256_extracti128_si256(v, 1) : _mm256_castsi256_si128(v));
}

// Sum of the five entries from i of a 16-bit or 32-bit column array.
CAC_TARGET_AVX2 inline __m256i sum5_16(const uint16_t *p) {
    __m256i s = load16(p);
    for (int o = 1; o < 5; ++o) s = _mm256_add_epi16(s, load16(p + o));
    return s;
}

CAC_TARGET_AVX2 inline __m256i sum5_32(const int32_t *p) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    for (int o = 1; o < 5; ++o) s = _mm256_add_epi32(s, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + o)));
    return s;
}

// The positions of a block at x of the chunk whose columns start at c0 that are in the
// band and whose window's guide range reaches range4 (16-bit lane masks).
CAC_TARGET_AVX2 inline __m256i ranged(const FringeMedianRow &a, const MedianConsts &k, const Columns &s, int32_t c0,
                                      int32_t x) {
    const __m128i band = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a.band + x));
    const int32_t i = x - 2 - c0;
    __m256i lo = load16(s.lo + i), hi = load16(s.hi + i);
    for (int o = 1; o < 5; ++o) lo = _mm256_min_epu16(lo, load16(s.lo + i + o)), hi = _mm256_max_epu16(hi, load16(s.hi + i + o));
    const __m256i out = _mm256_cmpeq_epi16(_mm256_cvtepu8_epi16(band), _mm256_setzero_si256());
    // Guides are at most 1020: signed compares hold.
    return _mm256_andnot_si256(out, _mm256_cmpgt_epi16(_mm256_sub_epi16(hi, lo), k.range));
}

// Gate I of the median network, on byte lanes.
template <size_t I>
CAC_TARGET_AVX2 inline void gate(__m256i *c) {
    constexpr MedianGate g = kMedian25[I];
    const __m256i lo = c[g.lo], hi = c[g.hi];
    if constexpr (g.keep != kMax) c[g.lo] = _mm256_min_epu8(lo, hi);
    if constexpr (g.keep != kMin) c[g.hi] = _mm256_max_epu8(lo, hi);
}

template <size_t... I>
CAC_TARGET_AVX2 inline void median25(__m256i *c, std::index_sequence<I...>) {
    (gate<I>(c), ...);
}

// The rest of the decision of the scalar span on the 16 positions at x that `pass`
// holds (x >= 2, x + 18 <= n: every column of their windows inside the row), from the
// chunk's columns. Where a pair changes, the 16 pairs and the 32 luma bytes under them
// are stored whole, unchanged bytes as they were.
CAC_TARGET_AVX2 inline void median_block_avx2(const FringeMedianRow &a, const MedianConsts &k, const Columns &s,
                                              int32_t c0, int32_t x, __m256i pass) {
    const int32_t i = x - 2 - c0;
    // Moments: window sums at most 25500 (guide) and 6375 (chroma) in 16 bits.
    const __m256i sy = sum5_16(s.sy + i), sc[2] = {sum5_16(s.sc[0] + i), sum5_16(s.sc[1] + i)};
    const __m256i n25 = _mm256_set1_epi32(25);
    __m256i ok[2];
    for (int h = 0; h < 2; ++h) {
        const __m256i y = widen32(sy, h), s0 = widen32(sc[0], h), s1 = widen32(sc[1], h);
        const int32_t j = i + 8 * h;
        // 25^2 x the variances and covariances: at most 650 M, within int32.
        const __m256i vy = _mm256_sub_epi32(_mm256_mullo_epi32(n25, sum5_32(s.syy + j)), _mm256_mullo_epi32(y, y));
        const __m256i v0 = _mm256_sub_epi32(_mm256_mullo_epi32(n25, sum5_32(s.scc[0] + j)), _mm256_mullo_epi32(s0, s0));
        const __m256i v1 = _mm256_sub_epi32(_mm256_mullo_epi32(n25, sum5_32(s.scc[1] + j)), _mm256_mullo_epi32(s1, s1));
        const __m256i cov0 = _mm256_sub_epi32(_mm256_mullo_epi32(n25, sum5_32(s.syc[0] + j)), _mm256_mullo_epi32(y, s0));
        const __m256i cov1 = _mm256_sub_epi32(_mm256_mullo_epi32(n25, sum5_32(s.syc[1] + j)), _mm256_mullo_epi32(y, s1));
        const __m256i vc = _mm256_add_epi32(v0, v1);
        ok[h] = _mm256_and_si256(_mm256_cmpgt_epi32(vc, k.minVar),
                                 explained_poorly(v0, v1, cov0, cov1, vy, _mm256_mullo_epi32(vc, k.u16)));
    }
    // packs interleaves the halves' 128-bit lanes; the permute puts the positions back in order.
    pass = _mm256_and_si256(pass, _mm256_permute4x64_epi64(_mm256_packs_epi32(ok[0], ok[1]), _MM_SHUFFLE(3, 1, 2, 0)));
    if (_mm256_testz_si256(pass, pass)) return;
    // The medians of both components at once, a byte lane each.
    __m256i c[25];
    for (int j = 0; j < 5; ++j)
        for (int o = 0; o < 5; ++o) c[5 * j + o] = load32(a.c[j] + 2 * (x + o - 2));
    median25(c, std::make_index_sequence<kMedian25Gates>());
    const __m256i med = c[kMedian25Result];
    const __m256i cp = load32(a.c[2] + 2 * x);
    const __m256i out = _mm256_blendv_epi8(cp, med, pass);
    if (uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(out, cp))) == 0xFFFFFFFFu) return;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(a.outC + 2 * x), out);
    keep_green_avx2(a.outY, x, out, cp, k.yLo, k.yHi);
}

// A threshold t of "value >= t" as the bound of "value > bound", clamped to [lo, hi].
int32_t bound_of(int64_t t, int64_t lo, int64_t hi) { return int32_t(std::clamp(t - 1, lo, hi)); }

}  // namespace

// Positions 2 .. n - 3 16 at a time, the rest as the portable form takes them. A
// share u16 beyond 0..16 (where the scalar products leave 64 bits) goes whole to it.
CAC_TARGET_AVX2 void fringe_median_row_avx2(const FringeMedianRow &a) {
    if (a.u16 < 0 || a.u16 > 16 || a.n < 20) return fringe_median_span(a, 0, a.n);
    fringe_median_span(a, 0, 2);
    MedianConsts k;
    k.range = _mm256_set1_epi16(int16_t(bound_of(a.range4, -1, 1020)));
    k.minVar = _mm256_set1_epi32(bound_of(int64_t(a.minVar) * 625, INT32_MIN, INT32_MAX));
    k.u16 = _mm256_set1_epi32(a.u16);
    // The factors of a pair's first and second byte, split as k = lo + 65536 hi.
    const int32_t f0 = a.crFirst ? a.yR : a.yB, f1 = a.crFirst ? a.yB : a.yR;
    const int32_t l0 = int16_t(uint16_t(f0)), l1 = int16_t(uint16_t(f1));
    const int32_t h0 = (f0 - l0) >> 16, h1 = (f1 - l1) >> 16;
    k.yLo = _mm256_set1_epi32(int32_t(uint32_t(uint16_t(l0)) | uint32_t(l1) << 16));
    k.yHi = _mm256_set1_epi32(int32_t(uint32_t(uint16_t(h0)) | uint32_t(h1) << 16));
    // Chunks of up to kBlocks blocks: the guide's extremes of their columns, and where
    // some position is in the band with the range, the moments' sums too.
    Columns s;
    int32_t x = 2;
    for (int32_t blocks; (blocks = std::min(kBlocks, (a.n - 2 - x) / 16)) > 0; x += 16 * blocks) {
        const int32_t c0 = x - 2, m = 16 * blocks + 4;  // columns c0 .. c0 + m - 1, all inside the row
        for (int32_t i = 0; i < m; i += 16) extremes16(a, c0 + std::min(i, m - 16), s, std::min(i, m - 16));
        __m256i pass[kBlocks];
        __m256i any = _mm256_setzero_si256();
        for (int32_t b = 0; b < blocks; ++b) any = _mm256_or_si256(any, pass[b] = ranged(a, k, s, c0, x + 16 * b));
        if (_mm256_testz_si256(any, any)) continue;
        for (int32_t i = 0; i < m; i += 16) moments16(a, c0 + std::min(i, m - 16), s, std::min(i, m - 16));
        for (int32_t b = 0; b < blocks; ++b)
            if (!_mm256_testz_si256(pass[b], pass[b])) median_block_avx2(a, k, s, c0, x + 16 * b, pass[b]);
    }
    fringe_median_span(a, x, a.n);
}

}  // namespace cac
