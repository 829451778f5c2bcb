// Frames with a known lateral aberration: a scene in linear light whose red
// and blue are imaged through a lens model, supersampled, encoded with a 2.2
// power and converted to full-range BT.601 Y, Cb, Cr (chroma from the 2x2
// block means), as cameras and JPEG code them. Header-only, for tests and
// benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "cac_lateral.h"
#include "support/frames.h"

namespace lateral_test {

struct Linear {
    double r, g, b;
};
// Linear light at continuous luma coordinates, (0, 0) the centre of the top left pixel.
using Scene = std::function<Linear(double x, double y)>;

// A chart: slanted dark squares of two sizes over the whole frame on light
// paper, a ring of coloured patches, and a dark disc in the middle.
inline auto chart(uint32_t width, uint32_t height, double tilt_deg = 9.0, double cell = 26.0) {
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    const double t = tilt_deg * 3.14159265358979323846 / 180, ct = std::cos(t), st = std::sin(t);
    const double disc = 0.08 * height, disc2 = disc * disc;
    return [=](double x, double y) -> Linear {
        const double dx = x - cx, dy = y - cy;
        // hypot(dx, dy) < disc, with hypot only where the squares are too
        // close to the radius to tell: the same frames, a fraction of the time.
        const double d2 = dx * dx + dy * dy;
        if (d2 < disc2 * (1 - 1e-9) || (d2 <= disc2 * (1 + 1e-9) && std::hypot(dx, dy) < disc))
            return {0.02, 0.02, 0.02};
        const double u = dx * ct + dy * st, v = -dx * st + dy * ct;
        const double iu = std::floor(u / cell), iv = std::floor(v / cell);
        const double fu = u / cell - iu, fv = v / cell - iv;
        const int32_t ju = int32_t(iu), jv = int32_t(iv);  // cells of frames far below 2^31 pixels
        const bool big = (ju + jv) % 2 == 0;
        const double half = big ? 0.36 : 0.24;
        if (std::fabs(fu - 0.5) < half && std::fabs(fv - 0.5) < half) {
            switch ((ju * 7 + jv * 3) % 11) {
            case 3: return {0.45, 0.05, 0.04};  // red
            case 7: return {0.04, 0.06, 0.42};  // blue
            default: return {0.015, 0.015, 0.015};
            }
        }
        return {0.80, 0.80, 0.80};
    };
}

// Smooth colour without edges: nothing to measure.
inline Scene flat(uint32_t width, uint32_t height) {
    return [=](double x, double y) -> Linear {
        return {0.2 + 0.3 * x / width, 0.25 + 0.2 * y / height, 0.3};
    };
}

// A photograph-like scene: overlapping leaves (discs whose radii follow the
// r^-3 law of natural images' occlusions, from 3 pixels to a sixth of the
// height) of muted colours, each lit by a gradient and carrying a faint
// texture, over a shaded ground. Nothing in it is a chart's regular pattern.
// The discs are bucketed in cells so that a sample looks at a few of them.
inline Scene photo(uint32_t width, uint32_t height, uint32_t seed = 1) {
    struct Leaf {
        double x, y, r2, base[3], gx, gy, freq, phase;
    };
    struct Grid {
        double cell;
        int gw, gh;
        std::vector<Leaf> leaves;
        std::vector<std::vector<uint32_t>> cells;  // leaves over each cell, bottom first
    };
    auto g = std::make_shared<Grid>();
    uint32_t state = seed * 2654435761u + 12345u;
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;
    };
    const double rmin = 3, rmax = std::max(rmin + 1, height / 6.0);
    const size_t count = size_t(double(width) * height / 900) + 50;
    g->cell = 32;
    g->gw = int(width / g->cell) + 1;
    g->gh = int(height / g->cell) + 1;
    g->cells.resize(size_t(g->gw) * g->gh);
    for (size_t i = 0; i < count; ++i) {
        // r^-3 between rmin and rmax: inverse of the distribution's cumulative.
        const double u = uniform();
        const double r = 1 / std::sqrt(1 / (rmin * rmin) - u * (1 / (rmin * rmin) - 1 / (rmax * rmax)));
        Leaf l;
        l.x = uniform() * width;
        l.y = uniform() * height;
        l.r2 = r * r;
        const double lum = 0.03 + 0.6 * uniform() * uniform(), tint = 0.35 * uniform();
        const double hue = 6.2831853 * uniform();
        for (int c = 0; c < 3; ++c)
            l.base[c] = lum * (1 + tint * std::cos(hue + c * 2.0943951));
        l.gx = (uniform() - 0.5) * 0.6 / r;
        l.gy = (uniform() - 0.5) * 0.6 / r;
        l.freq = 0.2 + 0.6 * uniform();
        l.phase = 6.2831853 * uniform();
        const int x0 = std::max(0, int((l.x - r) / g->cell)), x1 = std::min(g->gw - 1, int((l.x + r) / g->cell));
        const int y0 = std::max(0, int((l.y - r) / g->cell)), y1 = std::min(g->gh - 1, int((l.y + r) / g->cell));
        for (int cy = y0; cy <= y1; ++cy)
            for (int cx = x0; cx <= x1; ++cx) g->cells[size_t(cy) * g->gw + cx].push_back(uint32_t(i));
        g->leaves.push_back(l);
    }
    return [g, width, height](double x, double y) -> Linear {
        const int cx = std::clamp(int(x / g->cell), 0, g->gw - 1), cy = std::clamp(int(y / g->cell), 0, g->gh - 1);
        const std::vector<uint32_t> &over = g->cells[size_t(cy) * g->gw + cx];
        for (size_t k = over.size(); k-- > 0;) {
            const Leaf &l = g->leaves[over[k]];
            const double dx = x - l.x, dy = y - l.y;
            if (dx * dx + dy * dy > l.r2) continue;
            const double light = std::max(0.2, 1 + l.gx * dx + l.gy * dy);
            const double tex = 1 + 0.04 * std::sin(l.freq * (dx + 0.7 * dy) + l.phase);
            return {l.base[0] * light * tex, l.base[1] * light * tex, l.base[2] * light * tex};
        }
        const double s = 0.15 + 0.1 * x / width + 0.05 * y / height;
        return {s * 1.05, s, s * 0.9};
    };
}

// Full-range BT.601 luma of display R'G'B'.
inline double bt601_luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// Where green shows the scene point at normalised u, the channel shows it at
// u (1 + k1 + k3 |u|^2); this finds u for a channel position v: six steps of
// the fixed point, fewer where a step changes nothing (the rest would not
// either), none for a channel without terms.
inline void unwarp(double vx, double vy, const cac_lateral_channel_t &ch, double &ux, double &uy) {
    ux = vx;
    uy = vy;
    if (ch.k1 == 0 && ch.k3 == 0) return;
    for (int i = 0; i < 6; ++i) {
        const double m = 1 + ch.k1 + ch.k3 * (ux * ux + uy * uy);
        const double nx = vx / m, ny = vy / m;
        if (nx == ux && ny == uy) return;
        ux = nx;
        uy = ny;
    }
}

// Renders the scene with the model's aberration into an NV12 (order 0) or
// NV21 (order 1) frame with the given strides (0: the width), sub x sub
// samples per pixel. Channels that look at the same point share one call of
// the scene (rendering dominates the time of the tests that use it).
template <class SceneFn>
cac_test::Frame render(const SceneFn &scene, uint32_t width, uint32_t height,
                              const cac_lateral_model_t &model, uint32_t order = 0,
                              uint32_t y_stride = 0, uint32_t c_stride = 0, int sub = 3) {
    cac_test::Frame f(width, height, y_stride, c_stride);
    const double norm = std::sqrt(double(width) * width + double(height) * height) / 2;
    const double ox = (width - 1) / 2.0 + model.centerX * norm;
    const double oy = (height - 1) / 2.0 + model.centerY * norm;
    const int kSub = sub;
    auto encode = [](double v) { return 255.0 * std::pow(std::clamp(v, 0.0, 1.0), 1 / 2.2); };
    const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::vector<double> sums(size_t(cw) * ch * 3, 0.0);
    std::vector<int> counts(size_t(cw) * ch, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            double acc[3] = {0, 0, 0};
            for (int j = 0; j < kSub; ++j)
                for (int i = 0; i < kSub; ++i) {
                    const double px = x + (i + 0.5) / kSub - 0.5, py = y + (j + 0.5) / kSub - 0.5;
                    const double vx = (px - ox) / norm, vy = (py - oy) / norm;
                    double ux, uy;
                    unwarp(vx, vy, model.red, ux, uy);
                    const double rx = ox + ux * norm, ry = oy + uy * norm;
                    unwarp(vx, vy, model.blue, ux, uy);
                    const double bx = ox + ux * norm, by = oy + uy * norm;
                    const Linear g = scene(px, py);
                    const bool red_at_green = rx == px && ry == py, blue_at_green = bx == px && by == py;
                    const Linear r = red_at_green ? g : scene(rx, ry);
                    acc[0] += r.r;
                    acc[1] += g.g;
                    acc[2] += blue_at_green ? g.b : (bx == rx && by == ry ? r.b : scene(bx, by).b);
                }
            const double r = encode(acc[0] / (kSub * kSub)), g = encode(acc[1] / (kSub * kSub)),
                         b = encode(acc[2] / (kSub * kSub));
            f.luma(x, y) = uint8_t(std::lround(std::clamp(bt601_luma(r, g, b), 0.0, 255.0)));
            const size_t k = size_t(y / 2) * cw + x / 2;
            sums[3 * k] += r;
            sums[3 * k + 1] += g;
            sums[3 * k + 2] += b;
            counts[k] += 1;
        }
    for (uint32_t j = 0; j < height / 2; ++j)
        for (uint32_t i = 0; i < width / 2; ++i) {
            const size_t k = size_t(j) * cw + i;
            const double r = sums[3 * k] / counts[k], g = sums[3 * k + 1] / counts[k],
                         b = sums[3 * k + 2] / counts[k];
            const double luma = bt601_luma(r, g, b);
            const uint8_t cb = uint8_t(std::lround(std::clamp((b - luma) / 1.772 + 128, 0.0, 255.0)));
            const uint8_t cr = uint8_t(std::lround(std::clamp((r - luma) / 1.402 + 128, 0.0, 255.0)));
            f.chroma(i, j, order ? 1 : 0) = cb;
            f.chroma(i, j, order ? 0 : 1) = cr;
        }
    return f;
}

inline cac_lateral_model_t model(double red_k1, double blue_k1, double red_k3 = 0,
                                 double blue_k3 = 0, double cx = 0, double cy = 0) {
    cac_lateral_model_t m;
    cac_lateral_model_identity(&m);
    m.red = {red_k1, red_k3};
    m.blue = {blue_k1, blue_k3};
    m.centerX = cx;
    m.centerY = cy;
    return m;
}

inline cac_lateral_frame_t view(cac_test::Frame &f, uint32_t order = 0) {
    return {f.y.data(), f.c.data(), f.width, f.height, f.y_stride, f.c_stride, order};
}

}  // namespace lateral_test
