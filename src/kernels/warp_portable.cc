// Lateral realignment rows, portable form, and the weights and colour
// matrices every form shares.
#include <cmath>

#include "kernels/forms.h"
#include "kernels/warp.h"

namespace cac {

namespace {

// Catmull-Rom at t = p / 64 scaled by 4096, in integers: 4096 w(t) is a cubic
// in p over 128. The outer taps and the third are rounded; the second takes
// the rest, so that each row sums to 4096 exactly.
WarpWeights make_weights() {
    WarpWeights t{};
    for (int32_t p = 0; p < kWarpPhases; ++p) {
        // The largest phase is 63, so 3 * p3 stays below 2^20 and int32_t is ample.
        const int32_t p2 = p * p, p3 = p2 * p;
        // Division truncates toward zero, so the half added must carry the sign of v: -96 gives
        // -160 / 128 = -1, where adding 64 would give 0.
        auto round128 = [](int32_t v) { return (v >= 0 ? v + 64 : v - 64) / 128; };
        const int32_t w0 = round128(-p3 + 128 * p2 - 4096 * p);
        const int32_t w2 = round128(-3 * p3 + 256 * p2 + 4096 * p);
        const int32_t w3 = round128(p3 - 64 * p2);
        t.w[p][0] = static_cast<int16_t>(w0);
        // At p = 32 the other taps are -256, 2304 and -256, which leaves 2304 here, so the row is
        // symmetric.
        t.w[p][1] = static_cast<int16_t>(4096 - w0 - w2 - w3);
        t.w[p][2] = static_cast<int16_t>(w2);
        t.w[p][3] = static_cast<int16_t>(w3);
    }
    return t;
}

}  // namespace

WarpMatrix warp_matrix(double kr, double kb, bool fullRange) {
    // In luma units R = Y + rhoR cr and B = Y + rhoB cb; limited range codes
    // chroma over 224 levels and luma over 219.
    const double range = fullRange ? 1.0 : 219.0 / 224.0;
    // Neither factor reaches 2, but both can exceed 1. They therefore fit int16_t at scale 16384
    // (1.772 gives 29032) and would overflow at 32768.
    const double rhoR = 2.0 * (1.0 - kr) * range, rhoB = 2.0 * (1.0 - kb) * range;
    auto q = [](double v, double scale) { return static_cast<int16_t>(std::lround(v * scale)); };
    WarpMatrix m;
    m.toR = q(rhoR, 16384.0);
    m.toB = q(rhoB, 16384.0);
    // From here on these are the red and blue columns of the inverse, RGB to Y, cb and cr. No
    // green column is made, so they give the change in Y and chroma for a change in red and blue
    // with green held.
    m.yR = q(kr, 32768.0);
    m.yB = q(kb, 32768.0);
    m.crR = q((1.0 - kr) / rhoR, 32768.0);
    m.crB = q(-kb / rhoR, 32768.0);
    m.cbR = q(-kr / rhoB, 32768.0);
    m.cbB = q((1.0 - kb) / rhoB, 32768.0);
    return m;
}

// Averages two Catmull-Rom filters one luma sample apart, which merges their four taps each into
// five. The taps sum to exactly one.
void warp_luma_taps(int32_t phase, int32_t one, int16_t taps[5]) {
    const double t = double(phase) / kWarpPhases, t2 = t * t, t3 = t2 * t;
    const double w[4] = {(-t3 + 2 * t2 - t) / 2, (3 * t3 - 5 * t2 + 2) / 2, (-3 * t3 + 4 * t2 + t) / 2,
                         (t3 - t2) / 2};
    const double five[5] = {w[0], w[0] + w[1], w[1] + w[2], w[2] + w[3], w[3]};
    int32_t sum = 0;
    for (int k = 0; k < 5; ++k) {
        // Half of one scales the sum of five[], which is 2. At mid phase with one = 32768 the taps
        // are -1024, 8192, 18432, 8192, -1024.
        taps[k] = static_cast<int16_t>(std::lround(five[k] * 0.5 * one));
        if (k != 2) sum += taps[k];
    }
    // The middle tap absorbs the rounding error. It peaks at 0.5625 of one, so it fits int16_t
    // even though 32768 itself does not.
    taps[2] = static_cast<int16_t>(one - sum);
}

const WarpLumaTaps &warp_luma_tap_table() {
    // Built once on first use; C++ makes other threads wait for that, so concurrent first calls
    // are fine.
    static const struct Table : WarpLumaTaps {
        Table() : WarpLumaTaps() {
            for (int32_t p = 0; p < kWarpPhases; ++p) {
                warp_luma_taps(p, 32768, vertical[p]);
                warp_luma_taps(p, 4096, horizontal[p]);
            }
        }
    } table;
    return table;
}

const WarpWeights &warp_weights() {
    static const WarpWeights table = make_weights();
    return table;
}

// With withLuma 0 the outputs are colour differences alone, for callers that resample luma
// separately at its full resolution.
void warp_rb_portable(const uint8_t *y0, const uint8_t *y1, const uint8_t *c, int32_t n,
                      int32_t crFirst, const WarpMatrix &m, int32_t withLuma, int16_t *r16,
                      int16_t *b16) {
    for (int32_t i = 0; i < n; ++i) warp_rb_one(y0, y1, c, i, crFirst, m, withLuma, r16, b16);
}

void warp_widen_portable(const uint8_t *y, int32_t n, int16_t *dst) {
    // 255 becomes 16320, about half the int16_t range, which leaves room for filter overshoot.
    for (int32_t x = 0; x < n; ++x) dst[x] = static_cast<int16_t>(y[x] << 6);
}

void warp_luma_vertical_portable(const int16_t *const *rows, const int16_t *w, int32_t n, int16_t *dst) {
    for (int32_t x = 0; x < n; ++x) dst[x] = warp_luma_vertical_one(rows, w, x);
}

void warp_vertical_portable(const int16_t *s0, const int16_t *s1, const int16_t *s2,
                            const int16_t *s3, const int16_t *w, int32_t n, int16_t *dst) {
    for (int32_t x = 0; x < n; ++x) dst[x] = warp_vertical_one(s0[x], s1[x], s2[x], s3[x], w);
}

// Writes into the frame in place, so the source rows in a must be copies, with their edge samples
// already repeated on both sides.
void warp_row_portable(const WarpRow &a) {
    for (int32_t i = 0; i < a.out.n; ++i) warp_row_one(a, i);
}

// Needs the luma rows and column tables of a, which the caller leaves null when detail is off.
void warp_detail_row_portable(const WarpRow &a) {
    for (int32_t i = 0; i < a.out.n; ++i) warp_detail_row_one(a, i);
}

// nodes is a single row of interleaved x and y, already blended between two node rows and still
// scaled by the sum of those blend weights.
void warp_grid_row_portable(const int32_t *nodes, int32_t n, int32_t *x, int32_t *y) {
    for (int32_t i = 0; i < n; ++i) warp_grid_one(nodes, i, x, y);
}

// The row windows in a start at chroma row a.lo, so entry 0 is that row and not row 0 of the
// frame.
void warp_full_row_portable(const WarpFullRow &a) {
    for (int32_t i = 0; i < a.out.n; ++i) warp_full_one(a, i);
}

// The luma window a.wY must be set here; it starts at luma row 2 * a.lo.
void warp_full_detail_row_portable(const WarpFullRow &a) {
    for (int32_t i = 0; i < a.out.n; ++i) warp_full_detail_one(a, i);
}

}  // namespace cac
