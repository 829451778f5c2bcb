// residual_lab: compares candidate methods for the stage after the realignment (red and
// blue rebuilt at strong edges) on a set of pictures with known aberration, in float.
// Not part of the tool: an experiment that chose the library's method, kept so that the
// choice can be rerun.
//
//   residual_lab [--width 960] [--lib] photo.jpg ...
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

#if __has_include("cac_residual.h")
#include "cac_residual.h"
#define HAVE_RESIDUAL 1
#endif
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
Frame render_ab(const Scene &scene, uint32_t width, uint32_t height, double a, double sigma) {
    const double cx = width / 2.0, cy = height / 2.0;
    const double sr = 1 + a, sb = 1 - a;
    constexpr int kSub = 4;
    std::vector<float> lin(size_t(width) * height * 3);
    auto rows = [&](uint32_t first, uint32_t step) {
        for (uint32_t y = first; y < height; y += step)
            for (uint32_t x = 0; x < width; ++x) {
                float acc[3] = {0, 0, 0};
                for (int j = 0; j < kSub; ++j)
                    for (int i = 0; i < kSub; ++i) {
                        const double px = x + (i + 0.5) / kSub - cx, py = y + (j + 0.5) / kSub - cy;
                        acc[0] += scene(cx + px / sr, cy + py / sr).r;
                        acc[1] += scene(cx + px, cy + py).g;
                        acc[2] += scene(cx + px / sb, cy + py / sb).b;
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

#ifdef HAVE_RESIDUAL
// The library's stage, with its defaults.
void library_stage(Library &lib, Frame &f, uint32_t threads) {
    cac_residual_request_t req{};
    req.size = sizeof(req);
    req.frame = lateral_view(f);
    req.numThreads = threads;
    cac_residual_options_default(&req.options);
    const FrameResult r = lib.call([&] { return cac_residual_apply(&req); });
    if (r.status != 0) std::fprintf(stderr, "cac_residual_apply failed\n");
}
#endif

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
};

}  // namespace

int main(int argc, char **argv) {
    uint32_t width = 960;
    bool withLib = false, perCase = false;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--width") && i + 1 < argc) width = uint32_t(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--lib")) withLib = true;
        else if (!std::strcmp(argv[i], "--cases")) perCase = true;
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
    const Tuning plain = Tuning::defaults(), cleanup = cleanup_tuning();
    std::vector<Case> cases;
    for (const Source &s : sources) {
        auto clean = std::make_shared<const Frame>(render_ab(s.scene, s.w, s.h, 0, 0));
        auto band = std::make_shared<const std::vector<uint8_t>>(edge_band(*clean));
        const double as[] = {0.002, 0.004, 0.003, 0}, sig[] = {0, 0, 0.8, 0};
        for (int v = 0; v < 4; ++v) {
            Case c{s.name, s.chart, v, clean, band, v == 3 ? *clean : render_ab(s.scene, s.w, s.h, as[v], sig[v]), Frame{}, {}};
            c.realigned = c.before;
            LateralChoice realign = LateralChoice::parse("auto");
            realign.residual = false;  // the stage comes from the candidates
            Realigner r(lib, realign, 4);
            if (r.process(c.realigned).status != 0) std::fprintf(stderr, "%s: realignment failed\n", s.name.c_str());
            c.model = r.model();
            cases.push_back(std::move(c));
        }
        std::fprintf(stderr, "rendered %s\n", s.name.c_str());
    }

    std::vector<Candidate> cands;
    cands.push_back({"default path", nullptr, true});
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
        if (v == 2) cands.push_back({"range T40 over3 lines50 sign, no clean-up", [p](Frame &f) { range_clamp(f, p); }, false});
    }
#ifdef HAVE_RESIDUAL
    if (withLib) {
        cands.push_back({"library stage", [&lib](Frame &f) { library_stage(lib, f, 4); }, true});
        cands.push_back({"library stage, no clean-up", [&lib](Frame &f) { library_stage(lib, f, 4); }, false});
        cands.push_back({"library stage after a model that moves", nullptr, true, true});
    }
#endif

    std::printf("%-44s %6s %6s | %5s %5s %5s | %5s %5s %5s | %6s %6s | %6s %5s\n", "candidate", "band", "vs in",
                "ph a2", "a4", "blur", "ch a2", "a4", "blur", "clean+", "worst", "out+", "worse");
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
    for (const Candidate &cand : cands) {
        double g[2][3] = {}, all = 0, inAll = 0, cleanSum = 0, cleanWorst = 0, outWorst = -1e9;
        int n[2][3] = {}, na = 0, nc = 0, worse = 0;
        std::vector<std::string> lines;
        for (const Case &c : cases) {
            Frame f = c.realigned;
            if (cand.run) cand.run(f);
#ifdef HAVE_RESIDUAL
            if (cand.libAfterMove && !cac_lateral_model_is_identity(&c.model, f.width, f.height)) library_stage(lib, f, 4);
#endif
            if (cand.cleanup) {
                const Tuning &t = cac_lateral_model_is_identity(&c.model, f.width, f.height) ? plain : cleanup;
                lib.process(f, t);
            }
            const Fringe in = fringe(c.before, *c.clean, *c.band), out = fringe(f, *c.clean, *c.band);
            outWorst = std::max(outWorst, out.outside - in.outside);
            if (c.variant == 3) {
                cleanSum += out.band, ++nc, cleanWorst = std::max(cleanWorst, out.band);
            } else {
                g[c.chart][c.variant] += out.band, ++n[c.chart][c.variant], all += out.band, inAll += in.band, ++na;
                if (out.band > in.band) ++worse;
            }
            if (perCase) {
                char line[160];
                std::snprintf(line, sizeof line, "    %-36s %-5s in %6.2f out %6.2f (%+4.0f%%)", c.image.c_str(),
                              (const char *[]){"a2", "a4", "blur", "clean"}[c.variant], in.band, out.band,
                              in.band > 0 ? 100 * (out.band - in.band) / in.band : 0.0);
                lines.push_back(line);
            }
        }
        std::printf("%-44s %6.2f %+5.0f%% | %5.2f %5.2f %5.2f | %5.2f %5.2f %5.2f | %6.3f %6.3f | %+6.3f %5d\n",
                    cand.name.c_str(), all / na, 100 * (all - inAll) / inAll, g[0][0] / n[0][0], g[0][1] / n[0][1],
                    g[0][2] / n[0][2], g[1][0] / n[1][0], g[1][1] / n[1][1], g[1][2] / n[1][2], cleanSum / nc, cleanWorst,
                    outWorst, worse);
        for (const std::string &l : lines) std::printf("%s\n", l.c_str());
        std::fflush(stdout);
    }
    return 0;
}
