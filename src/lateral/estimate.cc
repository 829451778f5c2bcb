// Estimation of the lateral model from one frame.
//
// Everything happens at chroma resolution, where each position has a luma
// (the mean of its 2x2 block) and the frame's own Cb/Cr, so that R, G and B
// come from the same samples. Strong green edges are found on scan lines
// spread over a grid of cells; at each, short R, G and B profiles along the
// edge normal get the same slight blur, and the shift of R and of B against G
// is the sub-pixel peak of their cross-correlation. A radial model of the
// shifts is then fitted by robust least squares and judged by its inliers,
// standard errors and the agreement of the frame's four quadrants.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <vector>

#include "common/guard.h"
#include "common/log.h"
#include "lateral/estimate.h"
#include "lateral/model.h"


namespace cac::lateral {

namespace {

// Profiles: samples every half chroma pixel over +-kHalf, blurred along the
// profile with a Gaussian of 0.7 chroma pixels, cross-correlated over lags of
// up to kMaxLag samples.
constexpr double kStep = 0.5;
constexpr int kHalf = 12;                 // samples each side: 6 chroma pixels
constexpr int kSamples = 2 * kHalf + 1;   // 25
constexpr int kBlurR = 3;                 // blur radius in samples
constexpr int kRaw = kSamples + 2 * kBlurR;
constexpr int kMaxLag = 5;                // 2.5 chroma pixels
constexpr double kBlur[kBlurR + 1] = {1.0, 0.7748, 0.3604, 0.1006};  // sigma 1.4 samples
constexpr int kLines = 3;                 // parallel profiles, one chroma pixel apart
// Positions this close to a frame edge are not measured (profile, lines, blur, bilinear).
constexpr int kMargin = 10;
constexpr int kQuota = 4;                 // points per cell
constexpr int kMinGap = 4;                // chroma pixels between points of a cell
constexpr int kMinStep = 64;              // 4 * (G(x+1) - G(x-1)): a step of about 16 levels
constexpr double kMinCorrelation = 0.85;
// A channel's edge between a fifth of green's and five times it.
constexpr double kMinEnergyRatio = 0.04, kMaxEnergyRatio = 25;
constexpr double kInnerEnergy = 0.6;      // share of green's edge inside the correlated window
// Centroid refinement: raw samples each side of the point, and the share of a
// window's steps that must go one way for it to count as a single edge.
constexpr int kCentroidHalf = 5;
constexpr double kMinCoherence = 0.9;
constexpr double kResidualFloor = 0.05;   // luma pixels: inlier band never narrower than this
constexpr uint32_t kMinSectorPoints = 8;
// An estimate of one share of a clip's budget sees a few points per quadrant;
// the accumulator averages the quadrants' count over the shares.
constexpr uint32_t kMinShareSectorPoints = 2;
// Quadrants that must agree: two can share one side of the frame.
constexpr uint32_t kMinSectors = 3;
constexpr double kNoEvidence = 1.0;       // standard error reported without a fit
// Gate: a channel whose shifts have a significant (F above this) non-radial
// part larger than its magnification is refused; an accepted k1 gives up this
// many standard errors besides a nonzero margin of the options.
constexpr double kMaxNonRadialF = 6.0, kMaxNonRadial = 1.0;
constexpr double kMarginStdErrs = 3.0;

struct Planes {
    const uint8_t *y, *c;
    size_t ys, cs;
    int hw, hh;
    int cb, cr;  // byte of Cb and of Cr in a pair
};

// 4 * G at chroma position (i, j): the 2x2 luma sum less twice the chroma offsets.
inline int g4(const Planes &f, int i, int j) {
    const uint8_t *y = f.y + size_t(2 * j) * f.ys + 2 * size_t(i);
    const uint8_t *c = f.c + size_t(j) * f.cs + 2 * size_t(i);
    return int(y[0]) + y[1] + y[f.ys] + y[f.ys + 1] - 2 * (int(c[0]) + c[1] - 256);
}

// Every profile position lies within hypot(kHalf + kBlurR samples, the outer
// line's offset) of its point, and its bilinear taps up to one further on.
constexpr double kProfileHalf = (kHalf + kBlurR) * kStep, kLineHalf = (kLines - 1) / 2.0;
static_assert(kProfileHalf * kProfileHalf + kLineHalf * kLineHalf <= (kMargin - 1) * (kMargin - 1),
              "profiles of points kMargin inside the frame stay inside it");

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "profiles() reads bytes as little-endian words");

// The raw R, G and B profiles about (x, y) along the normal (nx, ny), the
// parallel lines summed. Luma (the 2x2 sums) and the chroma bytes are
// interpolated bilinearly in fixed point at positions rounded to 1/256
// chroma pixel, the two taps of a row read as one word; R, G and B are
// linear in them, so the lines are summed in that form and converted once.
// The rounding moves a position for every channel alike, so it adds nothing
// to their relative shift.
void profiles(const Planes &f, int x, int y, double nx, double ny, float (&raw)[3][kRaw]) {
    int32_t l[kRaw] = {}, cb[kRaw] = {}, cr[kRaw] = {};  // Q16 sums over the lines
    const size_t ys = f.ys, cs = f.cs;
    const int sb = 8 * f.cb, sr = 8 * f.cr;  // Cb and Cr in a pair
    constexpr uint32_t m = 0x00ff00ffu;
    auto word = [](const uint8_t *p) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
    };
    // The 2x2 luma sums at chroma columns x0 and x0 + 1 in the 16-bit halves.
    auto sums = [&](const uint8_t *p) {
        const uint32_t a = word(p), b = word(p + ys);
        return (a & m) + ((a >> 8) & m) + (b & m) + ((b >> 8) & m);
    };
    // One sample along the normal, Q16 chroma pixels.
    const int32_t dx = int32_t(std::lround(nx * kStep * 65536)), dy = int32_t(std::lround(ny * kStep * 65536));
    for (int line = 0; line < kLines; ++line) {
        const double off = line - kLineHalf, t0 = -kProfileHalf;
        int32_t px = int32_t(std::lround((x - ny * off + nx * t0) * 65536));
        int32_t py = int32_t(std::lround((y + nx * off + ny * t0) * 65536));
        for (int k = 0; k < kRaw; ++k, px += dx, py += dy) {
            const int x0 = px >> 16, y0 = py >> 16;
            const int32_t fx = (px >> 8) & 255;
            const uint32_t fy = uint32_t(py >> 8) & 255;
            const uint8_t *q = f.y + size_t(2 * y0) * ys + 2 * size_t(x0);
            const uint8_t *c = f.c + size_t(y0) * cs + 2 * size_t(x0);
            const uint32_t top = sums(q), bottom = sums(q + 2 * ys);
            const int32_t t = int32_t(top & 0xffff) * 256 + (int32_t(top >> 16) - int32_t(top & 0xffff)) * fx;
            const int32_t b = int32_t(bottom & 0xffff) * 256 +
                              (int32_t(bottom >> 16) - int32_t(bottom & 0xffff)) * fx;
            l[k] += t * 256 + (b - t) * int32_t(fy);
            // Chroma down first, both taps at once: each half stays below 65536.
            const uint32_t c0 = word(c), c1 = word(c + cs);
            const uint32_t vb = ((c0 >> sb) & m) * (256 - fy) + ((c1 >> sb) & m) * fy;
            const uint32_t vr = ((c0 >> sr) & m) * (256 - fy) + ((c1 >> sr) & m) * fy;
            cb[k] += int32_t(vb & 0xffff) * (256 - fx) + int32_t(vb >> 16) * fx;
            cr[k] += int32_t(vr & 0xffff) * (256 - fx) + int32_t(vr >> 16) * fx;
        }
    }
    // R, G and B (full-range BT.601, the realignment's default; common scale
    // factors do not matter to the correlation).
    constexpr float kQ = 1.0f / 65536, kBias = 128.0f * kLines;
    for (int k = 0; k < kRaw; ++k) {
        const float Y = 0.25f * kQ * float(l[k]), b = kQ * float(cb[k]) - kBias, r = kQ * float(cr[k]) - kBias;
        raw[0][k] = Y + 1.402f * r;
        raw[1][k] = Y - 0.344136f * b - 0.714136f * r;
        raw[2][k] = Y + 1.772f * b;
    }
}

struct Candidate {
    int x, y, score;
};

// The strongest candidates of one cell, strongest first, none within kMinGap of another.
struct Cell {
    std::array<Candidate, kQuota> best{};
    int n = 0;

    void offer(int x, int y, int score) {
        for (int k = 0; k < n; ++k) {
            if (std::abs(best[k].x - x) < kMinGap && std::abs(best[k].y - y) < kMinGap) {
                if (score <= best[k].score) return;
                // Replace the weaker neighbour, then restore the order.
                best[k] = {x, y, score};
                for (; k > 0 && best[k].score > best[k - 1].score; --k)
                    std::swap(best[k], best[k - 1]);
                return;
            }
        }
        if (n == kQuota && score <= best[n - 1].score) return;
        int k = n < kQuota ? n++ : n - 1;
        best[k] = {x, y, score};
        for (; k > 0 && best[k].score > best[k - 1].score; --k) std::swap(best[k], best[k - 1]);
    }
};

// One measured edge point: position and normal in luma pixels from the frame
// centre, and the shifts of red and blue against green along the normal
// (luma pixels), each valid or not.
struct Observation {
    double px, py, nx, ny;
    double shift[2];
    bool valid[2];
};

// Green's derivative energy inside the window that correlate() uses, or 0
// when too much of its edge lies outside it.
float inner_energy(const float *dg) {
    constexpr int kD = kSamples - 1;  // derivative samples
    float eg = 0, eg_all = 0;
    for (int k = 0; k < kD; ++k) {
        eg_all += dg[k] * dg[k];
        if (k >= kMaxLag && k < kD - kMaxLag) eg += dg[k] * dg[k];
    }
    return eg > 0 && eg >= float(kInnerEnergy) * eg_all ? eg : 0;
}

// Sub-pixel lag (in samples) of x against g, whose inner energy is eg, or
// false when the edge does not correlate well enough to tell.
bool correlate(const float *dg, float eg, const float *dx, double &lag) {
    constexpr int kD = kSamples - 1;
    float c[2 * kMaxLag + 1], ex[2 * kMaxLag + 1];
    for (int l = -kMaxLag; l <= kMaxLag; ++l) {
        float s = 0, e = 0;
        for (int k = kMaxLag; k < kD - kMaxLag; ++k) {
            s += dg[k] * dx[k + l];
            e += dx[k + l] * dx[k + l];
        }
        c[l + kMaxLag] = s;
        ex[l + kMaxLag] = e;
    }
    int best = 0;
    for (int l = 1; l <= 2 * kMaxLag; ++l)
        if (std::fabs(c[l]) > std::fabs(c[best])) best = l;
    if (best == 0 || best == 2 * kMaxLag) return false;
    const double sign = c[best] < 0 ? -1 : 1;
    if (ex[best] < kMinEnergyRatio * eg || ex[best] > kMaxEnergyRatio * eg) return false;
    if (sign * c[best] < kMinCorrelation * std::sqrt(double(eg) * ex[best])) return false;
    const double cm = sign * c[best - 1], c0 = sign * c[best], cp = sign * c[best + 1];
    const double den = cm - 2 * c0 + cp;
    const double delta = den < 0 ? 0.5 * (cm - cp) / den : 0;
    lag = best - kMaxLag + std::clamp(delta, -0.5, 0.5);
    return true;
}

// The lag of x against g (raw profiles, in samples) refined from the
// correlation's `lag` when that is under a sample, or false when it is not or
// either profile is not one clean edge near the point. The correlation of two
// sharp edges peaks where their interpolated shapes match best, and those
// shapes change with the edges' sub-pixel phases, which pulls shifts of a
// fraction of a sample towards none; summed over the frame, that shrinks the
// magnification. The first moment of a step's derivative survives linear
// interpolation whatever its phase, so the difference of the two centroids
// measures the shift without that pull. From a sample on, the pull is a small
// part of the shift and the correlation's peak stands.
bool refine(const float *g, const float *x, double &lag) {
    if (!(std::fabs(lag) < 1)) return false;
    const int l = int(std::lround(lag)), c = kHalf + kBlurR;
    double sg = 0, mg = 0, ag = 0, sx = 0, mx = 0, ax = 0;
    for (int j = c - kCentroidHalf; j < c + kCentroidHalf; ++j) {
        const double a = double(g[j + 1]) - g[j], b = double(x[j + l + 1]) - x[j + l];
        sg += a;
        mg += a * j;
        ag += std::fabs(a);
        sx += b;
        mx += b * j;
        ax += std::fabs(b);
    }
    if (!(std::fabs(sg) >= kMinCoherence * ag && std::fabs(sx) >= kMinCoherence * ax)) return false;
    const double refined = l + mx / sx - mg / sg;
    if (!(std::fabs(refined - lag) <= 0.5)) return false;
    lag = refined;
    return true;
}

// A candidate with the unit normal of its green edge.
struct Point {
    int x, y;
    double nx, ny;
};

// The normal at chroma position (x, y) from a Sobel on 4G; false when the edge is too weak.
bool normal_at(const Planes &f, int x, int y, Point &p) {
    const int gx = (g4(f, x + 1, y - 1) + 2 * g4(f, x + 1, y) + g4(f, x + 1, y + 1)) -
                   (g4(f, x - 1, y - 1) + 2 * g4(f, x - 1, y) + g4(f, x - 1, y + 1));
    const int gy = (g4(f, x - 1, y + 1) + 2 * g4(f, x, y + 1) + g4(f, x + 1, y + 1)) -
                   (g4(f, x - 1, y - 1) + 2 * g4(f, x, y - 1) + g4(f, x + 1, y - 1));
    const double mag = std::hypot(double(gx), double(gy));
    if (mag < 2.0 * kMinStep) return false;
    p = {x, y, gx / mag, gy / mag};
    return true;
}

// Measures an edge point; false when it is not a usable edge.
bool measure(const Planes &f, const Geometry &geo, const Point &p, Observation &o) {
    float raw[3][kRaw];
    profiles(f, p.x, p.y, p.nx, p.ny, raw);
    // The same blur on every channel, then derivatives.
    float d[3][kSamples - 1];
    float wsum = float(kBlur[0]);
    for (int k = 1; k <= kBlurR; ++k) wsum += 2 * float(kBlur[k]);
    for (int ch = 0; ch < 3; ++ch) {
        float prof[kSamples];
        for (int k = 0; k < kSamples; ++k) {
            float s = float(kBlur[0]) * raw[ch][k + kBlurR];
            for (int j = 1; j <= kBlurR; ++j)
                s += float(kBlur[j]) * (raw[ch][k + kBlurR - j] + raw[ch][k + kBlurR + j]);
            prof[k] = s / wsum;
        }
        for (int k = 0; k + 1 < kSamples; ++k) d[ch][k] = prof[k + 1] - prof[k];
    }
    const float eg = inner_energy(d[1]);
    if (eg == 0) return false;

    o.px = 2.0 * p.x + 0.5 - geo.cx;
    o.py = 2.0 * p.y + 0.5 - geo.cy;
    o.nx = p.nx;
    o.ny = p.ny;
    for (int c = 0; c < 2; ++c) {
        double lag = 0;
        o.valid[c] = correlate(d[1], eg, d[c == 0 ? 0 : 2], lag);
        // Where the centroids cannot tell (texture, lines, edges beside the
        // point), the correlation's peak stands.
        if (o.valid[c]) refine(raw[1], raw[c == 0 ? 0 : 2], lag);
        o.shift[c] = o.valid[c] ? 2.0 * kStep * lag : 0;  // chroma samples to luma pixels
    }
    return o.valid[0] || o.valid[1];
}

// Fetches the bytes around a point that profiles() reads: the box about
// its profiles along the normal, the bilinear taps included.
void prefetch(const Planes &f, const Point &p) {
    constexpr double t = (kHalf + kBlurR) * kStep, off = (kLines - 1) / 2.0;
    const double ex = t * std::fabs(p.nx) + off * std::fabs(p.ny);
    const double ey = t * std::fabs(p.ny) + off * std::fabs(p.nx);
    const int x0 = p.x - int(ex) - 1, x1 = p.x + int(ex) + 2;
    const int y0 = p.y - int(ey) - 1, y1 = p.y + int(ey) + 2;
    for (int j = std::max(y0, 0); j <= std::min(y1, f.hh - 1); ++j) {
        const uint8_t *py = f.y + size_t(2 * j) * f.ys, *pc = f.c + size_t(j) * f.cs;
        const int b0 = 2 * std::max(x0, 0), b1 = 2 * std::min(x1, f.hw - 1) + 1;
        for (int b = b0; b < b1 + 64; b += 64) {
            const int e = std::min(b, b1);
            __builtin_prefetch(py + e);
            __builtin_prefetch(py + f.ys + e);
            __builtin_prefetch(pc + e);
        }
    }
}

// Offers the local maxima of |4G(p + 1) - 4G(p - 1)| at positions [a, b) of a
// scan line over positions [lo, hi), as a scan of the whole line finds them;
// v(p) gives 4G at p, read from a - 2 (not below lo - 1) to b + 1 (not above hi).
template <class V, class At>
void segment_peaks(int lo, int hi, int a, int b, V v, At at) {
    int prev = a > lo ? std::abs(v(a) - v(a - 2)) : 0, cur = std::abs(v(a + 1) - v(a - 1));
    for (int p = a; p < b; ++p) {
        const int next = p + 1 < hi ? std::abs(v(p + 2) - v(p)) : 0;
        if (cur >= kMinStep && cur >= prev && cur > next) at(p, cur);
        prev = cur;
        cur = next;
    }
}

}  // namespace

uint32_t budget_shares(uint32_t width, uint32_t height, uint32_t max_points) {
    const double per_frame = std::max(double(kMinSharePoints), double(width) * height / kPixelsPerSharePoint);
    const double n = std::ceil(double(max_points) / per_frame);
    return uint32_t(std::clamp(n, 1.0, double(std::max<uint32_t>(1, max_points / kQuota))));
}

namespace {

// Finds and measures up to maxPoints edge points spread over the frame; with
// shares > 1, only those of the grid's cells whose index is `share` modulo
// `shares` (the cells that a scan of the whole frame would give them, at a
// share of its cost).
std::vector<Observation> observe(const Planes &f, const Geometry &geo, uint32_t max_points,
                                 uint32_t shares = 1, uint32_t share = 0) {
    std::vector<Observation> out;
    const int x0 = kMargin, x1 = f.hw - kMargin, y0 = kMargin, y1 = f.hh - kMargin;
    if (x1 - x0 < 4 || y1 - y0 < 4) return out;
    const int rw = x1 - x0, rh = y1 - y0;
    const int cells = std::max(1, int(max_points / kQuota));
    const int gx = std::clamp(int(std::lround(std::sqrt(double(cells) * rw / rh))), 1,
                              std::min(cells, rw));
    const int gy = std::clamp(cells / gx, 1, rh);
    std::vector<Cell> grid(size_t(gx) * gy);
    auto cell_of = [&](int x, int y) -> Cell & {
        const int cx = std::min(gx - 1, (x - x0) * gx / rw), cy = std::min(gy - 1, (y - y0) * gy / rh);
        return grid[size_t(cy) * gx + cx];
    };

    // Scan lines: about four rows per row of cells and two columns per column
    // of cells (a column reads a cache line per row for every byte it uses);
    // a candidate is a local maximum of |4G(+1) - 4G(-1)| along the line.
    const int sy = std::max(2, rh / (4 * gy)), sx = std::max(2, rw / (2 * gx));
    if (shares > 1) {
        // Cell cx of gx covers [x0 + ceil(cx rw / gx), x0 + ceil((cx + 1) rw / gx)).
        auto start = [](int c, int len, int n) { return int((int64_t(c) * len + n - 1) / n); };
        // A share's cells form a lattice, cx + step cy = share modulo the shares, with step
        // near shares / golden ratio and prime to it: every share spreads over the whole
        // frame, its cells about equally far apart in both directions, for any count.
        uint32_t step = uint32_t(std::lround(shares * 0.6180339887498949));
        while (std::gcd(step, shares) != 1) ++step;
        auto mine = [&](int cx, int cy) { return (uint32_t(cx) + step * uint32_t(cy)) % shares == share; };
        std::vector<int> v(size_t(std::max(rw, rh)) + 2);
        for (int y = y0 + sy / 2; y < y1; y += sy) {
            const int cy = std::min(gy - 1, (y - y0) * gy / rh);
            for (int cx = 0; cx < gx; ++cx) {
                if (!mine(cx, cy)) continue;
                const int a = x0 + start(cx, rw, gx), b = x0 + start(cx + 1, rw, gx);
                const int lo = std::max(a - 2, x0 - 1), hi = std::min(b + 1, x1);
                for (int x = lo; x <= hi; ++x) v[size_t(x - lo)] = g4(f, x, y);
                segment_peaks(x0, x1, a, b, [&](int x) { return v[size_t(x - lo)]; },
                              [&](int x, int score) { cell_of(x, y).offer(x, y, score); });
            }
        }
        for (int x = x0 + sx / 2; x < x1; x += sx) {
            const int cx = std::min(gx - 1, (x - x0) * gx / rw);
            for (int cy = 0; cy < gy; ++cy) {
                if (!mine(cx, cy)) continue;
                const int a = y0 + start(cy, rh, gy), b = y0 + start(cy + 1, rh, gy);
                const int lo = std::max(a - 2, y0 - 1), hi = std::min(b + 1, y1);
                for (int y = lo; y <= hi; ++y) v[size_t(y - lo)] = g4(f, x, y);
                segment_peaks(y0, y1, a, b, [&](int y) { return v[size_t(y - lo)]; },
                              [&](int y, int score) { cell_of(x, y).offer(x, y, score); });
            }
        }
    } else {
        // v[i] holds 4G at position first - 1 + i; offers the local maxima.
        auto peaks = [](const int *v, int first, int last, auto at) {
            int prev = 0, cur = std::abs(v[2] - v[0]);
            for (int p = first; p < last; ++p) {
                const size_t i = size_t(p - first);
                const int next = p + 1 < last ? std::abs(v[i + 3] - v[i + 1]) : 0;
                if (cur >= kMinStep && cur >= prev && cur > next) at(p, cur);
                prev = cur;
                cur = next;
            }
        };
        std::vector<int> line(size_t(rw) + 2);
        for (int y = y0 + sy / 2; y < y1; y += sy) {
            for (int x = x0 - 1; x <= x1; ++x) line[size_t(x - x0 + 1)] = g4(f, x, y);
            peaks(line.data(), x0, x1, [&](int x, int score) { cell_of(x, y).offer(x, y, score); });
        }
        // The columns are read together, row by row, which walks the frame in
        // order instead of once per column; their maxima are offered in the same
        // order as the rows'.
        const int ncols = (x1 - (x0 + sx / 2) + sx - 1) / sx;
        const size_t len = size_t(rh) + 2;
        std::vector<int> cols(size_t(ncols) * len);
        for (int y = y0 - 1; y <= y1; ++y)
            for (int c = 0; c < ncols; ++c) cols[size_t(c) * len + size_t(y - y0 + 1)] = g4(f, x0 + sx / 2 + c * sx, y);
        for (int c = 0; c < ncols; ++c) {
            const int x = x0 + sx / 2 + c * sx;
            peaks(cols.data() + size_t(c) * len, y0, y1,
                  [&](int y, int score) { cell_of(x, y).offer(x, y, score); });
        }
    }

    // Normals first: they reject the weak, and tell which rows each point's
    // profiles need.
    std::vector<Point> points;
    points.reserve(grid.size() * kQuota);
    for (const Cell &cell : grid) {
        for (int k = 0; k < cell.n; ++k) {
            Point p;
            if (normal_at(f, cell.best[k].x, cell.best[k].y, p)) points.push_back(p);
        }
    }
    out.reserve(points.size());
    // The points are scattered over a frame that is usually not in the cache:
    // the rows of the point after next are fetched while this one is measured.
    constexpr size_t kAhead = 2;
    for (size_t k = 0; k < points.size() && k < kAhead; ++k) prefetch(f, points[k]);
    for (size_t k = 0; k < points.size(); ++k) {
        if (k + kAhead < points.size()) prefetch(f, points[k + kAhead]);
        Observation o{};
        if (measure(f, geo, points[k], o)) out.push_back(o);
    }
    return out;
}

// Solves the n x n system a x = b (row-major, n <= 6) by elimination with
// partial pivoting; false when it is singular.
bool solve(int n, double *a, double *b, double *x) {
    for (int col = 0; col < n; ++col) {
        int piv = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(a[r * n + col]) > std::fabs(a[piv * n + col])) piv = r;
        if (!(std::fabs(a[piv * n + col]) > 1e-300)) return false;
        if (piv != col) {
            for (int k = 0; k < n; ++k) std::swap(a[col * n + k], a[piv * n + k]);
            std::swap(b[col], b[piv]);
        }
        for (int r = col + 1; r < n; ++r) {
            const double m = a[r * n + col] / a[col * n + col];
            for (int k = col; k < n; ++k) a[r * n + k] -= m * a[col * n + k];
            b[r] -= m * b[col];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < n; ++k) s -= a[r * n + k] * x[k];
        x[r] = s / a[r * n + r];
    }
    return true;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    const size_t m = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + m, v.end());
    return v[m];
}

struct ChannelFit {
    double k1 = 0, k3 = 0;
    double se = kNoEvidence;
    uint32_t inliers = 0;
    double spread = 0;
    uint32_t sector_mask = 0;  // quadrants with enough inliers
    double non_radial = 0, non_radial_f = 0;
    double band = 0;           // inlier band about the fit, luma pixels
    std::vector<uint8_t> in;   // per observation
};

// Lever of an observation: a = (p - o) . n and r^2 = |p - o|^2 / N^2.
struct Lever {
    double a, r2;
};
inline Lever lever(const Observation &o, double ox, double oy, double norm) {
    const double qx = o.px - ox, qy = o.py - oy;
    return {qx * o.nx + qy * o.ny, (qx * qx + qy * qy) / (norm * norm)};
}

// A lens moves a channel's edges along the radius only: shift = k (p - o) . n.
// Scene colour has no such rule. Over the inliers, the shifts are fitted by a
// general linear field d(q) = A q (q = p - o) in the basis of a magnification,
// a rotation and two shears; the size of the last three, relative to the
// magnification, and their F statistic (about 1 when they are noise) say how
// far the shifts are from the radial law. The cubic term is held.
void non_radial(const std::vector<Observation> &obs, int c, double ox, double oy, double norm,
                ChannelFit &fit) {
    double ata[16] = {}, atb[4] = {}, bb = 0;
    uint32_t n = 0;
    for (size_t i = 0; i < obs.size(); ++i) {
        if (!fit.in[i]) continue;
        const Observation &o = obs[i];
        const double qx = o.px - ox, qy = o.py - oy;
        const Lever l = lever(o, ox, oy, norm);
        const double y = o.shift[c] - fit.k3 * l.a * l.r2;
        const double row[4] = {qx * o.nx + qy * o.ny, qx * o.ny - qy * o.nx, qx * o.nx - qy * o.ny,
                               qy * o.nx + qx * o.ny};
        for (int r = 0; r < 4; ++r) {
            atb[r] += row[r] * y;
            for (int k = 0; k < 4; ++k) ata[r * 4 + k] += row[r] * row[k];
        }
        bb += y * y;
        ++n;
    }
    if (n < 8) return;
    // The inverse of A^T A, column by column, for the covariance of the three.
    double inv[16];
    for (int col = 0; col < 4; ++col) {
        double a[16], e[4] = {}, x[4] = {};
        std::memcpy(a, ata, sizeof(a));
        e[col] = 1;
        if (!solve(4, a, e, x)) return;
        for (int r = 0; r < 4; ++r) inv[r * 4 + col] = x[r];
    }
    double beta[4] = {};
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) beta[r] += inv[r * 4 + k] * atb[k];
    double rss = bb;
    for (int r = 0; r < 4; ++r) rss -= beta[r] * atb[r];
    const double sigma2 = std::max(rss, 0.0) / double(n - 4);
    // W = b^T C^-1 b / 3 with C the 3x3 block of inv (sigma2 cancels into the division).
    double cb[9], b[3] = {beta[1], beta[2], beta[3]}, w[3] = {};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) cb[r * 3 + k] = inv[(r + 1) * 4 + k + 1];
    double bcopy[3] = {b[0], b[1], b[2]};
    if (!solve(3, cb, bcopy, w) || !(sigma2 > 0)) return;
    const double f = (b[0] * w[0] + b[1] * w[1] + b[2] * w[2]) / (3 * sigma2);
    const double size = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    fit.non_radial = size / std::max(std::fabs(beta[0]), 1e-9);
    fit.non_radial_f = std::isfinite(f) ? f : 0;
}

// A channel's model from earlier frames to choose inliers against: its terms
// about its centre (luma pixels from the frame centre) and its residual band.
struct Prior {
    double k1, k3, ox, oy, band;
};

// The part of a channel's valid points that must agree with the prior for it
// to choose the inliers; fewer mean that the scene has changed.
constexpr double kPriorAgreement = 0.5;
// Standard errors by which the share's robust start (the weighted median) may
// differ from the prior's k1 before the prior counts as another scene's.
constexpr double kPriorStdErrs = 4.0;

// Robust fit of one channel's shifts, shift = a (k1 + k3 r^2), with the
// optical centre (ox, oy) held: a weighted median start, then two passes of
// least squares, each over the points within a band of the last residuals.
// With a prior, the inliers are the points within the prior's band of the
// prior's model instead (the choice that the whole budget's fit made, which a
// share's few points cannot repeat alone), unless fewer than half of the
// valid points agree with it. The band reported is the one that the whole
// budget would choose by: 2.5 robust deviations of all residuals about the fit.
ChannelFit fit_channel(const std::vector<Observation> &obs, int c, double ox, double oy,
                       double norm, bool cubic, uint32_t min_sector_points = kMinSectorPoints,
                       const Prior *prior = nullptr) {
    ChannelFit fit;
    fit.in.assign(obs.size(), 0);
    const int np = cubic ? 2 : 1;

    std::vector<std::pair<double, double>> ratios;  // (s / a, a^2)
    for (const Observation &o : obs) {
        if (!o.valid[c]) continue;
        const Lever l = lever(o, ox, oy, norm);
        if (std::fabs(l.a) >= 0.05 * norm) ratios.push_back({o.shift[c] / l.a, l.a * l.a});
    }
    if (ratios.size() < size_t(np) + 2) return fit;
    std::sort(ratios.begin(), ratios.end());
    double total = 0;
    for (const auto &r : ratios) total += r.second;
    const double levers = total;  // sum of a^2 over the points of the median
    double acc = 0;
    for (const auto &r : ratios) {
        acc += r.second;
        if (acc >= total / 2) {
            fit.k1 = r.first;
            break;
        }
    }

    auto residual = [&](const Observation &o) {
        const Lever l = lever(o, ox, oy, norm);
        return o.shift[c] - l.a * (fit.k1 + fit.k3 * l.r2);
    };
    auto band = [&](double width) {
        std::vector<double> abs_res;
        for (const Observation &o : obs)
            if (o.valid[c]) abs_res.push_back(std::fabs(residual(o)));
        return std::max(width * 1.4826 * median(abs_res), kResidualFloor);
    };

    double limit = band(3.0);
    bool from_prior = false;
    if (prior != nullptr) {
        // The points that the share's own first pass would keep, against
        // those that agree with the prior.
        auto prior_residual = [&](const Observation &o) {
            const Lever l = lever(o, prior->ox, prior->oy, norm);
            return o.shift[c] - l.a * (prior->k1 + prior->k3 * l.r2);
        };
        uint32_t valid = 0, agree = 0;
        for (const Observation &o : obs) {
            if (!o.valid[c]) continue;
            ++valid;
            agree += std::fabs(prior_residual(o)) <= prior->band;
        }
        // The weighted median's standard error is about 1.25 sigma / sqrt(sum a^2),
        // sigma the band's robust deviation.
        const double tolerance = kPriorStdErrs * 1.25 * (prior->band / 2.5) / std::sqrt(levers);
        if (agree >= uint32_t(np) + 2 && agree >= kPriorAgreement * valid &&
            std::fabs(fit.k1 - prior->k1) <= tolerance) {
            from_prior = true;
            for (size_t i = 0; i < obs.size(); ++i)
                fit.in[i] = obs[i].valid[c] && std::fabs(prior_residual(obs[i])) <= prior->band;
        }
    }
    double cov00 = 0, rss = 0;
    for (int pass = 0; pass < 2; ++pass) {
        double ata[4] = {}, atb[2] = {};
        uint32_t n = 0;
        for (size_t i = 0; i < obs.size(); ++i) {
            const Observation &o = obs[i];
            if (!from_prior) fit.in[i] = o.valid[c] && std::fabs(residual(o)) <= limit;
            if (!fit.in[i]) continue;
            const Lever l = lever(o, ox, oy, norm);
            const double row[2] = {l.a, l.a * l.r2};
            for (int r = 0; r < np; ++r) {
                atb[r] += row[r] * o.shift[c];
                for (int k = 0; k < np; ++k) ata[r * np + k] += row[r] * row[k];
            }
            ++n;
        }
        double a2[4], b2[2], x[2] = {};
        std::memcpy(a2, ata, sizeof(a2));
        std::memcpy(b2, atb, sizeof(b2));
        if (n < uint32_t(np) + 2 || !solve(np, a2, b2, x)) {
            fit = ChannelFit{};
            fit.in.assign(obs.size(), 0);
            return fit;
        }
        fit.k1 = x[0];
        fit.k3 = cubic ? x[1] : 0;
        fit.inliers = n;
        // (A^T A)^-1 [0][0] for the standard error of k1.
        cov00 = np == 1 ? 1 / ata[0] : ata[3] / (ata[0] * ata[3] - ata[1] * ata[2]);
        if (pass == 0) limit = band(2.5);
    }
    fit.band = band(2.5);
    rss = 0;
    for (size_t i = 0; i < obs.size(); ++i)
        if (fit.in[i]) rss += residual(obs[i]) * residual(obs[i]);
    const double sigma2 = rss / double(fit.inliers - np);
    fit.se = std::sqrt(std::max(sigma2 * cov00, 0.0));
    if (!std::isfinite(fit.se)) fit.se = kNoEvidence;

    // Quadrants: k1 of each, the cubic term and the centre held.
    double saa[4] = {}, sab[4] = {};
    uint32_t cnt[4] = {};
    for (size_t i = 0; i < obs.size(); ++i) {
        if (!fit.in[i]) continue;
        const Observation &o = obs[i];
        const Lever l = lever(o, ox, oy, norm);
        const int q = (o.px - ox > 0 ? 1 : 0) + (o.py - oy > 0 ? 2 : 0);
        saa[q] += l.a * l.a;
        sab[q] += l.a * (o.shift[c] - fit.k3 * l.a * l.r2);
        ++cnt[q];
    }
    for (int q = 0; q < 4; ++q) {
        if (cnt[q] < min_sector_points || saa[q] <= 0) continue;
        fit.sector_mask |= 1u << q;
        fit.spread = std::max(fit.spread, std::fabs(sab[q] / saa[q] - fit.k1));
    }
    non_radial(obs, c, ox, oy, norm, fit);
    return fit;
}

// Gauss-Newton refinement of the optical centre shared by both channels, over
// the channels' inliers; returns the new centre (luma pixels from the frame centre).
void fit_center(const std::vector<Observation> &obs, const ChannelFit fits[2], double norm,
                bool cubic, double &ox, double &oy) {
    double k1[2] = {fits[0].k1, fits[1].k1}, k3[2] = {fits[0].k3, fits[1].k3};
    const double limit = kMaxCenter * norm;
    for (int iter = 0; iter < 8; ++iter) {
        // Parameters: k1 red, k1 blue, [k3 red, k3 blue,] ox, oy.
        const int n = cubic ? 6 : 4;
        double jtj[36] = {}, jtr[6] = {};
        for (size_t i = 0; i < obs.size(); ++i) {
            const Observation &o = obs[i];
            for (int c = 0; c < 2; ++c) {
                if (!fits[c].in[i]) continue;
                const double qx = o.px - ox, qy = o.py - oy;
                const double a = qx * o.nx + qy * o.ny, r2 = (qx * qx + qy * qy) / (norm * norm);
                const double m = k1[c] + k3[c] * r2;
                const double res = o.shift[c] - a * m;
                double j[6] = {};
                j[c] = a;
                if (cubic) j[2 + c] = a * r2;
                // d(shift)/d(ox): -m nx - a k3 2 qx / N^2, likewise for oy.
                j[n - 2] = -m * o.nx - a * k3[c] * 2 * qx / (norm * norm);
                j[n - 1] = -m * o.ny - a * k3[c] * 2 * qy / (norm * norm);
                for (int r = 0; r < n; ++r) {
                    jtr[r] += j[r] * res;
                    for (int k = 0; k < n; ++k) jtj[r * n + k] += j[r] * j[k];
                }
            }
        }
        // A light damping keeps the centre put when the magnification is too
        // small to locate it.
        for (int r = 0; r < n; ++r) jtj[r * n + r] *= 1 + 1e-6;
        jtj[(n - 2) * n + n - 2] += 1e-9;
        jtj[(n - 1) * n + n - 1] += 1e-9;
        double step[6] = {};
        if (!solve(n, jtj, jtr, step)) return;
        k1[0] += step[0];
        k1[1] += step[1];
        if (cubic) {
            k3[0] += step[2];
            k3[1] += step[3];
        }
        ox = std::clamp(ox + step[n - 2], -limit, limit);
        oy = std::clamp(oy + step[n - 1], -limit, limit);
        if (std::hypot(step[n - 2], step[n - 1]) < 1e-3) return;
    }
}

void fill_fit(cac_lateral_estimate_t &e, const ChannelFit fits[2], double ox, double oy,
              double norm, uint32_t points) {
    cac_lateral_model_identity(&e.fit);
    e.fit.centerX = ox / norm;
    e.fit.centerY = oy / norm;
    e.points = points;
    for (int c = 0; c < 2; ++c) {
        const ChannelFit &f = fits[c];
        set_channel_evidence(e, c, {{f.k1, f.k3}, f.inliers, f.se, f.spread, f.non_radial, f.non_radial_f, f.band});
    }
    uint32_t both = fits[0].sector_mask & fits[1].sector_mask, n = 0;
    for (; both; both &= both - 1) ++n;
    e.sectors = n;
}

}  // namespace

cac_lateral_estimate_options_t default_options() {
    cac_lateral_estimate_options_t o{};
    o.size = sizeof(o);
    o.maxPoints = 1024;
    o.fitCubic = 0;
    o.fitCenter = 0;
    o.maxStdErr = 1.5e-4;
    o.maxSectorSpread = 3e-4;
    o.minInliers = 48;
    o.k1Margin = 0;
    o.spread = 0;
    o.frameIndex = 0;
    o.prior = nullptr;
    return o;
}

bool options_ok(const cac_lateral_estimate_options_t *o, const char *who) {
    if (o == nullptr) return true;
    if (o->size != sizeof(cac_lateral_estimate_options_t)) {
        LOGE("%s: options size %u is not supported.\n", who, o->size);
        return false;
    }
    if (o->prior != nullptr && o->prior->size != sizeof(cac_lateral_estimate_t)) {
        LOGE("%s: prior estimate size %u is not supported.\n", who, o->prior->size);
        return false;
    }
    const cac_lateral_estimate_options_t v = read_options(o);
    const bool ok = v.maxPoints >= 16 && v.maxPoints <= 65536 && v.minInliers >= 4 &&
                    v.minInliers <= v.maxPoints && v.maxStdErr > 0 && v.maxStdErr <= 1 &&
                    v.maxSectorSpread > 0 && v.maxSectorSpread <= 1 && v.k1Margin >= 0 &&
                    v.k1Margin <= kMaxTerm && v.spread <= 1;  // NaN fails too
    if (!ok) {
        LOGE("%s: options out of range: maxPoints %u, minInliers %u, maxStdErr %g, "
             "maxSectorSpread %g, k1Margin %g, spread %u.\n",
             who, v.maxPoints, v.minInliers, v.maxStdErr, v.maxSectorSpread, v.k1Margin, v.spread);
        return false;
    }
    return true;
}

cac_lateral_estimate_options_t read_options(const cac_lateral_estimate_options_t *o) {
    return o != nullptr ? *o : default_options();
}

bool estimate_record_ok(const cac_lateral_estimate_t *e, const char *who) {
    if (e == nullptr) {
        LOGE("%s: estimate pointer error.\n", who);
        return false;
    }
    if (e->size != sizeof(cac_lateral_estimate_t)) {
        LOGE("%s: estimate size %u is not supported.\n", who, e->size);
        return false;
    }
    return true;
}

ChannelEvidence channel_evidence(const cac_lateral_estimate_t &e, int c) {
    if (c == 0)
        return {e.fit.red,          e.redInliers,     e.redStdErr, e.redSectorSpread, e.redNonRadial,
                e.redNonRadialF,    e.redResidualBand};
    return {e.fit.blue,       e.blueInliers,     e.blueStdErr, e.blueSectorSpread, e.blueNonRadial,
            e.blueNonRadialF, e.blueResidualBand};
}

void set_channel_evidence(cac_lateral_estimate_t &e, int c, const ChannelEvidence &v) {
    (c == 0 ? e.fit.red : e.fit.blue) = v.terms;
    (c == 0 ? e.redInliers : e.blueInliers) = v.inliers;
    (c == 0 ? e.redStdErr : e.blueStdErr) = v.se;
    (c == 0 ? e.redSectorSpread : e.blueSectorSpread) = v.spread;
    (c == 0 ? e.redNonRadial : e.blueNonRadial) = v.non_radial;
    (c == 0 ? e.redNonRadialF : e.blueNonRadialF) = v.non_radial_f;
    (c == 0 ? e.redResidualBand : e.blueResidualBand) = v.band;
}

void gate(const cac_lateral_estimate_options_t &o, cac_lateral_estimate_t &e) {
    cac_lateral_model_identity(&e.model);
    e.accepted = 0;
    e.acceptedChannels = 0;
    if (e.sectors < kMinSectors || !model_in_bounds(e.fit)) return;
    cac_lateral_channel_t out[2] = {{0, 0}, {0, 0}};
    for (int c = 0; c < 2; ++c) {
        const ChannelEvidence v = channel_evidence(e, c);
        const double k = std::fabs(v.terms.k1);
        if (v.inliers < o.minInliers || !(v.se <= o.maxStdErr)) continue;
        // No quadrant may see the opposite magnification (beyond the allowance).
        if (v.spread > o.maxSectorSpread + k) continue;
        // Shifts that a rotation or shear explains as well as a magnification are not a lens's.
        if (v.non_radial_f > kMaxNonRadialF && v.non_radial > kMaxNonRadial) continue;
        // With up to `margin` of its own, the frame's added aberration is at least
        // k - margin, and any correction up to twice that leaves it better off:
        // k1 itself once it is twice the margin, less below (none within it).
        const double margin = o.k1Margin > 0 ? o.k1Margin + kMarginStdErrs * v.se : 0;
        if (k <= margin) continue;
        const double keep = std::min(1.0, 2 * (k - margin) / k);
        out[c] = {v.terms.k1 * keep, v.terms.k3 * keep};
        e.acceptedChannels |= 1u << c;
    }
    if (e.acceptedChannels == 0) return;
    e.accepted = 1;
    e.model = e.fit;
    e.model.red = out[0];
    e.model.blue = out[1];
}

namespace {

// cac_lateral_estimate, whose allocations may throw.
int estimate_frame(const cac_lateral_frame_t *frame, const cac_lateral_estimate_options_t *options,
                   cac_lateral_estimate_t *estimate) {
    static const char kWho[] = "cac_lateral_estimate";
    if (!frame_ok(frame, kWho) || !options_ok(options, kWho) || !estimate_record_ok(estimate, kWho))
        return 1;
    const cac_lateral_estimate_options_t opt = read_options(options);
    const Geometry geo = geometry(frame->width, frame->height);
    const Planes f{frame->pY, frame->pC, frame->Y_stride, frame->C_stride,
                   int(frame->width / 2), int(frame->height / 2),
                   frame->chromaOrder ? 1 : 0, frame->chromaOrder ? 0 : 1};

    const uint32_t shares = opt.spread ? budget_shares(frame->width, frame->height, opt.maxPoints) : 1;
    const uint32_t share = opt.frameIndex % shares;
    const uint32_t min_sector = shares > 1 ? kMinShareSectorPoints : kMinSectorPoints;
    const std::vector<Observation> obs = observe(f, geo, opt.maxPoints, shares, share);
    const bool cubic = opt.fitCubic != 0;
    Prior priors[2];
    bool has_prior[2] = {false, false};
    if (opt.prior != nullptr) {
        const cac_lateral_estimate_t &p = *opt.prior;
        for (int c = 0; c < 2; ++c) {
            const ChannelEvidence v = channel_evidence(p, c);
            priors[c] = {v.terms.k1, v.terms.k3, p.fit.centerX * geo.norm, p.fit.centerY * geo.norm, v.band};
            // Only a channel with a fit in bounds and a band.
            has_prior[c] = v.inliers > 0 && model_in_bounds(p.fit) && v.band > 0 && v.band < 1e3;
        }
    }
    auto fit = [&](int c, double ox, double oy) {
        return fit_channel(obs, c, ox, oy, geo.norm, cubic, min_sector, has_prior[c] ? &priors[c] : nullptr);
    };
    double ox = 0, oy = 0;
    ChannelFit fits[2] = {fit(0, ox, oy), fit(1, ox, oy)};
    if (opt.fitCenter && fits[0].inliers > 0 && fits[1].inliers > 0) {
        fit_center(obs, fits, geo.norm, cubic, ox, oy);
        for (int c = 0; c < 2; ++c) fits[c] = fit(c, ox, oy);
    }

    cac_lateral_estimate_t e{};
    e.size = sizeof(e);
    fill_fit(e, fits, ox, oy, geo.norm, uint32_t(obs.size()));
    e.shares = shares;
    e.share = share;
    gate(opt, e);
    *estimate = e;
    return 0;
}

}  // namespace

}  // namespace cac::lateral

extern "C" {

CAC_API int cac_lateral_estimate_options_default(cac_lateral_estimate_options_t *options) {
    if (options == nullptr) {
        LOGE("cac_lateral_estimate_options_default: options pointer error.\n");
        return 1;
    }
    *options = cac::lateral::default_options();
    return 0;
}

CAC_API int cac_lateral_estimate(const cac_lateral_frame_t *frame,
                                 const cac_lateral_estimate_options_t *options,
                                 cac_lateral_estimate_t *estimate) {
    return cac::guarded("cac_lateral_estimate", [&] { return cac::lateral::estimate_frame(frame, options, estimate); });
}

}  // extern "C"
