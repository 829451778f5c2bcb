// The edge correction's row, AVX2 form for x86 hosts (chosen at run time):
// eight positions at a time through the whole decision in vectors, with the
// luma samples, chroma pairs and tables gathered, and the same integer
// arithmetic as the per-pixel correction (correction/correct.h), which takes
// the positions near the frame's edges and the row's last few. The stores stay
// per position: each writes its own pair and 2x2 luma block.
#include <immintrin.h>

#include "correction/correct.h"
#include "kernels/forms.h"

// The attribute enables AVX2 per function, so each helper that takes or returns __m256i values
// carries it as well; an intrinsic cannot be inlined into a function without the feature.
#define CAC_TARGET_AVX2 __attribute__((target("avx2")))

namespace cac {
namespace {

// Gathers of bytes: four bytes are read from each index, and every table of
// cac_param_t has at least three bytes of the struct after it.
CAC_TARGET_AVX2 inline __m256i bytes_at(const uint8_t *base, __m256i idx) {
    // The scale of 1 makes idx a byte offset. x86 is little-endian, so the addressed byte lands in
    // the low bits and the mask drops the three bytes read after it.
    return _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int *>(base), idx, 1),
                            _mm256_set1_epi32(0xFF));
}

// Byte k of each 32-bit lane.
template <int k>
CAC_TARGET_AVX2 inline __m256i byte_of(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi32(v, 8 * k), _mm256_set1_epi32(0xFF));
}

// Saturates signed lanes to 0..255, which also bounds the values used as indices into the gamma
// tables.
CAC_TARGET_AVX2 inline __m256i clamp255(__m256i v) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Eight colours as 32-bit lanes. linear8 fills them from the inverse gamma tables through
// bytes_at, so each lane is 0..255, a bound the later products rely on.
struct Lin {
    __m256i r, g, b;
};

// linear() of correct.h: the colour of luma y and a pair's bytes cb, cr.
CAC_TARGET_AVX2 inline Lin linear8(const cac_param_t &p, __m256i y, __m256i cb, __m256i cr) {
    const __m256i k128 = _mm256_set1_epi32(128);
    cb = _mm256_sub_epi32(cb, k128);
    cr = _mm256_sub_epi32(cr, k128);
    const __m256i y2 = _mm256_add_epi32(y, y);
    // Luma is doubled so that the halving happens once, at the end. With y = 100 and centred cb =
    // 10, cr = 20 the three sums give r = 125, g = 85 and b = 105 before the table lookup.
    const __m256i r = clamp255(_mm256_srai_epi32(
        _mm256_sub_epi32(_mm256_add_epi32(y2, _mm256_mullo_epi32(cr, _mm256_set1_epi32(3))), cb), 1));
    const __m256i g = clamp255(_mm256_srai_epi32(_mm256_sub_epi32(_mm256_sub_epi32(y2, cb), cr), 1));
    const __m256i b = clamp255(_mm256_srai_epi32(
        _mm256_sub_epi32(_mm256_add_epi32(y2, _mm256_mullo_epi32(cb, _mm256_set1_epi32(3))), cr), 1));
    return {bytes_at(p.invGammaR, r), bytes_at(p.invGammaG, g), bytes_at(p.invGammaB, b)};
}

// The lower limit of 1 keeps a green of 0 away from entry 0 of the table. The scale of 4 steps
// over whole int32 entries.
CAC_TARGET_AVX2 inline __m256i recip8(__m256i g) {
    return _mm256_i32gather_epi32(divTab, _mm256_max_epi32(g, _mm256_set1_epi32(1)), 4);
}

// Adding 64, half of 128, rounds to nearest before the shift. The resulting ratio has 7 fraction
// bits: correct8 later multiplies it by green and shifts by 7 to get the channel back.
CAC_TARGET_AVX2 inline __m256i ratio8(__m256i v, __m256i q) {
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, q), _mm256_set1_epi32(64)), 7);
}

// A gain of 128 leaves v unchanged, and 160 turns 100 into 125. The product stays in 32 bits
// because v is at most 255 and row_as admits only gains within 2^23 either way.
CAC_TARGET_AVX2 inline __m256i gained8(__m256i v, int32_t gain) {
    return clamp255(_mm256_srai_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(gain)), 7));
}

// Lanes are all ones where a > b, compared as signed. "Less than" is written with the arguments
// swapped, and equal values give 0, so a value exactly on a limit passes the tests built on this.
CAC_TARGET_AVX2 inline __m256i gt(__m256i a, __m256i b) { return _mm256_cmpgt_epi32(a, b); }

// new_ratio() of correct.h, where 0 <= low <= high, high - low <= 65536 and
// high <= 2^30 (then every term of the blend fits in 32 bits); recip is the
// span's Q14 reciprocal.
CAC_TARGET_AVX2 inline __m256i new_ratio8(__m256i own, __m256i lo, __m256i hi, __m256i diff, int32_t low,
                                          int32_t high, int32_t recip) {
    const __m256i clamped = _mm256_min_epi32(_mm256_max_epi32(own, lo), hi);
    const __m256i vl = _mm256_set1_epi32(low), vh = _mm256_set1_epi32(high);
    // The nearer diff is to high, the more the position's own ratio counts. With low 10, high 26,
    // diff 14, own 200 and clamped 160, the sum is 160 * 12 + 200 * 4 = 2720; the reciprocal of 16
    // is 1024, and the shift by 14 gives 170.
    const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(clamped, _mm256_sub_epi32(vh, diff)),
                                         _mm256_mullo_epi32(own, _mm256_sub_epi32(diff, vl)));
    const __m256i blend = _mm256_srli_epi32(_mm256_mullo_epi32(sum, _mm256_set1_epi32(recip)), 14);
    // The blend has no meaning where diff lies outside low..high, since one weight is negative
    // there. These two selections replace such lanes: the own ratio above high, the clamped one
    // below low.
    const __m256i out = _mm256_blendv_epi8(blend, own, gt(diff, vh));
    return _mm256_blendv_epi8(out, clamped, gt(vl, diff));
}

// Whether a threshold pair allows new_ratio8.
bool blend_fits(int32_t low, int32_t high) {
    return low >= 0 && low <= high && high <= (1 << 30) && int64_t(high) - low <= 65536;
}

// The thresholds are fixed for a row, so the division is done once here and new_ratio8 only
// multiplies; AVX2 has no integer division. row_as calls this only after blend_fits has accepted
// the pair.
int32_t span_recip32(int32_t low, int32_t high) { return int32_t(fix::span_recip(int64_t(high) - low)); }

// The sample offsets of each code (correct.h's kLines) in a buffer of the
// given stride, sample i of the four codes in lanes 0 to 3; the five-sample
// codes repeat their last sample in samples 5 and 6.
struct Offsets {
    __m256i s[7];
    __m256i pairF, pairL;  // the profile's ends in the chroma plane
};

// Builds the tables that correct8 indexes by code with a lane permute. Lanes 4 to 7 stay zero and
// must not be selected, which is why row_as checks that codes are 0 to 3.
CAC_TARGET_AVX2 Offsets offsets(int32_t avgStride, int32_t cStride) {
    Offsets o;
    int32_t t[7][8] = {}, f[8] = {}, l[8] = {};
    for (int c = 0; c < 4; ++c) {
        const fix::Line &line = fix::kLines[c];
        const int last = line.n == 7 ? 6 : 4;  // five samples or seven
        for (int i = 0; i < 7; ++i) {
            // All lanes gather seven samples whatever their code, so a shorter line needs valid
            // offsets for the surplus ones; repeating its last sample touches no new address.
            const int k = i < last ? i : last;
            t[i][c] = line.dy[k] * avgStride + line.dx[k];
        }
        // Chroma offsets are in bytes and a column is a pair of bytes, hence the doubled dx; the
        // row step uses the chroma stride.
        f[c] = line.dy[0] * cStride + 2 * line.dx[0];
        l[c] = line.dy[last] * cStride + 2 * line.dx[last];
    }
    for (int i = 0; i < 7; ++i) o.s[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(t[i]));
    o.pairF = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(f));
    o.pairL = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(l));
    return o;
}

struct Consts {
    int32_t rRecip, bRecip;
};

// Eight positions of row y at columns xs (2 <= x <= maxCol - 2, 1 <= y <=
// maxRow - 2: every gather stays within the buffer and the chroma row's bytes).
template <int kCb>
CAC_TARGET_AVX2 void correct8(const CorrectionRow &r, const Offsets &o, const Consts &k, const int32_t *xs,
                              const int8_t *codes) {
    // The pair has two bytes, so the position of Cb fixes that of Cr.
    constexpr int kCr = 1 - kCb;
    const cac_param_t &p = *r.p;
    const cac_threshold_t &th = *r.th;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(xs));
    const __m256i code = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(codes)));
    // Code 3 is treated as the one seven-sample line. offsets() goes by line.n instead, so the two
    // must agree if kLines changes.
    const __m256i is7 = _mm256_cmpeq_epi32(code, _mm256_set1_epi32(3));

    // The luma profile.
    const uint8_t *avgRow = r.avg + ptrdiff_t(r.y) * r.avgStride;
    const __m256i at = _mm256_add_epi32(x, _mm256_set1_epi32(int32_t(r.base)));
    __m256i s[7];
    // The permute acts as a table lookup: each lane picks the offset of its own code, so one
    // gather serves positions with different directions.
    for (int i = 0; i < 7; ++i) s[i] = bytes_at(avgRow, _mm256_add_epi32(at, _mm256_permutevar8x32_epi32(o.s[i], code)));
    const __m256i sF = s[0], sL = _mm256_blendv_epi8(s[4], s[6], is7);
    // A lane of all ones in reject means the position is left alone; later tests only add lanes.
    // This one rejects a position when both ends of its profile are darker than lumaTH.
    __m256i reject = gt(_mm256_set1_epi32(th.lumaTH), _mm256_max_epi32(sF, sL));

    // clean_profile(), both lengths.
    {
        const __m256i head = _mm256_srai_epi32(_mm256_add_epi32(s[0], s[1]), 1);
        const __m256i tail = _mm256_srai_epi32(_mm256_add_epi32(s[3], s[4]), 1);
        const __m256i m = s[2];
        // Rejects a middle above or below both sides, and an end step that runs against the
        // overall slope. For 200, 210, 150, 90, 80 the head is 205 and the tail 85, so the profile
        // falls, but 210 > 200 rejects it.
        const __m256i bad5 = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(gt(m, head), gt(m, tail)), _mm256_and_si256(gt(head, m), gt(tail, m))),
            _mm256_or_si256(_mm256_and_si256(gt(head, tail), gt(s[1], s[0])),
                            _mm256_and_si256(gt(tail, head), gt(s[3], s[4]))));
        // 21845 / 65536 is slightly below one third, so three samples of 100 average to 99. An
        // exact division would change the comparisons and break agreement with the per-pixel form.
        const __m256i third = _mm256_set1_epi32(21845);
        const __m256i head7 = _mm256_srai_epi32(
            _mm256_mullo_epi32(_mm256_add_epi32(_mm256_add_epi32(s[0], s[1]), s[2]), third), 16);
        const __m256i tail7 = _mm256_srai_epi32(
            _mm256_mullo_epi32(_mm256_add_epi32(_mm256_add_epi32(s[4], s[5]), s[6]), third), 16);
        const __m256i m7 = s[3];
        // Unlike the five-sample test, equal head and tail averages reject the profile here. The
        // slope check compares the third sample from the high end with the mean of the two beyond
        // it.
        const __m256i bad7 = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi32(head7, tail7),
                            _mm256_or_si256(_mm256_and_si256(gt(m7, head7), gt(m7, tail7)),
                                            _mm256_and_si256(gt(head7, m7), gt(tail7, m7)))),
            _mm256_or_si256(
                _mm256_and_si256(gt(head7, tail7), gt(s[2], _mm256_srai_epi32(_mm256_add_epi32(s[0], s[1]), 1))),
                _mm256_and_si256(gt(tail7, head7), gt(s[4], _mm256_srai_epi32(_mm256_add_epi32(s[5], s[6]), 1)))));
        reject = _mm256_or_si256(reject, _mm256_blendv_epi8(bad5, bad7, is7));
    }
    // All 32 byte signs set means all eight lanes are rejected, so the chroma gathers and colour
    // work can be skipped.
    if (_mm256_movemask_epi8(reject) == -1) return;

    // The position and the profile's ends.
    const uint8_t *cRow = p.pTmpC + size_t(r.y) * p.C_stride;
    const __m256i x2 = _mm256_add_epi32(x, x);
    // Chroma is read from the scratch plane while results go to pInC, so a position already
    // corrected does not influence its neighbours.
    const __m256i vP = _mm256_i32gather_epi32(reinterpret_cast<const int *>(cRow), x2, 1);
    const __m256i vF = _mm256_i32gather_epi32(reinterpret_cast<const int *>(cRow),
                                              _mm256_add_epi32(x2, _mm256_permutevar8x32_epi32(o.pairF, code)), 1);
    const __m256i vL = _mm256_i32gather_epi32(reinterpret_cast<const int *>(cRow),
                                              _mm256_add_epi32(x2, _mm256_permutevar8x32_epi32(o.pairL, code)), 1);
    const __m256i yc = _mm256_blendv_epi8(s[2], s[3], is7);
    const Lin P = linear8(p, yc, byte_of<kCb>(vP), byte_of<kCr>(vP));
    const __m256i qP = recip8(P.g);
    const __m256i rgP = ratio8(P.r, qP), bgP = ratio8(P.b, qP);
    reject = _mm256_or_si256(reject, _mm256_or_si256(_mm256_or_si256(gt(_mm256_set1_epi32(th.rgRatioMin), rgP),
                                                                     gt(rgP, _mm256_set1_epi32(th.rgRatioMax))),
                                                     _mm256_or_si256(gt(_mm256_set1_epi32(th.bgRatioMin), bgP),
                                                                     gt(bgP, _mm256_set1_epi32(th.bgRatioMax)))));
    const Lin F = linear8(p, sF, byte_of<kCb>(vF), byte_of<kCr>(vF));
    const Lin L = linear8(p, sL, byte_of<kCb>(vL), byte_of<kCr>(vL));
    const __m256i qF = recip8(F.g), qL = recip8(L.g);
    const __m256i rgF = ratio8(F.r, qF), rgL = ratio8(L.r, qL);
    const __m256i bgF = ratio8(F.b, qF), bgL = ratio8(L.b, qL);
    const __m256i rgLo = _mm256_min_epi32(rgF, rgL), rgHi = _mm256_max_epi32(rgF, rgL);
    const __m256i bgLo = _mm256_min_epi32(bgF, bgL), bgHi = _mm256_max_epi32(bgF, bgL);
    // Set only where both ratios lie within the range spanned by the two ends, limits included;
    // such a colour is no outlier and is left alone. With ends at 120 and 140 for red and 100 and
    // 110 for blue, 130 and 105 is rejected, while 130 and 111 goes on.
    const __m256i inside = _mm256_andnot_si256(
        _mm256_or_si256(_mm256_or_si256(gt(rgLo, rgP), gt(rgP, rgHi)), _mm256_or_si256(gt(bgLo, bgP), gt(bgP, bgHi))),
        _mm256_set1_epi32(-1));
    reject = _mm256_or_si256(reject, inside);

    // The gained ratios' differences.
    const __m256i qAvg = recip8(_mm256_srai_epi32(_mm256_add_epi32(F.g, L.g), 1));
    const __m256i gRF = gained8(F.r, p.rGain), gRL = gained8(L.r, p.rGain);
    const __m256i gBF = gained8(F.b, p.bGain), gBL = gained8(L.b, p.bGain);
    const __m256i diffR = _mm256_abs_epi32(_mm256_sub_epi32(
        ratio8(_mm256_srai_epi32(_mm256_add_epi32(gRF, gRL), 1), qAvg), ratio8(gained8(P.r, p.rGain), qP)));
    const __m256i diffB = _mm256_abs_epi32(_mm256_sub_epi32(
        ratio8(_mm256_srai_epi32(_mm256_add_epi32(gBF, gBL), 1), qAvg), ratio8(gained8(P.b, p.bGain), qP)));
    // Both differences must exceed their limits to reject. If only one does, new_ratio8 returns
    // that channel's own ratio and the other can still be corrected.
    reject = _mm256_or_si256(reject, _mm256_and_si256(gt(diffR, _mm256_set1_epi32(th.rDiffHigh)),
                                                      gt(diffB, _mm256_set1_epi32(th.bDiffHigh))));
    // One bit per lane, inverted so that 1 means correct it: rejected lanes 0 and 2 give 5, hence
    // keep = 0xFA.
    const uint32_t keep = ~uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(reject))) & 0xFFu;
    if (keep == 0) return;

    const __m256i rgNew = new_ratio8(rgP, rgLo, rgHi, diffR, th.rDiffLow, th.rDiffHigh, k.rRecip);
    const __m256i bgNew = new_ratio8(bgP, bgLo, bgHi, diffB, th.bDiffLow, th.bDiffHigh, k.bRecip);
    // The same lower limit as in recip8, so a ratio is turned back into a channel with the green
    // it was formed from. A ratio of 192 with green 80 gives 192 * 80 >> 7 = 120.
    const __m256i gm = _mm256_max_epi32(P.g, _mm256_set1_epi32(1));
    const __m256i rn = clamp255(_mm256_srai_epi32(_mm256_mullo_epi32(rgNew, gm), 7));
    const __m256i bn = clamp255(_mm256_srai_epi32(_mm256_mullo_epi32(bgNew, gm), 7));
    const __m256i R = bytes_at(p.gammaR, rn), G = bytes_at(p.gammaG, P.g), B = bytes_at(p.gammaB, bn);
    // rgb_to_ycbcr() of colour.h.
    const __m256i yn = clamp255(_mm256_srai_epi32(_mm256_add_epi32(G, _mm256_srai_epi32(_mm256_add_epi32(R, B), 1)), 1));
    const __m256i k128 = _mm256_set1_epi32(128);
    const __m256i cbn = clamp255(_mm256_add_epi32(_mm256_srai_epi32(_mm256_sub_epi32(B, G), 1), k128));
    const __m256i crn = clamp255(_mm256_add_epi32(_mm256_srai_epi32(_mm256_sub_epi32(R, G), 1), k128));
    // The luma change is measured against the averaged sample, then added to each pixel of the 2x2
    // block, which keeps the differences between them apart from clamping.
    const __m256i delta = _mm256_sub_epi32(yn, yc);

    // The aligned stores below fault on addresses that are not multiples of 32.
    alignas(32) int32_t vx[8], vcb[8], vcr[8], vd[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(vx), x);
    _mm256_store_si256(reinterpret_cast<__m256i *>(vcb), cbn);
    _mm256_store_si256(reinterpret_cast<__m256i *>(vcr), crn);
    _mm256_store_si256(reinterpret_cast<__m256i *>(vd), delta);
    uint8_t *outC = p.pInC + size_t(r.y) * p.C_stride;
    uint8_t *row0 = p.pInY + 2 * size_t(r.y) * p.Y_stride;
    uint8_t *row1 = row0 + p.Y_stride;
    // Visits the set bits from the lowest up, clearing one per round; the loop condition also
    // keeps zero away from __builtin_ctz, whose result is undefined for it.
    for (uint32_t m = keep; m != 0; m &= m - 1) {
        const int j = __builtin_ctz(m);
        const size_t cx = 2 * size_t(vx[j]);
        outC[cx + kCb] = uint8_t(vcb[j]);
        outC[cx + kCr] = uint8_t(vcr[j]);
        const int32_t d = vd[j];
        // Luma is updated in place, so a position must be handled exactly once per row: a second
        // pass would apply the shift again.
        row0[cx] = uint8_t(fix::clamp_index(row0[cx] + d, 255));
        row0[cx + 1] = uint8_t(fix::clamp_index(row0[cx + 1] + d, 255));
        row1[cx] = uint8_t(fix::clamp_index(row1[cx] + d, 255));
        row1[cx + 1] = uint8_t(fix::clamp_index(row1[cx + 1] + d, 255));
    }
}

// Runs full groups of eight through correct8 where its preconditions hold and gives the rest to
// fix::correct. The index i is shared by both loops, so no position is skipped or repeated.
template <int kCb>
CAC_TARGET_AVX2 void row_as(const CorrectionRow &r, const fix::Strip &st) {
    const cac_param_t &p = *r.p;
    const cac_threshold_t &th = *r.th;
    int32_t i = 0;
    const bool rowOk = r.y >= 1 && r.y + 2 <= st.maxRow;
    // The gain limit keeps gained8 in range: 255 * 2^23 is just under 2^31. If a threshold pair or
    // gain fails, the whole row takes the per-pixel path.
    const bool fits = blend_fits(th.rDiffLow, th.rDiffHigh) && blend_fits(th.bDiffLow, th.bDiffHigh) &&
                      p.rGain >= -(1 << 23) && p.rGain <= (1 << 23) && p.bGain >= -(1 << 23) &&
                      p.bGain <= (1 << 23);
    if (rowOk && fits && r.n >= 8) {
        const Offsets o = offsets(r.avgStride, int32_t(p.C_stride));
        const Consts k = {span_recip32(th.rDiffLow, th.rDiffHigh), span_recip32(th.bDiffLow, th.bDiffHigh)};
        for (; i + 8 <= r.n; i += 8) {
            // Columns rise: the first and the last of the eight bound them all.
            if (r.xs[i] >= 2 && r.xs[i + 7] <= st.maxCol - 2) {
                bool codesOk = true;
                // The permute looks only at the low three bits of an index, so a code of -1 would
                // silently select lane 7 instead of failing.
                for (int j = 0; j < 8; ++j) codesOk = codesOk && r.codes[i + j] >= 0 && r.codes[i + j] <= 3;
                if (codesOk) {
                    correct8<kCb>(r, o, k, r.xs + i, r.codes + i);
                    continue;
                }
            }
            // Only this group falls back; i still advances by eight and the next group is tested
            // afresh.
            for (int j = 0; j < 8; ++j) fix::correct<kCb>(r.codes[i + j], p, st, r.xs[i + j], r.y, th);
        }
    }
    // Takes the last positions, such as 16 to 19 when n is 20, or the entire row when the vector
    // loop was not entered, since i is then still 0.
    for (; i < r.n; ++i) fix::correct<kCb>(r.codes[i], p, st, r.xs[i], r.y, th);
}

}  // namespace

// Needs a processor with AVX2, so the caller must check first. The strip's limits are the last
// half-resolution column and row, 319 for a width of 640, and the chroma order becomes a template
// argument so that the loops do not test it.
CAC_TARGET_AVX2 void correction_row_avx2(const CorrectionRow &r) {
    const fix::Strip st = {int32_t(r.p->imageWidth / 2 - 1), int32_t(r.p->imageHeight / 2 - 1), r.avg, r.base,
                           r.avgStride};
    if (r.p->chromaOrder == 0) row_as<0>(r, st);
    else row_as<1>(r, st);
}

}  // namespace cac
