/*
 * Builds scenes as functions from continuous pixel coordinates to linear light, and renders them
 * to frames with a chosen radial offset between the colours. One scene is computed from formulas,
 * the other interpolates a decoded photograph; each carries its data in its captures, so it
 * outlives the call that built it. The renderer calls the scene from several threads at once, so a
 * scene must only read its state. Light stays linear until the samples of a pixel have been
 * averaged, and only then is it sRGB-encoded.
 */
#include "sample.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include "io.h"

namespace cactool {

namespace {

constexpr double kPi = 3.14159265358979323846;

float srgb_to_linear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}
// Clamps first, so the result fits a byte: 0.18 encodes to about 0.461 and gives 118.
uint8_t linear_to_srgb8(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
    return uint8_t(std::lround(255.0f * e));
}

// Linear-light reflectances of the chart's inks.
constexpr Rgb kPaper{0.80f, 0.80f, 0.80f};
constexpr Rgb kInk{0.015f, 0.015f, 0.015f};
constexpr Rgb kGrey{0.18f, 0.18f, 0.18f};
// The chart indexes these with 0 to 4, so the count must match its test of k.
constexpr Rgb kPatches[] = {
    {0.45f, 0.04f, 0.03f},  // red
    {0.05f, 0.30f, 0.06f},  // green
    {0.03f, 0.06f, 0.40f},  // blue
    {0.55f, 0.32f, 0.22f},  // skin
    {0.20f, 0.35f, 0.60f},  // sky
};

}  // namespace

// The tests run front to back and the first hit returns, so their order decides what covers what.
Scene chart_scene(uint32_t width, uint32_t height) {
    const double w = width, h = height, cx = w / 2, cy = h / 2;
    const double star_r = 0.30 * h, tile = 0.13 * h, tilt = 7.0 * kPi / 180;
    return [=](double x, double y) -> Rgb {
        // Star of 36 spokes in the centre.
        const double dx = x - cx, dy = y - cy, r = std::hypot(dx, dy);
        if (r < star_r) {
            if (r < 0.02 * h) return kGrey;
            // Sectors of 10 degrees alternate paper and ink. An angle of exactly 2 pi gives 36,
            // even like sector 0, so there is no seam.
            const double a = std::atan2(dy, dx) + kPi;
            return int(std::floor(a / (2 * kPi) * 36)) % 2 ? kInk : kPaper;
        }
        // Slanted black tiles near the four corners, where the aberration is largest.
        for (int i = 0; i < 4; ++i) {
            const double tx = (i % 2 ? 0.88 : 0.12) * w, ty = (i / 2 ? 0.84 : 0.16) * h;
            const double ux = x - tx, uy = y - ty;
            // Turns the point into the tile's own axes, so the slanted square needs only two range
            // tests.
            const double rx = ux * std::cos(tilt) + uy * std::sin(tilt);
            const double ry = -ux * std::sin(tilt) + uy * std::cos(tilt);
            if (std::fabs(rx) < tile / 2 && std::fabs(ry) < tile / 2) {
                // A white window inside makes edges of both polarities.
                if (std::fabs(rx) < tile / 5 && std::fabs(ry) < tile / 5) return kPaper;
                return kInk;
            }
        }
        // Fine lines: vertical on the left, horizontal on the right, 1, 2 and 3 px wide.
        auto lines = [&](double along, double across, double start) {
            if (across < 0 || across > 0.16 * h) return false;
            double pos = start;
            for (int wdt : {1, 1, 2, 2, 3, 3}) {
                if (along >= pos && along < pos + wdt) return true;
                // Bars begin 0, 4, 8, 14, 20 and 28 pixels after start; each gap is the bar's
                // width plus 2.
                pos += 2 * wdt + 2;
            }
            return false;
        };
        // The second call swaps the axes, which turns the same pattern into horizontal lines.
        if (lines(x, y - 0.42 * h, 0.06 * w) || lines(y, x - (w - 0.06 * w - 0.16 * h), 0.42 * h))
            return kInk;
        // Colour patches along the top and the bottom, between the tiles.
        for (int row = 0; row < 2; ++row) {
            const double py = row ? 0.86 * h : 0.06 * h;
            if (y >= py && y < py + 0.08 * h) {
                const double x0 = 0.28 * w, pw = 0.088 * w;
                const int k = int(std::floor((x - x0) / pw));
                // With w = 1000 the pitch is 88 and the colour 70.4 wide: x = 400 gives k = 1,
                // green above and, in reversed order, sky below.
                if (x >= x0 && k >= 0 && k < 5 && std::fmod(x - x0, pw) < 0.8 * pw)
                    return kPatches[row ? 4 - k : k];
            }
        }
        return kPaper;
    };
}

void photo_size(const std::string &path, uint32_t width, uint32_t &out_w, uint32_t &out_h) {
    Frame f;
    open_reader(path, "", RawLayout{})->next(f);
    out_w = width & ~1u;
    // Scales by the width asked for, not the rounded one: 4000x3000 at 1001 gives 750.75, rounded
    // to 751, then 750 beside a width of 1000.
    out_h = uint32_t(std::lround(double(f.height) * width / f.width)) & ~1u;
}

Scene photo_scene(const std::string &path, uint32_t width, uint32_t height) {
    Frame f;
    open_reader(path, "", RawLayout{})->next(f);
    const std::vector<uint8_t> rgb = frame_to_rgb(f);
    // Shared, so copies of the returned function use one pixel buffer.
    auto lin = std::make_shared<std::vector<float>>(rgb.size());
    float lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = srgb_to_linear(i / 255.0f);
    for (size_t i = 0; i < rgb.size(); ++i) (*lin)[i] = lut[rgb[i]];
    const int pw = int(f.width), ph = int(f.height);
    const double sx = double(pw) / width, sy = double(ph) / height;
    return [=](double x, double y) -> Rgb {
        // Bilinear sample of the photograph, pixel centres at half-integers.
        const double u = std::clamp(x * sx - 0.5, 0.0, pw - 1.0), v = std::clamp(y * sy - 0.5, 0.0, ph - 1.0);
        // Stops one short of the last pixel so that x0 + 1 stays in the row: for 4000 pixels, u =
        // 3999 gives x0 = 3998 and fx = 1.
        const int x0 = std::min(int(u), pw - 2 < 0 ? 0 : pw - 2), y0 = std::min(int(v), ph - 2 < 0 ? 0 : ph - 2);
        const float fx = float(u - x0), fy = float(v - y0);
        auto at = [&](int xx, int yy, int c) { return (*lin)[(size_t(yy) * pw + xx) * 3 + c]; };
        float out[3];
        for (int c = 0; c < 3; ++c)
            out[c] = (at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx) * (1 - fy) +
                     (at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx) * fy;
        return {out[0], out[1], out[2]};
    };
}

Frame render(const Scene &scene, uint32_t width, uint32_t height, double shift, ChromaOrder order,
             const cac_lateral_model_t *own) {
    const double cx = width / 2.0, cy = height / 2.0, corner = std::hypot(cx, cy);
    // In a 1600x1200 frame corner is 1000, so a shift of 2 gives 1.002 and 0.998. The shift must
    // stay below corner in size, or a scale reaches zero.
    const double sr = 1 + shift / corner, sb = 1 - shift / corner;
    // The scene's own model: about its optical centre, in units of half the diagonal (corner).
    cac_lateral_model_t m;
    cac_lateral_model_identity(&m);
    if (own) m = *own;
    const double ox = cx + m.centerX * corner, oy = cy + m.centerY * corner;
    auto own_at = [&](const cac_lateral_channel_t &k, double &x, double &y) {
        // k1 and k3 are offsets from a scale of 1: 0.001 each gives 1.002 at a distance of corner
        // from the optical centre.
        const double dx = x - ox, dy = y - oy, s = 1 + k.k1 + k.k3 * (dx * dx + dy * dy) / (corner * corner);
        x = ox + dx * s, y = oy + dy * s;
    };
    constexpr int kSub = 4;
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    // Each worker takes every step-th row from its own first one, so no two write the same pixel
    // and no lock is needed.
    auto rows = [&](uint32_t first, uint32_t step) {
        for (uint32_t y = first; y < height; y += step)
            for (uint32_t x = 0; x < width; ++x) {
                float acc[3] = {0, 0, 0};
                for (int j = 0; j < kSub; ++j)
                    for (int i = 0; i < kSub; ++i) {
                        const double px = x + (i + 0.5) / kSub - cx, py = y + (j + 0.5) / kSub - cy;
                        // Dividing by the scale looks up where the colour came from: a larger sr
                        // reads nearer the centre, which magnifies red.
                        double rx = cx + px / sr, ry = cy + py / sr, bx = cx + px / sb, by = cy + py / sb;
                        // Applied after the added shift, since the model works on positions in the
                        // scene, not in the output.
                        if (own) own_at(m.red, rx, ry), own_at(m.blue, bx, by);
                        acc[0] += scene(rx, ry).r;
                        acc[1] += scene(cx + px, cy + py).g;
                        acc[2] += scene(bx, by).b;
                    }
                uint8_t *p = &rgb[(size_t(y) * width + x) * 3];
                for (int c = 0; c < 3; ++c) p[c] = linear_to_srgb8(acc[c] / (kSub * kSub));
            }
    };
    // hardware_concurrency may return 0, which the clamp makes 1.
    const uint32_t n = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::vector<std::thread> workers;
    for (uint32_t t = 1; t < n; ++t) workers.emplace_back(rows, t, n);
    rows(0, n);
    // The workers use this function's locals by reference, so all must end before rgb is
    // converted.
    for (std::thread &t : workers) t.join();
    return rgb_to_frame(rgb.data(), width, height, width * 3, order);
}

}  // namespace cactool
