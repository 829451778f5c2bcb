/*
 * Draws a synthetic picture whose red and blue are displaced as a lens would displace them, and
 * packs it as a semi-planar YCbCr frame. aberrated_chart() takes its RGB from cached_rgb(), which
 * calls blurred_rgb() on a miss; that samples chart_rgb(), a pure function of position, at green's
 * point and at the points Lens gives for red and blue. Chroma is averaged only after displacement
 * and blur. The frame and request records point into the Nv they come from, which must outlive
 * them.
 */
#include "aberrated.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

namespace lateral_test {

namespace {

uint8_t sat(double v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : std::lround(v))); }

// Position at which a channel shows what green shows at (x, y).
struct Lens {
    // For 400 x 300 the half diagonal is 250 pixels and the middle (199.5, 149.5), as pixel
    // centres lie on whole coordinates; a centerX of 0.01 moves it 2.5 pixels.
    Lens(const cac_lateral_model_t &m, uint32_t w, uint32_t h)
        : unit(0.5 * std::sqrt(double(w) * w + double(h) * h)),
          cx(0.5 * (w - 1.0) + m.centerX * unit), cy(0.5 * (h - 1.0) + m.centerY * unit) {}
    void through(const cac_lateral_channel_t &ch, double &x, double &y) const {
        double ux, uy;
        unwarp((x - cx) / unit, (y - cy) / unit, ch, ux, uy);
        x = cx + ux * unit;
        y = cy + uy * unit;
    }
    // unit stays declared first: members initialise in this order, and cx and cy are computed from
    // it.
    double unit, cx, cy;
};

// The blurred display RGB of the chart through `lens`, each pixel the mean of
// 4 x 4 samples; channels that look at the same point share one sample of the
// chart.
std::vector<double> blurred_rgb(uint32_t w, uint32_t h, const cac_lateral_model_t *lens) {
    std::vector<double> rgb(size_t(w) * h * 3);
    constexpr int kSub = 4;
    const Lens geometry(lens ? *lens : cac_lateral_model_t{}, w, h);
    for (uint32_t py = 0; py < h; ++py) {
        for (uint32_t px = 0; px < w; ++px) {
            double acc[3] = {0, 0, 0};
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    // For px = 10 the columns sampled are 9.625, 9.875, 10.125 and 10.375,
                    // symmetric about the pixel centre.
                    const double x = px + (sx + 0.5) / kSub - 0.5, y = py + (sy + 0.5) / kSub - 0.5;
                    double rx = x, ry = y, bx = x, by = y;
                    if (lens != nullptr) {
                        geometry.through(lens->red, rx, ry);
                        geometry.through(lens->blue, bx, by);
                    }
                    double g[3], r[3], b[3];
                    chart_rgb(x, y, w, h, g);
                    const double *pr = g, *pb = g;
                    if (rx != x || ry != y) {
                        chart_rgb(rx, ry, w, h, r);
                        pr = r;
                    }
                    // Red is settled first so that blue can reuse its sample; without a lens both
                    // stay on g and one chart_rgb() call serves all three channels.
                    if (bx == rx && by == ry) {
                        pb = pr;
                    } else if (bx != x || by != y) {
                        chart_rgb(bx, by, w, h, b);
                        pb = b;
                    }
                    acc[0] += pr[0];
                    acc[1] += g[1];
                    acc[2] += pb[2];
                }
            }
            for (int ch = 0; ch < 3; ++ch) rgb[(size_t(py) * w + px) * 3 + ch] = acc[ch] / (kSub * kSub);
        }
    }
    // Lens blur of about one pixel: [1 2 1] / 4 twice across and twice down.
    for (int pass = 0; pass < 4; ++pass) {
        // Each pass reads this copy; filtering in place would feed already blurred neighbours into
        // the next pixel.
        const std::vector<double> t = rgb;
        const bool across = pass % 2 == 0;
        for (uint32_t py = 0; py < h; ++py)
            for (uint32_t px = 0; px < w; ++px) {
                // At the border the missing neighbour is the pixel itself, giving weights 3/4 and
                // 1/4, so flat areas keep their value up to the edge.
                const uint32_t lo = across ? (px ? px - 1 : 0) : (py ? py - 1 : 0);
                const uint32_t hi = across ? (px + 1 < w ? px + 1 : px) : (py + 1 < h ? py + 1 : py);
                const size_t a = across ? size_t(py) * w + lo : size_t(lo) * w + px;
                const size_t b = across ? size_t(py) * w + hi : size_t(hi) * w + px;
                const size_t m = size_t(py) * w + px;
                for (int ch = 0; ch < 3; ++ch)
                    rgb[m * 3 + ch] = (t[a * 3 + ch] + 2 * t[m * 3 + ch] + t[b * 3 + ch]) / 4;
            }
    }
    return rgb;
}

// blurred_rgb(), each size and lens rendered once per binary: the tests ask
// for the same chart in both chroma orders, strides and colour matrices.
std::vector<double> cached_rgb(uint32_t w, uint32_t h, const cac_lateral_model_t *lens) {
    static std::mutex mutex;
    static std::map<std::vector<double>, std::vector<double>> cache;
    static size_t bytes = 0;
    // The third entry keeps "no lens" apart from a lens of all zeros. Whatever in the model
    // changes the picture must be in the key, or two lenses would share one rendering.
    std::vector<double> key{double(w), double(h), lens ? 1.0 : 0.0};
    if (lens)
        key.insert(key.end(), {lens->red.k1, lens->red.k3, lens->blue.k1, lens->blue.k3,
                               lens->centerX, lens->centerY});
    // Held while rendering too, so a second thread wanting the same chart waits and then finds it.
    // Callers get a copy, which a later clear() cannot touch.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    // Tested before the new picture is added, so the total can pass 64 MiB by one picture. At 480
    // x 360 a picture takes 4147200 bytes: 17 fit, and the next miss empties the cache.
    if (bytes > (size_t(64) << 20)) {  // bounded
        cache.clear();
        bytes = 0;
    }
    std::vector<double> rgb = blurred_rgb(w, h, lens);
    // Counted before the move below empties rgb.
    bytes += rgb.size() * sizeof(double);
    return cache.emplace(std::move(key), std::move(rgb)).first->second;
}

}  // namespace

// The planes are sized from the strides already resolved. An odd width of 5 gets chroma rows of 4
// bytes; 128 is neutral chroma, which padding keeps.
Nv::Nv(uint32_t w, uint32_t h, uint32_t o, uint32_t ys, uint32_t cs)
    : width(w), height(h), order(o), yStride(ys ? ys : w), cStride(cs ? cs : 2 * (w / 2)),
      y(size_t(h) * yStride, 0), c(size_t(h / 2) * cStride, 128) {}

cac_lateral_frame_t frame_of(uint8_t *pY, uint8_t *pC, uint32_t width, uint32_t height,
                             uint32_t yStride, uint32_t cStride, uint32_t order) {
    cac_lateral_frame_t f{};
    f.pY = pY;
    f.pC = pC;
    f.width = width;
    f.height = height;
    f.Y_stride = yStride;
    f.C_stride = cStride;
    f.chromaOrder = order;
    return f;
}

// A frame without chroma rows still gets a valid chroma pointer.
cac_lateral_frame_t Nv::frame() {
    return frame_of(y.data(), c.empty() ? y.data() : c.data(), width, height, yStride, cStride, order);
}

void chart_rgb(double x, double y, uint32_t w, uint32_t h, double rgb[3]) {
    // Cells of about 1/12 of the width; the chart is scaled to the frame.
    const double cell = (w > h ? w : h) / 12.0 + 1.0;
    const double u = x / cell, v = y / cell;
    // floor, not truncation, since samples can fall left of or above 0: u = -0.25 is cell -1 at fu
    // = 0.75.
    const long cu = long(std::floor(u)), cv = long(std::floor(v));
    const double fu = u - cu, fv = v - cv;
    double g;
    // The mask also maps negative cells to 0..3: cell (-1, 0) gives -7 & 3 = 1. Neighbouring cells
    // across or down always differ in pattern.
    switch ((cu * 7 + cv * 3) & 3) {
        case 0:  // light square on dark
            g = (fu > 0.2 && fu < 0.8 && fv > 0.2 && fv < 0.8) ? 210 : 35;
            break;
        case 1:  // dark disc on light
            g = ((fu - 0.5) * (fu - 0.5) + (fv - 0.5) * (fv - 0.5) < 0.12) ? 30 : 200;
            break;
        case 2:  // thin bars
            // Five vertical bars to a cell, each 0.07 of it wide, about 2.9 pixels in a 41 pixel
            // cell.
            g = (std::fmod(fu * 5.0, 1.0) < 0.35) ? 230 : 50;
            break;
        default:  // flat mid grey
            g = 120;
            break;
    }
    rgb[0] = rgb[1] = rgb[2] = g;
    // Two coloured discs keep colour that is not a fringe in the picture.
    const double dx = u - 2.5, dy = v - 2.5, ex = u - 8.5, ey = v - 5.5;
    if (dx * dx + dy * dy < 1.0) {
        rgb[0] = 200;
        rgb[1] = 120;
        rgb[2] = 60;
    } else if (ex * ex + ey * ey < 1.0) {
        rgb[0] = 60;
        rgb[1] = 110;
        rgb[2] = 190;
    }
}

Nv aberrated_chart(uint32_t w, uint32_t h, const cac_lateral_model_t *lens, uint32_t order,
                   uint32_t ys, uint32_t cs) {
    Nv f(w, h, order, ys, cs);
    const std::vector<double> rgb = cached_rgb(w, h, lens);
    // Y per pixel, chroma from the 2x2 means of R, G and B.
    for (uint32_t py = 0; py < h; ++py)
        for (uint32_t px = 0; px < w; ++px) {
            const double *p = &rgb[(size_t(py) * w + px) * 3];
            f.luma(px, py) = sat(bt601_luma(p[0], p[1], p[2]));
        }
    // The last column or row of an odd size has luma but no chroma.
    for (uint32_t j = 0; j < h / 2; ++j)
        for (uint32_t i = 0; i < w / 2; ++i) {
            double m[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k)
                for (int ch = 0; ch < 3; ++ch)
                    m[ch] += rgb[(size_t(2 * j + k / 2) * w + 2 * i + k % 2) * 3 + ch] / 4;
            uint8_t *pair = &f.c[size_t(j) * f.cStride + 2 * i];
            const double luma = bt601_luma(m[0], m[1], m[2]);
            // The divisors are BT.601's 2 * (1 - 0.114) and 2 * (1 - 0.299). Grey gives 128 in
            // both; the bluish disc (60, 110, 190) has luma 104.17 and so Cb 176.
            pair[order ? 1 : 0] = sat((m[2] - luma) / 1.772 + 128);
            pair[order ? 0 : 1] = sat((m[0] - luma) / 1.402 + 128);
        }
    return f;
}

// Each frame is read through its own order and stride, so NV12 compares directly with NV21. The
// loops follow a's size, which b must share; without chroma pairs the result is 0.
double chroma_error(const Nv &a, const Nv &b) {
    double sum = 0;
    size_t n = 0;
    for (uint32_t j = 0; j < a.height / 2; ++j)
        for (uint32_t i = 0; i < a.width / 2; ++i)
            for (int k = 0; k < 2; ++k, ++n) sum += std::abs(int(a.cb_cr(i, j, k)) - int(b.cb_cr(i, j, k)));
    return n ? sum / n : 0;
}

double luma_error(const Nv &a, const Nv &b) {
    double sum = 0;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x) sum += std::abs(int(a.luma(x, y)) - int(b.luma(x, y)));
    return sum / (double(a.width) * a.height);
}

// The model is held by pointer, so it must stay alive as long as the request, like f.
cac_lateral_request_t request(Nv &f, const cac_lateral_model_t *m, uint32_t threads) {
    cac_lateral_request_t r{};
    r.size = sizeof r;
    r.frame = f.frame();
    r.model = m;
    r.numThreads = threads;
    return r;
}

}  // namespace lateral_test
