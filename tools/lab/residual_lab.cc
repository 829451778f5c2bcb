// residual_lab: compares candidate methods for the stage after the realignment (red and
// blue rebuilt at strong edges) on a set of pictures with known aberration, in float.
// Not part of the tool: an experiment that chose the library's method, kept so that the
// choice can be rerun.
//
//   residual_lab [--width 960] [--lib] [--cases] [--sweep] [--runs] [--fringe] [--dump DIR] [--references cleaned|as-is] photo.jpg ...
//
// --cases prints the default path per case beside the peer (a chroma median in the edge
// band), --sweep the stage's options and the clean-up's tuning after it, --runs the stage
// repeated, --fringe a median gated to fringes (see gated_median) over its gates and where
// in the path it runs, each per case with --cases, --dump the default path's results and error maps into DIR. References are
// cleaned by default: a photograph's own lateral aberration, where measured, is undone in
// the scene before the fringes are added.
//
// The set: the photographs and three charts (the tool's chart, thin dark strokes of 1 to
// 3 px on white, girders of 1 to 2 px against a bright sky), each with red magnified and
// blue shrunk about the centre by a = 0.002 and 0.004, and a = 0.003 with red and blue
// also blurred by a Gaussian of 0.8 px in linear light, and unfringed. Every case goes
// through the tool's default path (realignment in auto, then the edge correction with the
// clean-up tuning when the model moves something), with each candidate between the two.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <memory>

#include "cac_residual.h"
#include "io.h"
#include "lateral.h"
#include "library.h"
#include "measure.h"
#include "sample.h"

using namespace cactool;

namespace {

constexpr double kPi = 3.14159265358979323846;

float srgb_to_linear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
uint8_t linear_to_srgb8(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
    return uint8_t(std::lround(255.0f * e));
}

// Dark strokes of 1 to 3 px at several angles on white, spread over the frame.
Scene strokes_scene(uint32_t width, uint32_t height) {
    const double w = width, h = height;
    return [=](double x, double y) -> Rgb {
        const Rgb paper{0.85f, 0.85f, 0.85f}, ink{0.02f, 0.02f, 0.02f};
        const double widths[] = {1, 1.5, 2, 3};
        // Bundles of parallel strokes in a 4 x 3 grid of cells, each at its own angle.
        const int cx = int(x / (w / 4)), cy = int(y / (h / 3));
        if (cx < 0 || cx > 3 || cy < 0 || cy > 2) return paper;
        const double ox = (cx + 0.5) * w / 4, oy = (cy + 0.5) * h / 3;
        const double ang = (cx * 3 + cy) * kPi / 12 + 0.05;
        const double u = (x - ox) * std::cos(ang) + (y - oy) * std::sin(ang);
        const double v = -(x - ox) * std::sin(ang) + (y - oy) * std::cos(ang);
        if (std::fabs(v) > 0.12 * h || std::fabs(u) > 0.09 * w) return paper;
        double pos = -0.08 * w;
        for (int rep = 0; rep < 2; ++rep)
            for (double sw : widths) {
                if (u >= pos && u < pos + sw) return ink;
                pos += sw + 6;
            }
        return paper;
    };
}

// A truss: girders of 1 and 2 px, crossing diagonally, dark against a bright sky.
Scene girders_scene(uint32_t width, uint32_t height) {
    const double w = width, h = height;
    return [=](double x, double y) -> Rgb {
        const Rgb sky{0.55f, 0.65f, 0.85f}, steel{0.03f, 0.03f, 0.035f};
        const double t = y / h;
        const Rgb s{sky.r * float(1.1 - 0.3 * t), sky.g * float(1.1 - 0.3 * t), sky.b * float(1.05 - 0.2 * t)};
        const double cell = 0.1 * w;
        const double gx = std::fmod(x, cell), gy = std::fmod(y, cell);
        const double wdt = (int(x / cell) + int(y / cell)) % 2 ? 1.0 : 2.0;
        if (gx < wdt || gy < wdt) return steel;
        const double d1 = std::fabs(gx - gy) / std::sqrt(2.0), d2 = std::fabs(gx + gy - cell) / std::sqrt(2.0);
        if (d1 < wdt / 2 || d2 < wdt / 2) return steel;
        return s;
    };
}

// The scene with red scaled by 1 + a and blue by 1 - a about the centre (as render() does
// with shift = a * half the diagonal), red and blue then blurred by a Gaussian of sigma px.
// With `own`, red and blue are sampled through that lens model too (as render() does),
// which undoes the scene's own lateral aberration.
Frame render_ab(const Scene &scene, uint32_t width, uint32_t height, double a, double sigma,
                const cac_lateral_model_t *own = nullptr) {
    const double cx = width / 2.0, cy = height / 2.0, corner = std::hypot(cx, cy);
    const double sr = 1 + a, sb = 1 - a;
    cac_lateral_model_t m;
    cac_lateral_model_identity(&m);
    if (own) m = *own;
    const double ox = cx + m.centerX * corner, oy = cy + m.centerY * corner;
    auto own_at = [&](const cac_lateral_channel_t &k, double &x, double &y) {
        const double dx = x - ox, dy = y - oy, s = 1 + k.k1 + k.k3 * (dx * dx + dy * dy) / (corner * corner);
        x = ox + dx * s, y = oy + dy * s;
    };
    constexpr int kSub = 4;
    std::vector<float> lin(size_t(width) * height * 3);
    auto rows = [&](uint32_t first, uint32_t step) {
        for (uint32_t y = first; y < height; y += step)
            for (uint32_t x = 0; x < width; ++x) {
                float acc[3] = {0, 0, 0};
                for (int j = 0; j < kSub; ++j)
                    for (int i = 0; i < kSub; ++i) {
                        const double px = x + (i + 0.5) / kSub - cx, py = y + (j + 0.5) / kSub - cy;
                        double rx = cx + px / sr, ry = cy + py / sr, bx = cx + px / sb, by = cy + py / sb;
                        if (own) own_at(m.red, rx, ry), own_at(m.blue, bx, by);
                        acc[0] += scene(rx, ry).r;
                        acc[1] += scene(cx + px, cy + py).g;
                        acc[2] += scene(bx, by).b;
                    }
                for (int c = 0; c < 3; ++c) lin[(size_t(y) * width + x) * 3 + c] = acc[c] / (kSub * kSub);
            }
    };
    const uint32_t n = std::clamp(std::thread::hardware_concurrency(), 1u, 12u);
    std::vector<std::thread> workers;
    for (uint32_t t = 1; t < n; ++t) workers.emplace_back(rows, t, n);
    rows(0, n);
    for (std::thread &t : workers) t.join();
    if (sigma > 0) {
        const int r = int(std::ceil(3 * sigma));
        std::vector<float> k(2 * r + 1);
        float sum = 0;
        for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-0.5f * float(i * i) / float(sigma * sigma));
        for (float &v : k) v /= sum;
        std::vector<float> tmp(lin.size());
        for (int c : {0, 2}) {
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    float s = 0;
                    for (int i = -r; i <= r; ++i) {
                        const int xx = std::clamp(int(x) + i, 0, int(width) - 1);
                        s += k[i + r] * lin[(size_t(y) * width + xx) * 3 + c];
                    }
                    tmp[(size_t(y) * width + x) * 3 + c] = s;
                }
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    float s = 0;
                    for (int i = -r; i <= r; ++i) {
                        const int yy = std::clamp(int(y) + i, 0, int(height) - 1);
                        s += k[i + r] * tmp[(size_t(yy) * width + x) * 3 + c];
                    }
                    lin[(size_t(y) * width + x) * 3 + c] = s;
                }
        }
    }
    std::vector<uint8_t> rgb(lin.size());
    for (size_t i = 0; i < lin.size(); ++i) rgb[i] = linear_to_srgb8(lin[i]);
    return rgb_to_frame(rgb.data(), width, height, width * 3, ChromaOrder::CrCb);
}

// Half-resolution planes of a frame, in float: luma (2x2 mean), Cb, Cr, and green.
struct Half {
    int w = 0, h = 0;
    std::vector<float> y, cb, cr, g;
    float at(const std::vector<float> &p, int x, int yy) const {
        return p[size_t(std::clamp(yy, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
    }
};

Half half_of(const Frame &f) {
    Half h;
    h.w = int(f.pairs()), h.h = int(f.crows());
    const size_t n = size_t(h.w) * h.h;
    h.y.resize(n), h.cb.resize(n), h.cr.resize(n), h.g.resize(n);
    for (int y = 0; y < h.h; ++y)
        for (int x = 0; x < h.w; ++x) {
            int s = 0;
            for (int k = 0; k < 4; ++k)
                s += f.luma(std::min<uint32_t>(2 * x + k % 2, f.width - 1), std::min<uint32_t>(2 * y + k / 2, f.height - 1));
            const size_t i = size_t(y) * h.w + x;
            h.y[i] = s / 4.0f;
            h.cb[i] = f.cb(x, y);
            h.cr[i] = f.cr(x, y);
            h.g[i] = h.y[i] - 0.344136f * (h.cb[i] - 128) - 0.714136f * (h.cr[i] - 128);
        }
    return h;
}

// Writes new chroma into the frame, keeping green: each luma pixel under the pair moves by
// the luma that the chroma change implies.
void write_back(Frame &f, const Half &old, const std::vector<float> &cb, const std::vector<float> &cr) {
    for (int y = 0; y < old.h; ++y)
        for (int x = 0; x < old.w; ++x) {
            const size_t i = size_t(y) * old.w + x;
            const int nb = std::clamp(int(std::lround(cb[i])), 0, 255), nr = std::clamp(int(std::lround(cr[i])), 0, 255);
            const float dy = 0.344136f * (nb - old.cb[i]) + 0.714136f * (nr - old.cr[i]);
            f.set_chroma(x, y, uint8_t(nb), uint8_t(nr));
            for (int k = 0; k < 4; ++k) {
                const uint32_t lx = 2 * x + k % 2, ly = 2 * y + k / 2;
                if (lx >= f.width || ly >= f.height) continue;
                f.luma(lx, ly) = uint8_t(std::clamp(int(std::lround(f.luma(lx, ly) + dy)), 0, 255));
            }
        }
}

constexpr int kDirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};

// Two-sided model: along the edge normal, chroma as a straight line of the guide through
// the two sides D positions away; a position's chroma is pulled into a tolerance of the
// line. At a line (the guide departs from both sides alike) the line is flat at the sides'
// mean chroma.
struct TwoSided {
    int D = 2;
    float T = 24;       // least guide step between the sides (or line depth)
    float t0 = 2;       // tolerance around the model
    float k = 0.25f;    // ... plus this share of the sides' chroma difference
    bool lines = true;
    bool useG = true;
    float lineRatio = 0.5f;  // a line: |g1 - g2| below this share of its depth
};

void two_sided(Frame &f, const TwoSided &p) {
    const Half h = half_of(f);
    const std::vector<float> &g = p.useG ? h.g : h.y;
    std::vector<float> cb = h.cb, cr = h.cr;
    for (int y = 0; y < h.h; ++y)
        for (int x = 0; x < h.w; ++x) {
            const float gp = h.at(g, x, y);
            int best = -1;
            float bestStep = 0;
            for (int d = 0; d < 4; ++d) {
                const float s = std::fabs(h.at(g, x + p.D * kDirs[d][0], y + p.D * kDirs[d][1]) -
                                          h.at(g, x - p.D * kDirs[d][0], y - p.D * kDirs[d][1]));
                if (s > bestStep) bestStep = s, best = d;
            }
            int dir = -1;
            bool isLine = false;
            if (bestStep >= p.T) {
                const int dx = kDirs[best][0] * p.D, dy = kDirs[best][1] * p.D;
                const float g1 = h.at(g, x - dx, y - dy), g2 = h.at(g, x + dx, y + dy);
                const float lo = std::min(g1, g2), hi = std::max(g1, g2), m = 0.1f * (hi - lo);
                if (gp >= lo - m && gp <= hi + m) dir = best;
            }
            if (dir < 0 && p.lines) {
                float bestDepth = 0;
                for (int d = 0; d < 4; ++d) {
                    const float g1 = h.at(g, x - p.D * kDirs[d][0], y - p.D * kDirs[d][1]);
                    const float g2 = h.at(g, x + p.D * kDirs[d][0], y + p.D * kDirs[d][1]);
                    const float depth = std::fabs(gp - 0.5f * (g1 + g2));
                    if (depth >= p.T && std::fabs(g1 - g2) < p.lineRatio * depth &&
                        (gp - g1) * (gp - g2) > 0 && depth > bestDepth)
                        bestDepth = depth, dir = d, isLine = true;
                }
            }
            if (dir < 0) continue;
            const int dx = kDirs[dir][0] * p.D, dy = kDirs[dir][1] * p.D;
            const float g1 = h.at(g, x - dx, y - dy), g2 = h.at(g, x + dx, y + dy);
            const size_t i = size_t(y) * h.w + x;
            for (int c = 0; c < 2; ++c) {
                const std::vector<float> &src = c ? h.cr : h.cb;
                const float c1 = h.at(src, x - dx, y - dy), c2 = h.at(src, x + dx, y + dy);
                float model;
                if (isLine) model = 0.5f * (c1 + c2);
                else model = c1 + (c2 - c1) * std::clamp((gp - g1) / (g2 - g1), 0.0f, 1.0f);
                const float tol = p.t0 + p.k * std::fabs(c2 - c1);
                (c ? cr : cb)[i] = model + std::clamp(src[i] - model, -tol, tol);
            }
        }
    write_back(f, h, cb, cr);
}

// The clamp: at a monotone luma edge (step >= T between the positions 1 away along
// the normal), chroma clamped to the range of those two, with `over` levels of overshoot.
void clamp_rule(Frame &f, float T, float over) {
    const Half h = half_of(f);
    std::vector<float> cb = h.cb, cr = h.cr;
    for (int y = 0; y < h.h; ++y)
        for (int x = 0; x < h.w; ++x) {
            int best = -1;
            float bestStep = 0;
            for (int d = 0; d < 4; ++d) {
                const float s = std::fabs(h.at(h.y, x + kDirs[d][0], y + kDirs[d][1]) - h.at(h.y, x - kDirs[d][0], y - kDirs[d][1]));
                if (s > bestStep) bestStep = s, best = d;
            }
            if (bestStep < T) continue;
            const int dx = kDirs[best][0], dy = kDirs[best][1];
            const float g1 = h.at(h.y, x - dx, y - dy), g2 = h.at(h.y, x + dx, y + dy), gp = h.at(h.y, x, y);
            if (gp < std::min(g1, g2) || gp > std::max(g1, g2)) continue;
            const size_t i = size_t(y) * h.w + x;
            for (int c = 0; c < 2; ++c) {
                const std::vector<float> &src = c ? h.cr : h.cb;
                const float c1 = h.at(src, x - dx, y - dy), c2 = h.at(src, x + dx, y + dy);
                (c ? cr : cb)[i] = std::clamp(src[i], std::min(c1, c2) - over, std::max(c1, c2) + over);
            }
        }
    write_back(f, h, cb, cr);
}

// The range family: the sides D positions away along the normal of the strongest guide
// step; at an edge (step >= T, the position's guide between the sides') or a line (the
// guide departs from both sides alike by T or more), chroma clamped to the sides' range
// with `over` levels of overshoot.
struct Range {
    int D = 2;
    float T = 30, over = 4;
    bool lines = false, useG = false, nearest = false;
    bool lineSign = false;  // a line only where both colour differences oppose its depth
    float lineT = 30;
};

void range_clamp(Frame &f, const Range &p) {
    const Half h = half_of(f);
    const std::vector<float> &g = p.useG ? h.g : h.y;
    std::vector<float> cb = h.cb, cr = h.cr;
    for (int y = 0; y < h.h; ++y)
        for (int x = 0; x < h.w; ++x) {
            const float gp = h.at(g, x, y);
            int dir = -1, dist = 0;
            float bestStep = 0;
            for (int D = p.nearest ? 1 : p.D; D <= p.D; ++D) {
                for (int d = 0; d < 4; ++d) {
                    const float g1 = h.at(g, x - D * kDirs[d][0], y - D * kDirs[d][1]);
                    const float g2 = h.at(g, x + D * kDirs[d][0], y + D * kDirs[d][1]);
                    const float s = std::fabs(g2 - g1);
                    if (s >= p.T && s > bestStep && gp >= std::min(g1, g2) && gp <= std::max(g1, g2))
                        bestStep = s, dir = d, dist = D;
                }
                if (dir >= 0) break;
            }
            if (dir < 0 && p.lines) {
                float bestDepth = 0;
                for (int d = 0; d < 4; ++d) {
                    const float g1 = h.at(g, x - p.D * kDirs[d][0], y - p.D * kDirs[d][1]);
                    const float g2 = h.at(g, x + p.D * kDirs[d][0], y + p.D * kDirs[d][1]);
                    const float depth = std::min(std::fabs(gp - g1), std::fabs(gp - g2));
                    if (depth >= p.lineT && (gp - g1) * (gp - g2) > 0 && depth > bestDepth) bestDepth = depth, dir = d, dist = p.D;
                }
                if (dir >= 0 && p.lineSign) {
                    const int dx = kDirs[dir][0] * dist, dy = kDirs[dir][1] * dist;
                    const float dg = gp - 0.5f * (h.at(g, x - dx, y - dy) + h.at(g, x + dx, y + dy));
                    const float db = h.at(h.cb, x, y) - 0.5f * (h.at(h.cb, x - dx, y - dy) + h.at(h.cb, x + dx, y + dy));
                    const float dr = h.at(h.cr, x, y) - 0.5f * (h.at(h.cr, x - dx, y - dy) + h.at(h.cr, x + dx, y + dy));
                    const float rg = 0.344f * db + 2.116f * dr, bg = 2.116f * db + 0.714f * dr;
                    if (rg * dg > 0 || bg * dg > 0 || std::fabs(rg) > std::fabs(dg) || std::fabs(bg) > std::fabs(dg)) dir = -1;
                }
            }
            if (dir < 0) continue;
            const int dx = kDirs[dir][0] * dist, dy = kDirs[dir][1] * dist;
            const size_t i = size_t(y) * h.w + x;
            for (int c = 0; c < 2; ++c) {
                const std::vector<float> &src = c ? h.cr : h.cb;
                const float c1 = h.at(src, x - dx, y - dy), c2 = h.at(src, x + dx, y + dy);
                (c ? cr : cb)[i] = std::clamp(src[i], std::min(c1, c2) - p.over, std::max(c1, c2) + p.over);
            }
        }
    write_back(f, h, cb, cr);
}

// A guided filter of Cb and Cr on green, radius r, applied where green's local deviation
// is at least T.
void guided(Frame &f, int r, float eps, float T) {
    const Half h = half_of(f);
    std::vector<float> cb = h.cb, cr = h.cr;
    const int n = (2 * r + 1) * (2 * r + 1);
    std::vector<float> A[2], B[2];
    for (int c = 0; c < 2; ++c) A[c].assign(h.cb.size(), 0), B[c].assign(h.cb.size(), 0);
    std::vector<float> sd(h.cb.size());
    for (int y = 0; y < h.h; ++y)
        for (int x = 0; x < h.w; ++x) {
            float sg = 0, sgg = 0, sc[2] = {0, 0}, sgc[2] = {0, 0};
            for (int j = -r; j <= r; ++j)
                for (int i = -r; i <= r; ++i) {
                    const float gv = h.at(h.g, x + i, y + j);
                    sg += gv, sgg += gv * gv;
                    for (int c = 0; c < 2; ++c) {
                        const float cv = h.at(c ? h.cr : h.cb, x + i, y + j);
                        sc[c] += cv, sgc[c] += gv * cv;
                    }
                }
            const float mg = sg / n, vg = sgg / n - mg * mg;
            sd[size_t(y) * h.w + x] = std::sqrt(std::max(vg, 0.0f));
            for (int c = 0; c < 2; ++c) {
                const float mc = sc[c] / n, cov = sgc[c] / n - mg * mc;
                const float a = cov / (vg + eps);
                A[c][size_t(y) * h.w + x] = a, B[c][size_t(y) * h.w + x] = mc - a * mg;
            }
        }
    for (int y = 0; y < h.h; ++y)
        for (int x = 0; x < h.w; ++x) {
            const size_t idx = size_t(y) * h.w + x;
            if (sd[idx] < T) continue;
            for (int c = 0; c < 2; ++c) {
                float ma = 0, mb = 0;
                for (int j = -r; j <= r; ++j)
                    for (int i = -r; i <= r; ++i) {
                        const int xx = std::clamp(x + i, 0, h.w - 1), yy = std::clamp(y + j, 0, h.h - 1);
                        ma += A[c][size_t(yy) * h.w + xx], mb += B[c][size_t(yy) * h.w + xx];
                    }
                (c ? cr : cb)[idx] = ma / n * h.g[idx] + mb / n;
            }
        }
    write_back(f, h, cb, cr);
}

// The library's stage, with its defaults or the options given.
void library_stage(Library &lib, Frame &f, uint32_t threads, const cac_residual_options_t *options = nullptr) {
    cac_residual_request_t req{};
    req.size = sizeof(req);
    req.frame = lateral_view(f);
    req.numThreads = threads;
    cac_residual_options_default(&req.options);
    if (options) req.options = *options;
    const FrameResult r = lib.call([&] { return cac_residual_apply(&req); });
    if (r.status != 0) std::fprintf(stderr, "cac_residual_apply failed\n");
}

// A peer: Cb and Cr each replaced by their median over the (2r + 1)^2 positions around,
// at every position of the frame's own edge band (luma as it is).
void chroma_median(Frame &f, int r) {
    const std::vector<uint8_t> band = edge_band(f);
    const Half h = half_of(f);
    std::vector<float> wb, wr;
    for (int y = 0; y < h.h; ++y)
        for (int x = 0; x < h.w; ++x) {
            if (!band[size_t(y) * h.w + x]) continue;
            wb.clear(), wr.clear();
            for (int j = -r; j <= r; ++j)
                for (int i = -r; i <= r; ++i) wb.push_back(h.at(h.cb, x + i, y + j)), wr.push_back(h.at(h.cr, x + i, y + j));
            std::nth_element(wb.begin(), wb.begin() + wb.size() / 2, wb.end());
            std::nth_element(wr.begin(), wr.begin() + wr.size() / 2, wr.end());
            f.set_chroma(x, y, uint8_t(wb[wb.size() / 2]), uint8_t(wr[wr.size() / 2]));
        }
}

// A fringe-gated median, after the stage: at a position of the frame's own edge band
// where the window's luma has strong structure (range >= T), Cb and Cr are replaced by
// their median over the (2r + 1)^2 window, but only where the window's chroma is not a
// function of its luma: a real edge's colour changes with luma (a least-squares line of
// chroma on luma explains it), a fringe's departs from both sides of a thin line alike
// and the line explains little. `unexplained` is the least share of the chroma variance
// the line must leave for the position to count as fringed; `lumaTol` > 0 restricts the
// median to the window positions whose luma is within that of the centre's; `maxMove`
// caps the change per component (0: no cap).
struct GatedMedian {
    int r = 2;
    float T = 80, unexplained = 0.5f, lumaTol = 0, maxMove = 0, minVar = 4;
    bool neutralOnly = false;  // only where the median is near neutral (|Cb - 128|, |Cr - 128| <= 6)
    float sides = 0;  // > 0: only where the chroma medians of the window's darker and brighter halves
                      // (by luma against the middle of its range) are within this of each other
};

float median_of(std::vector<float> &v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

void gated_median(Frame &f, const GatedMedian &p) {
    const std::vector<uint8_t> band = edge_band(f);
    const Half h = half_of(f);
    std::vector<float> cb = h.cb, cr = h.cr, wb, wr;
    for (int y = 0; y < h.h; ++y)
        for (int x = 0; x < h.w; ++x) {
            const size_t idx = size_t(y) * h.w + x;
            if (!band[idx]) continue;
            float lo = 1e9f, hi = -1e9f;
            double n = 0, sy = 0, syy = 0, sc[2] = {0, 0}, scc[2] = {0, 0}, syc[2] = {0, 0};
            const float yc = h.y[idx];
            wb.clear(), wr.clear();
            for (int j = -p.r; j <= p.r; ++j)
                for (int i = -p.r; i <= p.r; ++i) {
                    const float yv = h.at(h.y, x + i, y + j), bv = h.at(h.cb, x + i, y + j), rv = h.at(h.cr, x + i, y + j);
                    lo = std::min(lo, yv), hi = std::max(hi, yv);
                    n += 1, sy += yv, syy += double(yv) * yv;
                    sc[0] += bv, scc[0] += double(bv) * bv, syc[0] += double(yv) * bv;
                    sc[1] += rv, scc[1] += double(rv) * rv, syc[1] += double(yv) * rv;
                    if (p.lumaTol <= 0 || std::fabs(yv - yc) <= p.lumaTol) wb.push_back(bv), wr.push_back(rv);
                }
            if (hi - lo < p.T) continue;
            const double vy = syy / n - (sy / n) * (sy / n);
            double vc = 0, res = 0;
            for (int c = 0; c < 2; ++c) {
                const double v = scc[c] / n - (sc[c] / n) * (sc[c] / n), cov = syc[c] / n - (sy / n) * (sc[c] / n);
                vc += v, res += v - (vy > 0 ? cov * cov / vy : 0);
            }
            if (vc < p.minVar || res < p.unexplained * vc) continue;
            if (p.sides > 0) {
                std::vector<float> d[2][2];
                const float mid = 0.5f * (lo + hi);
                for (int j = -p.r; j <= p.r; ++j)
                    for (int i = -p.r; i <= p.r; ++i) {
                        const int k = h.at(h.y, x + i, y + j) >= mid;
                        d[k][0].push_back(h.at(h.cb, x + i, y + j)), d[k][1].push_back(h.at(h.cr, x + i, y + j));
                    }
                if (std::fabs(median_of(d[0][0]) - median_of(d[1][0])) > p.sides ||
                    std::fabs(median_of(d[0][1]) - median_of(d[1][1])) > p.sides)
                    continue;
            }
            std::nth_element(wb.begin(), wb.begin() + wb.size() / 2, wb.end());
            std::nth_element(wr.begin(), wr.begin() + wr.size() / 2, wr.end());
            const float mb = wb[wb.size() / 2], mr = wr[wr.size() / 2];
            if (p.neutralOnly && (std::fabs(mb - 128) > 6 || std::fabs(mr - 128) > 6)) continue;
            const float cap = p.maxMove > 0 ? p.maxMove : 1e9f;
            cb[idx] = h.cb[idx] + std::clamp(mb - h.cb[idx], -cap, cap);
            cr[idx] = h.cr[idx] + std::clamp(mr - h.cr[idx], -cap, cap);
        }
    write_back(f, h, cb, cr);
}

// The gated median in integers, as a kernel would run it: the guide is the sum of a
// position's 2x2 luma block (0..1020, clamped at odd borders), the band the positions
// within 3 (4 below and right) of a guide step of 64 or more to the right or below, the
// window 5x5 clamped at the frame's edges, its moments exact in 64 bits, the share u in
// sixteenths, the luma under a changed pair moved in Q16 to keep green.
struct GatedMedianFixed {
    int32_t range4 = 320;   // 4 x T
    int32_t u16 = 5;        // u = u16 / 16
    int32_t minVar = 4;     // least sum of the two chroma variances, in levels squared
};

void gated_median_fixed(Frame &f, const GatedMedianFixed &p) {
    const int w = int(f.pairs()), h = int(f.crows());
    std::vector<int32_t> g(size_t(w) * h);
    std::vector<uint8_t> cb(g.size()), cr(g.size()), edge(g.size(), 0), band(g.size(), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int32_t sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += f.luma(std::min<uint32_t>(2 * x + k % 2, f.width - 1), std::min<uint32_t>(2 * y + k / 2, f.height - 1));
            const size_t i = size_t(y) * w + x;
            g[i] = sum, cb[i] = f.cb(x, y), cr[i] = f.cr(x, y);
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            if ((x + 1 < w && std::abs(g[i + 1] - g[i]) >= 64) || (y + 1 < h && std::abs(g[i + w] - g[i]) >= 64)) edge[i] = 1;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (edge[size_t(y) * w + x])
                for (int j = std::max(0, y - 3); j <= std::min(h - 1, y + 4); ++j)
                    for (int i = std::max(0, x - 3); i <= std::min(w - 1, x + 4); ++i) band[size_t(j) * w + i] = 1;
    constexpr int64_t n = 25;
    uint8_t wb[25], wr[25];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!band[size_t(y) * w + x]) continue;
            int32_t lo = 1 << 30, hi = -1;
            int64_t sy = 0, syy = 0, sc[2] = {0, 0}, scc[2] = {0, 0}, syc[2] = {0, 0};
            int k = 0;
            for (int j = -2; j <= 2; ++j)
                for (int i = -2; i <= 2; ++i, ++k) {
                    const size_t q = size_t(std::clamp(y + j, 0, h - 1)) * w + std::clamp(x + i, 0, w - 1);
                    const int64_t gv = g[q];
                    lo = std::min(lo, g[q]), hi = std::max(hi, g[q]);
                    wb[k] = cb[q], wr[k] = cr[q];
                    sy += gv, syy += gv * gv;
                    sc[0] += cb[q], scc[0] += int64_t(cb[q]) * cb[q], syc[0] += gv * cb[q];
                    sc[1] += cr[q], scc[1] += int64_t(cr[q]) * cr[q], syc[1] += gv * cr[q];
                }
            if (hi - lo < p.range4) continue;
            const int64_t vy = n * syy - sy * sy;  // n^2 x the variance; > 0 here
            int64_t vc = 0, res = 0;
            for (int c = 0; c < 2; ++c) {
                const int64_t v = n * scc[c] - sc[c] * sc[c], cov = n * syc[c] - sy * sc[c];
                vc += v, res += v * vy - cov * cov;
            }
            if (vc < p.minVar * n * n || 16 * res < p.u16 * vc * vy) continue;
            std::nth_element(wb, wb + 12, wb + 25);
            std::nth_element(wr, wr + 12, wr + 25);
            const size_t i = size_t(y) * w + x;
            const int32_t db = int32_t(wb[12]) - cb[i], dr = int32_t(wr[12]) - cr[i];
            if (!db && !dr) continue;
            f.set_chroma(x, y, wb[12], wr[12]);
            const int32_t dy = (22554 * db + 46802 * dr + 32768) >> 16;
            for (int q = 0; q < 4; ++q) {
                const uint32_t lx = 2 * x + q % 2, ly = 2 * y + q / 2;
                if (lx < f.width && ly < f.height) f.luma(lx, ly) = uint8_t(std::clamp(f.luma(lx, ly) + dy, 0, 255));
            }
        }
}

// A photograph's own lateral aberration as `cactool evaluate` measures it for its cleaned
// references: an estimate of 16384 points with the default gate, each channel alone.
bool own_aberration(Library &lib, const Frame &plain, cac_lateral_model_t &own) {
    Frame f = plain;
    const cac_lateral_frame_t view = lateral_view(f);
    cac_lateral_estimate_options_t o;
    cac_lateral_estimate_options_default(&o);
    o.maxPoints = 16384;
    cac_lateral_estimate_t e{};
    e.size = sizeof(e);
    const FrameResult r = lib.call([&] { return cac_lateral_estimate(&view, &o, &e); });
    if (r.status != 0 || !e.accepted || cac_lateral_model_is_identity(&e.model, f.width, f.height)) return false;
    own = e.model;
    return true;
}

struct Case {
    std::string image;
    bool chart;
    int variant;  // 0: a2, 1: a4, 2: blur, 3: unfringed
    std::shared_ptr<const Frame> clean;
    std::shared_ptr<const std::vector<uint8_t>> band;
    Frame before, realigned;
    cac_lateral_model_t model{};
};

struct Candidate {
    std::string name;
    std::function<void(Frame &)> run;  // null: the default path alone
    bool cleanup = true;               // the edge correction after it
    bool libAfterMove = false;         // the library's stage, only after a model that moves something
    const Tuning *tuning = nullptr;    // the clean-up's tuning after a model that moves (null: the tool's)
    cac_residual_options_t options{};  // with libAfterMove: the stage's options
    int runs = 1;                      // with libAfterMove: the stage this many times, each on the last's result
    bool hostOptions = false;          // with libAfterMove: the options the tool takes after the case's model
    uint32_t medianRange = kMedianRange;  // with hostOptions: the fringe median's range asked for
    bool stageAfter = false;           // with libAfterMove: the stage once more after the clean-up
    bool onceUnmoved = false;          // with libAfterMove: the stage once at the library's defaults otherwise
    std::function<void(Frame &)> after;  // with libAfterMove: run after the stage, before the clean-up, where it ran
    std::function<void(Frame &)> before; // with libAfterMove: run before the stage, where it runs
};

const char *const kVariants[] = {"a2", "a4", "blur", "clean"};

std::string dumpDir;  // --dump: where the default path's results and error maps go

// The result as a PNG and its chroma error against the clean picture, one grey level a
// level of error (times 8), at chroma resolution.
void dump_case(const std::string &dir, const Case &c, const Frame &f) {
    const std::string base = dir + "/" + c.image + "_" + kVariants[c.variant];
    write_frame_png(base + ".png", f);
    const uint32_t w = f.pairs(), h = f.crows();
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double db = int(f.cb(x, y)) - int(c.clean->cb(x, y)), dr = int(f.cr(x, y)) - int(c.clean->cr(x, y));
            const uint8_t e = uint8_t(std::min(255.0, 8 * std::sqrt(db * db + dr * dr)));
            uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = p[1] = p[2] = e;
            if (!(*c.band)[size_t(y) * w + x]) p[2] = uint8_t(std::min(255, e + 40));  // outside the band: bluish
        }
    write_png(base + "_error.png", rgb.data(), w, h);
}

// One candidate's result: the band and outside errors of every case.
std::vector<Fringe> run_candidate(Library &lib, const std::vector<Case> &cases, const Candidate &cand) {
    const Tuning plain = Tuning::defaults(), cleanup = cleanup_tuning();
    std::vector<Fringe> out;
    for (const Case &c : cases) {
        Frame f = c.realigned;
        const bool moved = !cac_lateral_model_is_identity(&c.model, f.width, f.height);
        if (cand.run) cand.run(f);
        if (cand.libAfterMove && moved && cand.before) cand.before(f);
        if (cand.libAfterMove && moved)
            for (int k = 0; k < cand.runs; ++k) {
                const cac_residual_options_t o = residual_call_options(
                    cand.hostOptions ? residual_options(c.model, f.width, f.height, cand.medianRange) : cand.options, k, cand.runs);
                library_stage(lib, f, 4, &o);
            }
        if (cand.libAfterMove && moved && cand.after) cand.after(f);
        if (cand.libAfterMove && !moved && cand.onceUnmoved) library_stage(lib, f, 4);
        if (cand.cleanup) lib.process(f, moved ? (cand.tuning ? *cand.tuning : cleanup) : plain);
        if (cand.libAfterMove && cand.stageAfter && moved) library_stage(lib, f, 4, &cand.options);
        out.push_back(fringe(f, *c.clean, *c.band));
        if (!dumpDir.empty() && cand.name == "default path") dump_case(dumpDir, c, f);
    }
    return out;
}

// The summary line of a candidate's result, against the input and, per case, a peer's
// (the cases where it does better than the peer).
void report(const std::string &name, const std::vector<Case> &cases, const std::vector<Fringe> &out,
            const std::vector<Fringe> *peer, bool perCase) {
    double g[2][3] = {}, all = 0, inAll = 0, cleanSum = 0, cleanWorst = 0, outWorst = -1e9;
    int n[2][3] = {}, na = 0, nc = 0, worse = 0, beat = 0;
    std::vector<std::string> lines;
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case &c = cases[k];
        const Fringe in = fringe(c.before, *c.clean, *c.band);
        outWorst = std::max(outWorst, out[k].outside - in.outside);
        if (c.variant == 3) {
            cleanSum += out[k].band - in.band, ++nc, cleanWorst = std::max(cleanWorst, out[k].band - in.band);
        } else {
            g[c.chart][c.variant] += out[k].band, ++n[c.chart][c.variant], all += out[k].band, inAll += in.band, ++na;
            if (out[k].band > in.band) ++worse;
            if (peer && out[k].band < (*peer)[k].band) ++beat;
        }
        if (perCase) {
            char line[200];
            int len = std::snprintf(line, sizeof line, "    %-36s %-5s in %6.2f out %6.2f (%+4.0f%%)", c.image.c_str(),
                                    kVariants[c.variant], in.band, out[k].band,
                                    in.band > 0 ? 100 * (out[k].band - in.band) / in.band : 0.0);
            if (peer && c.variant != 3)
                std::snprintf(line + len, sizeof line - len, "  peer %6.2f%s", (*peer)[k].band,
                              out[k].band < (*peer)[k].band ? "" : "  (peer better)");
            lines.push_back(line);
        }
    }
    std::printf("%-44s %6.2f %+5.0f%% | %5.2f %5.2f %5.2f | %5.2f %5.2f %5.2f | %6.3f %6.3f | %+6.3f %5d", name.c_str(),
                all / na, 100 * (all - inAll) / inAll, g[0][0] / n[0][0], g[0][1] / n[0][1], g[0][2] / n[0][2],
                g[1][0] / n[1][0], g[1][1] / n[1][1], g[1][2] / n[1][2], cleanSum / nc, cleanWorst, outWorst, worse);
    if (peer) std::printf(" %3d/%d", beat, na);
    std::printf("\n");
    for (const std::string &l : lines) std::printf("%s\n", l.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t width = 960;
    bool withLib = false, perCase = false, sweep = false, runs = false, cleaned = true, fringeGate = false;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--width") && i + 1 < argc) width = uint32_t(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--lib")) withLib = true;
        else if (!std::strcmp(argv[i], "--cases")) perCase = true;
        else if (!std::strcmp(argv[i], "--sweep")) sweep = true;
        else if (!std::strcmp(argv[i], "--runs")) runs = true;
        else if (!std::strcmp(argv[i], "--fringe")) fringeGate = true;
        else if (!std::strcmp(argv[i], "--dump") && i + 1 < argc) dumpDir = argv[++i];
        else if (!std::strcmp(argv[i], "--references") && i + 1 < argc) cleaned = std::strcmp(argv[++i], "as-is") != 0;
        else photos.push_back(argv[i]);
    }
    struct Source {
        std::string name;
        bool chart;
        Scene scene;
        uint32_t w, h;
    };
    std::vector<Source> sources;
    const uint32_t cw = width & ~1u, chh = (width * 3 / 4) & ~1u;
    sources.push_back({"chart", true, chart_scene(cw, chh), cw, chh});
    sources.push_back({"strokes", true, strokes_scene(cw, chh), cw, chh});
    sources.push_back({"girders", true, girders_scene(cw, chh), cw, chh});
    for (const std::string &p : photos) {
        uint32_t w, h;
        photo_size(p, width, w, h);
        const size_t slash = p.find_last_of('/');
        sources.push_back({slash == std::string::npos ? p : p.substr(slash + 1), false, photo_scene(p, w, h), w, h});
    }
    Library lib(false);
    std::vector<Case> cases;
    for (const Source &s : sources) {
        // Cleaned references: a photograph's own lateral aberration, where it is clearly
        // measured, undone in the scene before anything is added (the charts have none).
        cac_lateral_model_t ownModel;
        Frame plain = render_ab(s.scene, s.w, s.h, 0, 0);
        const bool own = cleaned && !s.chart && own_aberration(lib, plain, ownModel);
        const cac_lateral_model_t *o = own ? &ownModel : nullptr;
        auto clean = std::make_shared<const Frame>(own ? render_ab(s.scene, s.w, s.h, 0, 0, o) : std::move(plain));
        auto band = std::make_shared<const std::vector<uint8_t>>(edge_band(*clean));
        const double as[] = {0.002, 0.004, 0.003, 0}, sig[] = {0, 0, 0.8, 0};
        for (int v = 0; v < 4; ++v) {
            Case c{s.name, s.chart, v, clean, band, v == 3 ? *clean : render_ab(s.scene, s.w, s.h, as[v], sig[v], o), Frame{}, {}};
            c.realigned = c.before;
            LateralChoice realign = LateralChoice::parse("auto");
            realign.residual = false;  // the stage comes from the candidates
            Realigner r(lib, realign, 4);
            if (r.process(c.realigned).status != 0) std::fprintf(stderr, "%s: realignment failed\n", s.name.c_str());
            c.model = r.model();
            if (v < 3 && cac_lateral_model_is_identity(&c.model, s.w, s.h))
                std::fprintf(stderr, "%s %s left alone: %s\n", s.name.c_str(), kVariants[v],
                             left_alone_reason(r.estimate(), photo_gate(), s.w, s.h).c_str());
            cases.push_back(std::move(c));
        }
        std::fprintf(stderr, "rendered %s%s%s\n", s.name.c_str(), own ? ", own aberration undone: " : "",
                     own ? model_line(ownModel).c_str() : "");
    }
    std::printf("references: %s\n", cleaned ? "cleaned (the photographs' own lateral aberration undone where measured)"
                                            : "as-is (the photographs' own lateral aberration kept)");

    cac_residual_options_t defaults;
    cac_residual_options_default(&defaults);
    std::vector<Candidate> cands;
    {
        Candidate path{"default path", nullptr, true, true, nullptr, residual_options()};
        path.runs = kResidualRuns;
        path.hostOptions = true;
        cands.push_back(path);
        Candidate without = path;
        without.name = "default path without the clean-up", without.cleanup = false;
        cands.push_back(without);
        // The library's fringe median before the first clamp and after the last, at a luma
        // range of 120 after every model that moves, and as the default path runs it when
        // on: at kMedianRangeOn after a model that shifts the corners by kMedianMinShift or more.
        Candidate median = path;
        median.hostOptions = false;
        median.name = "default path with the fringe median T120";
        median.options.medianBefore = median.options.medianAfter = 120;
        cands.push_back(median);
        Candidate gated = path;
        char name[96];
        std::snprintf(name, sizeof name, "default path with the fringe median T%u from %.1f px", kMedianRangeOn,
                      kMedianMinShift);
        gated.name = name;
        gated.medianRange = kMedianRangeOn;
        if (kMedianRange != kMedianRangeOn) cands.push_back(gated);
    }
    // The stage as the default path runs it, without the library's fringe median: the
    // lab's prototypes below go around it.
    cac_residual_options_t stageOnly = residual_options();
    stageOnly.medianBefore = stageOnly.medianAfter = 0;
    cands.push_back({"one run at the library's defaults, clean-up", nullptr, true, true, nullptr, defaults});
    // The fringe-gated median after the stage (the default path's), over its gates.
    if (fringeGate) {
        auto add = [&](const GatedMedian &g, const char *extra) {
            char name[96];
            std::snprintf(name, sizeof name, "gated median r%d T%.0f u%.2f tol%.0f cap%.0f%s", g.r, g.T, g.unexplained,
                          g.lumaTol, g.maxMove, extra);
            Candidate c{name, nullptr, true, true, nullptr, stageOnly};
            c.runs = kResidualRuns;
            c.after = [g](Frame &f) { gated_median(f, g); };
            cands.push_back(c);
        };
        auto where = [&](const GatedMedian &g, const char *extra, int at) {
            add(g, extra);
            Candidate &c = cands.back();
            if (at & 1) c.before = c.after;
            if (!(at & 2)) c.after = nullptr;
            if (at & 4) c.after = [g](Frame &f) { gated_median(f, g), gated_median(f, g); };
        };
        // The gates, after the stage.
        for (float T : {40.0f, 80.0f, 120.0f})
            for (float u : {0.3f, 0.5f, 0.7f}) {
                GatedMedian g;
                g.T = T, g.unexplained = u;
                add(g, "");
            }
        for (float tol : {20.0f, 40.0f}) {
            GatedMedian g;
            g.lumaTol = tol;
            add(g, "");
        }
        {
            GatedMedian g;
            g.neutralOnly = true;
            add(g, " neutral");
            g.maxMove = 4, g.neutralOnly = false;
            add(g, "");
            g.maxMove = 0, g.r = 1;
            add(g, "");
        }
        // The sides' agreement, before and after the stage.
        for (float sd : {6.0f, 12.0f, 20.0f})
            for (float u : {0.3f, 0.0f}) {
                GatedMedian g;
                g.T = 80, g.unexplained = u, g.sides = sd;
                char extra[48];
                std::snprintf(extra, sizeof extra, " sides%.0f before and after", sd);
                where(g, extra, 3);
            }
        // Stronger structure only, before and after the stage.
        for (float T : {120.0f, 160.0f})
            for (float u : {0.3f, 0.5f}) {
                GatedMedian g;
                g.T = T, g.unexplained = u;
                where(g, " before and after", 3);
            }
        // The same in integers, before and after the stage.
        for (int32_t u16 : {5, 8}) {
            GatedMedianFixed g;
            g.u16 = u16;
            char name[96];
            std::snprintf(name, sizeof name, "gated median in integers T80 u%d/16 before and after", u16);
            Candidate c{name, nullptr, true, true, nullptr, stageOnly};
            c.runs = kResidualRuns;
            c.before = c.after = [g](Frame &f) { gated_median_fixed(f, g); };
            cands.push_back(c);
        }
        // Different gates before and after the stage.
        for (int32_t first : {320, 480}) {
            GatedMedianFixed a, b;
            a.range4 = first, b.range4 = first == 320 ? 480 : 320;
            char name[96];
            std::snprintf(name, sizeof name, "gated median in integers T%d before, T%d after", a.range4 / 4, b.range4 / 4);
            Candidate c{name, nullptr, true, true, nullptr, stageOnly};
            c.runs = kResidualRuns;
            c.before = [a](Frame &f) { gated_median_fixed(f, a); };
            c.after = [b](Frame &f) { gated_median_fixed(f, b); };
            cands.push_back(c);
        }
        // Where it runs: after the stage, before it, both, twice after.
        for (int r : {2, 3})
            for (float u : {0.3f, 0.5f}) {
                GatedMedian g;
                g.T = 80, g.unexplained = u, g.r = r;
                if (r == 3) where(g, "", 2);  // r2 T80 after the stage is in the grid above
                where(g, " before the stage", 1);
                where(g, " before and after", 3);
                where(g, " twice after", 4);
            }
    }
    if (!sweep && !runs && !fringeGate) {
        cands.push_back({"path before the stage: realignment, clean-up", nullptr, true});
        cands.push_back({"realignment alone", nullptr, false});
        cands.push_back({"clamp T30 over4", [](Frame &f) { clamp_rule(f, 30, 4); }, true});
        cands.push_back({"guided r1 eps100 T8", [](Frame &f) { guided(f, 1, 100, 8); }, true});
        cands.push_back({"guided r2 eps100 T8", [](Frame &f) { guided(f, 2, 100, 8); }, true});
        {
            TwoSided p;
            p.D = 2, p.T = 24, p.t0 = 4, p.k = 0.25f, p.lines = true;
            cands.push_back({"two-sided D2 T24 t4 k0.25 lines", [p](Frame &f) { two_sided(f, p); }, true});
        }
        for (int v = 0; v < 4; ++v) {
            Range p;
            p.D = 1, p.T = 40, p.over = 3, p.lines = v > 0, p.lineT = 50, p.lineSign = v > 1, p.useG = v == 3;
            const char *names[] = {"range T40 over3", "range T40 over3 lines50", "range T40 over3 lines50 sign",
                                   "range T40 over3 lines50 sign, green guide"};
            cands.push_back({names[v], [p](Frame &f) { range_clamp(f, p); }, true});
            if (v == 2)
                cands.push_back({"range T40 over3 lines50 sign, no clean-up", [p](Frame &f) { range_clamp(f, p); }, false});
        }
    }
    if (withLib || sweep) {
        cands.push_back({"library stage", [&lib](Frame &f) { library_stage(lib, f, 4); }, true});
        cands.push_back({"library stage, no clean-up", [&lib](Frame &f) { library_stage(lib, f, 4); }, false});
    }
    // The sweep: the stage's options, then the clean-up's tuning after it.
    std::vector<std::unique_ptr<Tuning>> tunings;
    if (runs) {
        for (int k : {1, 2, 3})
            for (uint32_t o : {0u, 1u, 2u, 3u}) {
                cac_residual_options_t opt = defaults;
                opt.overshoot = o;
                char name[64];
                std::snprintf(name, sizeof name, "stage %d times, over %u", k, o);
                Candidate c{name, nullptr, true, true, nullptr, opt};
                c.runs = k;
                cands.push_back(c);
            }
        {
            Candidate c{"default path, and the stage once where nothing moved", nullptr, true, true, nullptr, residual_options()};
            c.runs = kResidualRuns, c.onceUnmoved = true;
            cands.push_back(c);
        }
        // The range rule with the sides 2 positions away (or 1, then 2 where 1 finds no edge).
        for (int nearest = 0; nearest < 2; ++nearest)
            for (int twice = 0; twice < 2; ++twice) {
                Range p;
                p.D = 2, p.T = 40, p.over = 1, p.lines = true, p.lineT = 50, p.lineSign = true, p.nearest = nearest;
                char name[80];
                std::snprintf(name, sizeof name, "range D%s2 over1 lines50 sign%s", nearest ? "1-" : "", twice ? ", twice" : "");
                cands.push_back({name, [p, twice](Frame &f) { range_clamp(f, p); if (twice) range_clamp(f, p); }, true});
            }
        // The stage on every frame, whatever the realignment did: what it adds to unfringed pictures.
        for (uint32_t o : {0u, 1u, 3u}) {
            cac_residual_options_t opt = defaults;
            opt.overshoot = o;
            char name[64];
            std::snprintf(name, sizeof name, "stage twice on every frame, over %u", o);
            cands.push_back({name, [&lib, opt](Frame &f) { library_stage(lib, f, 4, &opt), library_stage(lib, f, 4, &opt); }, true});
        }
    }
    if (sweep) {
        for (uint32_t e : {24u, 32u, 40u, 48u})
            for (uint32_t l : {0u, 30u, 40u, 50u, 70u})
                for (uint32_t o : {0u, 1u, 3u}) {
                    cac_residual_options_t opt = defaults;
                    opt.edgeStep = e, opt.lineDepth = l, opt.overshoot = o;
                    char name[64];
                    std::snprintf(name, sizeof name, "stage x%d edge %u line %u over %u", kResidualRuns, e, l, o);
                    Candidate c{name, nullptr, true, true, nullptr, opt};
                    c.runs = kResidualRuns;
                    cands.push_back(c);
                }
        for (int edgeTH : {10, 20, 30, 40, 60})
            for (int lumaTH : {130, 160, 190, 222}) {
                auto t = std::make_unique<Tuning>(cleanup_tuning());
                t->threshold.edgeTH = int16_t(edgeTH), t->threshold.lumaTH = uint8_t(lumaTH);
                char name[64];
                std::snprintf(name, sizeof name, "clean-up edgeTH %d lumaTH %d", edgeTH, lumaTH);
                Candidate c{name, nullptr, true, true, t.get(), residual_options()};
                c.runs = kResidualRuns;
                cands.push_back(c);
                tunings.push_back(std::move(t));
            }
    }

    std::printf("%-44s %6s %6s | %5s %5s %5s | %5s %5s %5s | %6s %6s | %6s %5s %s\n", "candidate", "band", "vs in",
                "ph a2", "a4", "blur", "ch a2", "a4", "blur", "clean+", "worst", "out+", "worse", "beats peer");
    {
        double in[2][3] = {}, all = 0;
        int n[2][3] = {}, na = 0;
        for (const Case &c : cases) {
            if (c.variant == 3) continue;
            const double b = fringe(c.before, *c.clean, *c.band).band;
            in[c.chart][c.variant] += b, ++n[c.chart][c.variant], all += b, ++na;
        }
        std::printf("%-44s %6.2f %6s | %5.2f %5.2f %5.2f | %5.2f %5.2f %5.2f |\n", "input", all / na, "", in[0][0] / n[0][0],
                    in[0][1] / n[0][1], in[0][2] / n[0][2], in[1][0] / n[1][0], in[1][1] / n[1][1], in[1][2] / n[1][2]);
    }
    // The peer: a chroma median in the edge band on the input, at its best window.
    std::vector<Fringe> peer;
    double peerBest = 1e9;
    for (int r : {1, 2, 3}) {
        char name[64];
        std::snprintf(name, sizeof name, "peer: chroma median %dx%d in the band", 2 * r + 1, 2 * r + 1);
        std::vector<Fringe> out;
        for (const Case &c : cases) {
            Frame f = c.before;
            chroma_median(f, r);
            out.push_back(fringe(f, *c.clean, *c.band));
        }
        report(name, cases, out, nullptr, perCase && !sweep);
        double sum = 0;
        for (size_t k = 0; k < cases.size(); ++k)
            if (cases[k].variant != 3) sum += out[k].band;
        if (sum < peerBest) peerBest = sum, peer = std::move(out);
    }
    for (const Candidate &cand : cands)
        report(cand.name, cases, run_candidate(lib, cases, cand), &peer,
               perCase && (runs || fringeGate || cand.name == "default path"));
    return 0;
}
