// Tables and scratch of a realignment. All floating point ends here: the
// tables hold integer positions and weights, and everything after them is
// exact integer arithmetic.
#include "lateral/apply_plan.h"

#include <algorithm>
#include <cmath>

#include "lateral/model.h"

namespace cac {
namespace lateral {

namespace {

constexpr size_t kAlign = 64;

// Luma coordinates of the optical centre, and N.
struct Optics {
    double cx, cy, unit;
};

Optics optics(const cac_lateral_model_t &m, uint32_t width, uint32_t height) {
    const Geometry g = geometry(width, height);
    return {g.cx + m.centerX * g.norm, g.cy + m.centerY * g.norm, g.norm};
}

// A bump allocator over the scratch; with a null base it only counts.
class Carver {
public:
    explicit Carver(uint8_t *base)
        : start_(base ? base + (kAlign - reinterpret_cast<uintptr_t>(base) % kAlign) % kAlign : nullptr) {}
    template <typename T>
    T *take(size_t count) {
        used_ = (used_ + kAlign - 1) / kAlign * kAlign;
        T *p = start_ ? reinterpret_cast<T *>(start_ + used_) : nullptr;
        used_ += count * sizeof(T);
        return p;
    }
    size_t used() const { return used_ + kAlign; }  // room to align any base

private:
    uint8_t *start_;
    size_t used_ = 0;
};

inline int32_t clamp_i32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// v rounded to the nearest integer. Within +-2^24 (every position of an
// accepted frame and model) a truncation of v made positive, one instruction
// on every target, where llround is a library call on 32-bit ARM; the tables
// are made per row and per column, so this is a good part of a small frame.
inline int64_t round_q6(double v) {
    constexpr double kBias = 16777216.0;
    if (!(std::fabs(v) < kBias)) return std::llround(v);
    return int64_t(int32_t(v + (kBias + 0.5))) - int64_t(kBias);
}

// Source position of one luma coordinate along one axis with the linear model,
// as a Q6 chroma coordinate.
int64_t linear_q6(double c, double s, int32_t chroma) {
    const double p = 2.0 * chroma + 0.5;
    const double src = c + (p - c) * s;
    return round_q6((src - 0.5) * 0.5 * kWarpPhases);
}

// floor(v / 64) and v mod 64 of a Q6 value.
inline int32_t q6_floor(int64_t v) { return static_cast<int32_t>(v >> kWarpPhaseBits); }
inline int32_t q6_phase(int64_t v) { return static_cast<int32_t>(v & (kWarpPhases - 1)); }

// Slice `part` of `parts` of 0..n.
inline int32_t slice(int32_t n, int32_t part, int32_t parts) {
    return int32_t(int64_t(n) * part / parts);
}

// Source columns and phases of the 8 columns of block b, and the least and
// greatest offset of a source column from `stride` times its own column.
struct BlockSources {
    int32_t x0[kWarpBlock], phase[kWarpBlock];
    int32_t lowest = 0, highest = 0;
};

template <typename Q6>
BlockSources block_sources(int32_t b, int32_t stride, Q6 q6) {
    BlockSources r;
    for (int l = 0; l < kWarpBlock; ++l) {
        const int64_t x = q6(b * kWarpBlock + l);
        r.x0[l] = q6_floor(x);
        r.phase[l] = q6_phase(x);
        const int32_t off = r.x0[l] - stride * (b * kWarpBlock + l);
        if (l == 0 || off < r.lowest) r.lowest = off;
        if (l == 0 || off > r.highest) r.highest = off;
    }
    return r;
}

// Source position, in luma pixels, of the 2x2 luma mean whose block is chroma
// pair `chroma` along one axis, as a Q6 luma coordinate: the mean of luma x
// and x + 1 lies at x + 1/2.
int64_t luma_q6(double c, double s, int32_t chroma) {
    const double p = 2.0 * chroma + 0.5;
    return round_q6((c + (p - c) * s - 0.5) * kWarpPhases);
}

bool fill_linear_luma(Channel &t, const Dims &d, const Optics &g, double s, int32_t part, int32_t parts) {
    const int32_t lumaRows = 2 * d.h2, lumaPad = 2 * d.pad;
    const WarpLumaTaps &taps = warp_luma_tap_table();
    for (int32_t j = slice(d.h2, part, parts), end = slice(d.h2, part + 1, parts); j < end; ++j) {
        const int64_t y = luma_q6(g.cy, s, j);
        const int32_t y0 = q6_floor(y);
        for (int k = 0; k < 5; ++k) t.lumaW[5 * j + k] = taps.vertical[q6_phase(y)][k];
        for (int k = 0; k < 5; ++k) {
            const int32_t r = clamp_i32(y0 - 1 + k, 0, lumaRows - 1);
            if (r < 2 * (j - d.reach) || r > 2 * (j + d.reach) + 1) return false;
            t.lumaTap[5 * j + k] = r;
        }
    }
    const int32_t blocks = (d.w2 + kWarpBlock - 1) / kWarpBlock;
    for (int32_t b = slice(blocks, part, parts), end = slice(blocks, part + 1, parts); b < end; ++b) {
        const BlockSources src = block_sources(b, 2, [&](int32_t i) { return luma_q6(g.cx, s, i); });
        if (src.highest - src.lowest > 1) return false;
        const int32_t base = 2 * b * kWarpBlock + src.lowest - 1;
        // Column l reads base + 2l .. base + 2l + 5.
        if (base < -lumaPad || base + 2 * kWarpBlock + 3 > 2 * d.w2 - 1 + lumaPad) return false;
        t.lumaBase[b] = base;
        int16_t *w = t.lumaColW + b * kWarpBlockWeights;
        for (int i = 0; i < kWarpBlockWeights; ++i) w[i] = 0;
        for (int l = 0; l < kWarpBlock; ++l) {
            const int32_t shift = src.x0[l] - 2 * (b * kWarpBlock + l) - src.lowest;  // 0 or 1
            for (int k = 0; k < 5; ++k) {
                const uint32_t tap = uint32_t(shift + k);  // unsigned: / 2 and % 2 are shifts
                w[16 * (tap / 2) + 2 * l + tap % 2] = taps.horizontal[src.phase[l]][k];
            }
        }
    }
    return true;
}

bool fill_linear(Channel &t, const Dims &d, const Optics &g, double k1, int32_t part, int32_t parts) {
    const WarpWeights &ww = warp_weights();
    const double s = 1.0 + k1;
    for (int32_t j = slice(d.h2, part, parts), end = slice(d.h2, part + 1, parts); j < end; ++j) {
        const int64_t y = linear_q6(g.cy, s, j);
        const int32_t y0 = q6_floor(y);
        for (int k = 0; k < 4; ++k) {
            const int32_t r = clamp_i32(y0 - 1 + k, 0, d.h2 - 1);
            if (r < j - d.reach || r > j + d.reach) return false;
            t.rowTap[4 * j + k] = r;
            t.rowW[4 * j + k] = ww.w[q6_phase(y)][k];
        }
    }
    const int32_t blocks = (d.w2 + kWarpBlock - 1) / kWarpBlock;
    for (int32_t b = slice(blocks, part, parts), end = slice(blocks, part + 1, parts); b < end; ++b) {
        const BlockSources src = block_sources(b, 1, [&](int32_t i) { return linear_q6(g.cx, s, i); });
        if (src.highest - src.lowest > 1) return false;
        const int32_t base = b * kWarpBlock + src.lowest - 1;
        // Vector forms read the sixth, zero-weighted tap too.
        if (base < -d.pad || base + kWarpBlock + kWarpTaps - 1 > d.w2 - 1 + d.pad) return false;
        t.colBase[b] = base;
        int16_t *w = t.colW + b * kWarpBlockWeights;
        for (int i = 0; i < kWarpBlockWeights; ++i) w[i] = 0;
        for (int l = 0; l < kWarpBlock; ++l) {
            const int32_t shift = src.x0[l] - (b * kWarpBlock + l) - src.lowest;  // 0 or 1
            for (int k = 0; k < 4; ++k) {
                const uint32_t tap = uint32_t(shift + k);  // unsigned: / 2 and % 2 are shifts
                w[16 * (tap / 2) + 2 * l + tap % 2] = ww.w[src.phase[l]][k];
            }
        }
    }
    return !d.detail || fill_linear_luma(t, d, g, s, part, parts);
}

bool fill_full(Channel &t, const Dims &d, const Optics &g, const cac_lateral_channel_t &ch,
               int32_t part, int32_t parts) {
    // The last row and column of nodes lie up to 8 chroma pixels past the
    // frame. On a small frame that is far out in units of N, where the cubic
    // term runs away and the rows and columns between the node and the frame
    // would follow it: their scale is then taken at the frame's last chroma
    // pair, which keeps the positions inside the frame close to the model's.
    const double huge = 1e300;
    const double lastX = d.edgeScale ? 2.0 * d.w2 - 1.5 : huge, lastY = d.edgeScale ? 2.0 * d.h2 - 1.5 : huge;
    for (int32_t gy = slice(d.gy, part, parts), end = slice(d.gy, part + 1, parts); gy < end; ++gy) {
        for (int32_t gx = 0; gx < d.gx; ++gx) {
            const double px = 2.0 * (gx << kGridShift) + 0.5, py = 2.0 * (gy << kGridShift) + 0.5;
            const double ux = (std::fmin(px, lastX) - g.cx) / g.unit, uy = (std::fmin(py, lastY) - g.cy) / g.unit;
            const double f = 1.0 + ch.k1 + ch.k3 * (ux * ux + uy * uy);
            const double sx = (g.cx + (px - g.cx) * f - 0.5) * 0.5;
            const double sy = (g.cy + (py - g.cy) * f - 0.5) * 0.5;
            if (std::fabs(sy - (gy << kGridShift)) > d.reach - 3) return false;
            int32_t *node = t.nodes + 2 * (gy * d.gx + gx);
            node[0] = static_cast<int32_t>(std::llround(sx * 256.0));
            node[1] = static_cast<int32_t>(std::llround(sy * 256.0));
        }
    }
    return true;
}

// A bound on |sy - node row| of fill_full over every node of the grid, in
// chroma rows: the node's vertical distance from the optical centre times
// |k1| + |k3| r^2, each at its largest over the grid, with the centre's
// offset taken at either sign.
double grid_row_move(const cac_lateral_model_t &m, const cac_lateral_channel_t &ch, uint32_t width,
                     uint32_t height, const Dims &d) {
    const Geometry g = geometry(width, height);
    const double lastX = 2.0 * ((d.gx - 1) << kGridShift) + 0.5, lastY = 2.0 * ((d.gy - 1) << kGridShift) + 0.5;
    const double dx = std::fmax(g.cx - 0.5, lastX - g.cx) + std::fabs(m.centerX) * g.norm;
    const double dy = std::fmax(g.cy - 0.5, lastY - g.cy) + std::fabs(m.centerY) * g.norm;
    const double r2 = (dx * dx + dy * dy) / (g.norm * g.norm);
    return 0.5 * dy * (std::fabs(ch.k1) + std::fabs(ch.k3) * r2);
}

}  // namespace

size_t carve(const Dims &d, uint8_t *base, Plan *plan) {
    Plan scratch_plan;
    Plan &p = plan ? *plan : scratch_plan;
    Carver c(base);
    const size_t w2 = size_t(d.w2), h2 = size_t(d.h2);
    const int32_t blocks = (d.w2 + kWarpBlock - 1) / kWarpBlock;
    p.d = d;
    p.ringRows = 2 * d.reach + 1 < d.h2 ? 2 * d.reach + 1 : d.h2;
    for (Channel &t : p.ch) {
        if (d.linear) {
            t.rowTap = c.take<int32_t>(4 * h2);
            t.rowW = c.take<int16_t>(4 * h2);
            t.colBase = c.take<int32_t>(size_t(blocks));
            t.colW = c.take<int16_t>(size_t(blocks) * kWarpBlockWeights);
        }
        if (d.linear && d.detail) {
            t.lumaTap = c.take<int32_t>(5 * h2);
            t.lumaW = c.take<int16_t>(5 * h2);
            t.lumaBase = c.take<int32_t>(size_t(blocks));
            t.lumaColW = c.take<int16_t>(size_t(blocks) * kWarpBlockWeights);
        }
        if (d.full) t.nodes = c.take<int32_t>(2 * size_t(d.gx) * size_t(d.gy));
    }
    p.slot = c.take<int32_t>(h2);
    p.ringIndex = c.take<int32_t>(h2);
    const size_t shared = size_t(d.shared);
    p.shared = c.take<int16_t>(shared * 2 * w2);
    if (d.detail) p.sharedLuma = c.take<int16_t>(shared * 4 * w2);
    for (int32_t t = 0; t < d.threads; ++t) {
        Work &w = p.work[t];
        w.ring = c.take<int16_t>(size_t(p.ringRows) * 2 * w2);
        if (d.linear) {
            w.tmpR = c.take<int16_t>(w2 + 2 * size_t(d.pad));
            w.tmpB = c.take<int16_t>(w2 + 2 * size_t(d.pad));
        }
        if (d.detail) w.ringLuma = c.take<int16_t>(size_t(p.ringRows) * 4 * w2);
        if (d.linear && d.detail) {
            w.lumaR = c.take<int16_t>(2 * w2 + 4 * size_t(d.pad));
            w.lumaB = c.take<int16_t>(2 * w2 + 4 * size_t(d.pad));
        }
        if (d.full) {
            w.coords = c.take<int32_t>(4 * w2);
            w.nodeRow = c.take<int32_t>(4 * size_t(d.gx));
            w.win = c.take<const int16_t *>((d.detail ? 4 : 2) * h2);
        }
    }
    return c.used();
}

Dims dims_for(const cac_lateral_model_t &m, uint32_t width, uint32_t height, uint32_t threads,
              bool lumaDetail) {
    Dims d;
    d.w2 = int32_t(width / 2);
    d.h2 = int32_t(height / 2);
    d.full = m.red.k3 != 0.0 || m.blue.k3 != 0.0;
    d.linear = !d.full;
    d.detail = lumaDetail;
    d.gx = ((d.w2 - 1) >> kGridShift) + 2;
    d.gy = ((d.h2 - 1) >> kGridShift) + 2;
    // A cell of the grid (16 luma pixels) more than a quarter of N.
    d.edgeScale = d.full && geometry(width, height).norm < 4.0 * (2 << kGridShift);
    // Chroma pixels are two luma pixels.
    const double shift = 0.5 * std::fmax(max_displacement(m, m.red, width, height),
                                         max_displacement(m, m.blue, width, height));
    // The full model's grid reaches up to 8 chroma pixels past the frame,
    // where positions move by up to 8 times the slope of the move (below
    // k1 + 3 k3 r^2 with r < 1.3) further.
    const double slack = d.full ? 8.0 * (std::fabs(m.red.k1) + std::fabs(m.blue.k1) + 11.0 * kMaxTerm) : 0.0;
    const int32_t s = int32_t(std::ceil(shift + slack));
    d.reach = s + 3;
    // On a small frame the nodes past it lie far out in units of N, where the
    // cubic term moves them much further than that: the reach covers the
    // largest vertical move of any node (fill_full's bound), whatever the
    // centre's sign.
    if (d.full) {
        const int32_t red = int32_t(std::ceil(grid_row_move(m, m.red, width, height, d) + 1e-6));
        const int32_t blue = int32_t(std::ceil(grid_row_move(m, m.blue, width, height, d) + 1e-6));
        d.reach = std::max(d.reach, std::max(red, blue) + 3);
    }
    d.pad = s + 16;
    // The rows a run shares with the run above and those it shares with the
    // run below must not meet, and at most half the rows are shared: every
    // run is at least 4 reach rows long.
    const int32_t most = d.h2 / (4 * d.reach);
    const int32_t want = int32_t(threads) > 1 ? kRunsPerThread * int32_t(threads) : 1;
    d.runs = want < most ? want : (most > 1 ? most : 1);
    d.threads = int32_t(threads) < d.runs ? int32_t(threads) : d.runs;
    d.shared = 2 * d.reach * (d.runs - 1);
    return d;
}

bool fill_tables(Plan &p, const cac_lateral_model_t &m, uint32_t width, uint32_t height,
                 int32_t part, int32_t parts) {
    const Optics g = optics(m, width, height);
    const Dims &d = p.d;
    const cac_lateral_channel_t *chans[2] = {&m.red, &m.blue};
    for (int c = 0; c < 2; ++c) {
        if (d.linear && !fill_linear(p.ch[c], d, g, chans[c]->k1, part, parts)) return false;
        if (d.full && !fill_full(p.ch[c], d, g, *chans[c], part, parts)) return false;
    }
    return true;
}

void mark_shared(Plan &p) {
    // Rows within reach of a boundary between runs, which both runs read, are
    // made into `shared` by whichever run starts first; every other row is
    // made by its own run just before it is needed.
    const Dims &d = p.d;
    for (int32_t j = 0; j < d.h2; ++j) {
        p.slot[j] = -1;
        p.ringIndex[j] = j % p.ringRows;
    }
    int32_t next = 0;
    for (int32_t r = 1; r < d.runs; ++r) {
        const int32_t b = run_start(d, r);
        for (int32_t j = b - d.reach; j < b + d.reach; ++j) p.slot[j] = next++;
    }
}

size_t worst_scratch_bytes(uint32_t width, uint32_t height) {
    // The farthest corner from the most offset centre, with both terms at
    // their limits, moves furthest.
    cac_lateral_model_t worst{};
    worst.size = sizeof worst;
    worst.version = CAC_LATERAL_MODEL_VERSION;
    worst.centerX = worst.centerY = kMaxCenter;
    worst.red.k1 = worst.red.k3 = worst.blue.k1 = worst.blue.k3 = kMaxTerm;
    Dims d = dims_for(worst, width, height, kMaxThreads, true);
    d.linear = d.full = d.detail = true;
    d.threads = kMaxThreads;
    // A smaller reach allows more runs, but never more than kMaxRuns, and
    // never more shared rows than half the frame's.
    const int64_t most = int64_t(2 * d.reach) * (kMaxRuns - 1);
    d.shared = int32_t(most < d.h2 / 2 ? most : d.h2 / 2);
    return carve(d, nullptr, nullptr);
}

}  // namespace lateral
}  // namespace cac
