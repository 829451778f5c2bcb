// Residual stage rows, AVX2 form for x86 hosts (chosen at run time): the guide
// and the whole decision of 16 positions at a time in vectors, the same
// integer arithmetic as the shared scalar decision (which takes the first and
// last positions and the tail), so the bytes are the portable form's.
#include <immintrin.h>

#include "kernels/forms.h"
#include "kernels/keep_green_avx2.h"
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

CAC_TARGET_AVX2 inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Pairs (low 16 bits: the factor of a pair's first byte, high: of its second)
// for _mm256_madd_epi16, split as k = lo + 65536 hi with lo in int16 range, so
// that madd(d, lo) + (madd(d, hi) << 16) is d0 k0 + d1 k1 exactly while the
// sum fits in 32 bits.
struct PairFactor {
    __m256i lo, hi;
};

CAC_TARGET_AVX2 inline PairFactor pair_factor(int32_t k0, int32_t k1) {
    const int32_t l0 = int16_t(uint16_t(k0)), l1 = int16_t(uint16_t(k1));
    const int32_t h0 = (k0 - l0) >> 16, h1 = (k1 - l1) >> 16;
    return {_mm256_set1_epi32(int32_t(uint32_t(uint16_t(l0)) | uint32_t(l1) << 16)),
            _mm256_set1_epi32(int32_t(uint32_t(uint16_t(h0)) | uint32_t(h1) << 16))};
}

// d0 k0 + d1 k1 per 32-bit lane of pairs (d0, d1) of int16.
CAC_TARGET_AVX2 inline __m256i pair_dot(__m256i d, const PairFactor &k) {
    return _mm256_add_epi32(_mm256_madd_epi16(d, k.lo), _mm256_slli_epi32(_mm256_madd_epi16(d, k.hi), 16));
}

// Bytes 16 h .. 16 h + 15 (the pairs of positions 8 h .. 8 h + 7) widened to int16.
CAC_TARGET_AVX2 inline __m256i widen_half(__m256i v, int h) {
    return _mm256_cvtepu8_epi16(h ? _mm256_extracti128_si256(v, 1) : _mm256_castsi256_si128(v));
}

// 32-bit lane masks of positions 0-7 and 8-15 as one 16-bit lane mask.
CAC_TARGET_AVX2 inline __m256i narrow_masks(__m256i m0, __m256i m1) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(m0, m1), _MM_SHUFFLE(3, 1, 2, 0));
}

// The decision of residual_one on 16 interior positions at x (x >= 1, x + 16
// <= n - 1: every load of guides and pairs at x - 1, x, x + 1 stays in the
// row). Directions in the decision's order; a direction takes over only with a
// strictly larger step (or depth), as the decision's loop does. Where a pair
// changes, the 16 pairs and the 32 luma bytes under them are stored whole,
// unchanged bytes as they were.
struct Avx2Consts {
    __m256i edge, line, over;
    PairFactor rg, bg, y;
};

CAC_TARGET_AVX2 inline void residual_block_avx2(const ResidualRow &a, const Avx2Consts &k, int32_t x) {
    const uint16_t *g0 = a.g[0] + x, *g1 = a.g[1] + x, *g2 = a.g[2] + x;
    const __m256i p = load16(g1);
    const __m256i ga[4] = {load16(g1 - 1), load16(g0), load16(g0 - 1), load16(g2 - 1)};
    const __m256i gb[4] = {load16(g1 + 1), load16(g2), load16(g2 + 1), load16(g0 + 1)};
    // Guides first: the range of each direction's two neighbours, and nothing more where no
    // direction has an edge's step or a line's depth. Guides are at most 1020, so signed
    // compares hold.
    __m256i glo[4], ghi[4];
    __m256i steps = _mm256_setzero_si256(), depths = steps;
    for (int d = 0; d < 4; ++d) {
        glo[d] = _mm256_min_epu16(ga[d], gb[d]), ghi[d] = _mm256_max_epu16(ga[d], gb[d]);
        steps = _mm256_max_epi16(steps, _mm256_sub_epi16(ghi[d], glo[d]));
        depths = _mm256_max_epi16(depths, _mm256_max_epu16(_mm256_subs_epu16(p, ghi[d]), _mm256_subs_epu16(glo[d], p)));
    }
    const __m256i cand = _mm256_or_si256(_mm256_cmpgt_epi16(steps, k.edge), _mm256_cmpgt_epi16(depths, k.line));
    if (_mm256_testz_si256(cand, cand)) return;
    // Per direction, where it takes over as the edge's and as the line's.
    __m256i ebest = _mm256_setzero_si256(), lbest = ebest, lsum = ebest, etake[4], ltake[4];
    for (int d = 0; d < 4; ++d) {
        const __m256i step = _mm256_sub_epi16(ghi[d], glo[d]);
        // An edge: a step of edge4 with the position's guide between its neighbours'.
        const __m256i on = _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi16(glo[d], p), _mm256_cmpgt_epi16(p, ghi[d])),
                                               _mm256_cmpgt_epi16(step, k.edge));
        const __m256i es = _mm256_and_si256(step, on);
        etake[d] = _mm256_cmpgt_epi16(es, ebest);
        ebest = _mm256_max_epi16(ebest, es);
        // A line: above both neighbours or below both, by line4 or more.
        const __m256i depth = _mm256_max_epu16(_mm256_subs_epu16(p, ghi[d]), _mm256_subs_epu16(glo[d], p));
        const __m256i ls = _mm256_and_si256(depth, _mm256_cmpgt_epi16(depth, k.line));
        ltake[d] = _mm256_cmpgt_epi16(ls, lbest);
        lbest = _mm256_max_epi16(lbest, ls);
        lsum = _mm256_blendv_epi8(lsum, _mm256_add_epi16(glo[d], ghi[d]), ltake[d]);
    }
    const __m256i found = _mm256_or_si256(ebest, lbest);
    if (_mm256_testz_si256(found, found)) return;
    // The pairs: the range of the two neighbours of the edge's and of the line's direction.
    const uint8_t *c0 = a.c[0] + 2 * x, *c1 = a.c[1] + 2 * x, *c2 = a.c[2] + 2 * x;
    const __m256i cp = load32(c1);
    const uint8_t *const ca[4] = {c1 - 2, c0, c0 - 2, c2 - 2};
    const __m256i cbv[4] = {load32(c1 + 2), load32(c2), load32(c2 + 2), load32(c0 + 2)};
    __m256i elo = cp, ehi = cp, llo = cp, lhi = cp;
    for (int d = 0; d < 4; ++d) {
        const __m256i v = load32(ca[d]);
        const __m256i lo = _mm256_min_epu8(v, cbv[d]), hi = _mm256_max_epu8(v, cbv[d]);
        elo = _mm256_blendv_epi8(elo, lo, etake[d]);
        ehi = _mm256_blendv_epi8(ehi, hi, etake[d]);
        llo = _mm256_blendv_epi8(llo, lo, ltake[d]);
        lhi = _mm256_blendv_epi8(lhi, hi, ltake[d]);
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i edge = _mm256_cmpgt_epi16(ebest, zero);
    const __m256i line = _mm256_andnot_si256(edge, _mm256_cmpgt_epi16(lbest, zero));
    __m256i apply = edge;
    if (!_mm256_testz_si256(line, line)) {
        // A blurred red and blue: R - G and B - G, from 2 x the pair minus its neighbours',
        // oppose the line's luma dg8 and stay within it. Where dg8 > 0 both are negated,
        // so that the test is 0 <= value <= |dg8| << 14 in both cases, one unsigned compare.
        const __m256i dg8 = _mm256_sub_epi16(_mm256_add_epi16(p, p), lsum);
        __m256i ok[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i g = _mm256_cvtepi16_epi32(h ? _mm256_extracti128_si256(dg8, 1) : _mm256_castsi256_si128(dg8));
            const __m256i c = widen_half(cp, h);
            const __m256i d = _mm256_sub_epi16(_mm256_add_epi16(c, c), _mm256_add_epi16(widen_half(llo, h), widen_half(lhi, h)));
            const __m256i neg = _mm256_cmpgt_epi32(g, zero);
            const __m256i dn = _mm256_sub_epi16(_mm256_xor_si256(d, neg), neg);
            const __m256i lim = _mm256_slli_epi32(_mm256_abs_epi32(g), 14);
            const __m256i rg = pair_dot(dn, k.rg), bg = pair_dot(dn, k.bg);
            ok[h] = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(rg, lim), rg),
                                     _mm256_cmpeq_epi32(_mm256_min_epu32(bg, lim), bg));
        }
        apply = _mm256_or_si256(apply, _mm256_and_si256(line, narrow_masks(ok[0], ok[1])));
    }
    // Each byte clamped to its neighbours' range widened by overshoot (saturating: the
    // byte itself lies in 0..255).
    const __m256i lo = _mm256_subs_epu8(_mm256_blendv_epi8(llo, elo, edge), k.over);
    const __m256i hi = _mm256_adds_epu8(_mm256_blendv_epi8(lhi, ehi, edge), k.over);
    const __m256i out = _mm256_blendv_epi8(cp, _mm256_min_epu8(_mm256_max_epu8(cp, lo), hi), apply);
    if (uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(out, cp))) == 0xFFFFFFFFu) return;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(a.outC + 2 * x), out);
    keep_green_avx2(a.outY, x, out, cp, k.y.lo, k.y.hi);
}

// Interior positions 16 at a time while x + 16 reaches at most n - 1; the rest
// as the portable form screens them.
CAC_TARGET_AVX2 void residual_row_avx2(const ResidualRow &a) {
    residual_one(a, 0);
    if (a.n > 2) {
        int32_t x = 1;
        if (x + 16 <= a.n - 1) {
            const int32_t b = a.crFirst;  // 1: a pair's first byte is Cr
            Avx2Consts k;
            k.edge = _mm256_set1_epi16(int16_t(a.edge4 - 1));
            k.line = _mm256_set1_epi16(a.line4 ? int16_t(a.line4 - 1) : int16_t(0x7FFF));  // 0: never
            k.over = _mm256_set1_epi8(char(uint8_t(a.over)));
            k.rg = pair_factor(b ? a.rgR : a.rgB, b ? a.rgB : a.rgR);
            k.bg = pair_factor(b ? a.bgR : a.bgB, b ? a.bgB : a.bgR);
            k.y = pair_factor(b ? a.yR : a.yB, b ? a.yB : a.yR);
            for (; x + 16 <= a.n - 1; x += 16) residual_block_avx2(a, k, x);
        }
        residual_interior(a, x, a.n - 1);
    }
    if (a.n > 1) residual_one(a, a.n - 1);
}

}  // namespace cac
