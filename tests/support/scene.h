// Photograph-like test content: smooth gradients, fine texture, and bright
// shapes on a darker ground whose edges carry red or blue fringes on the dark
// side. Header-only, so that the benchmarks can use it too.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>

namespace cac_scene {

inline uint8_t clamp8(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Paints a w x h frame: Y rows ys bytes apart, chroma pairs (Cb first when
// chromaOrder is 0, Cr first when 1) in rows cs bytes apart.
inline void paint(uint8_t *y, uint32_t ys, uint8_t *c, uint32_t cs, uint32_t w, uint32_t h,
                  uint32_t seed, uint32_t chromaOrder = 0) {
    std::mt19937 rng(seed);
    const uint32_t hw = w / 2, hh = h / 2;
    const int64_t W = hw ? hw : 1, H = hh ? hh : 1;
    // Shapes in half-resolution coordinates, scaled to the frame.
    const int64_t cx = int64_t(rng() % W), cy = int64_t(rng() % H);
    const int64_t r = (W < H ? W : H) / 5 + 2;
    const int64_t barX = W / 3 + int64_t(rng() % (W / 6 + 1)), barW = W / 10 + 2;
    const int64_t bandY = H / 2 + int64_t(rng() % (H / 6 + 1)), bandH = H / 12 + 2;
    auto inside = [&](int64_t x, int64_t yy) {
        const int64_t dx = x - cx, dy = yy - cy;
        if (dx * dx + dy * dy <= r * r) return true;                  // disc
        if (x >= barX && x < barX + barW) return true;                // vertical bar
        if (yy >= bandY && yy < bandY + bandH && x > W / 2) return true;  // horizontal band
        if (x + 2 * yy < W / 3) return true;                          // diagonal corner
        return false;
    };
    for (uint32_t j = 0; j < (h + 1) / 2; ++j) {
        for (uint32_t i = 0; i < (w + 1) / 2; ++i) {
            const bool in = inside(i, j);
            const int base = in ? 200 + int((i + j) % 32) : 40 + int((i * 64) / W) + int((j * 32) / H);
            bool near = false;
            for (int d = -1; d <= 1 && !near; d += 2)
                near = inside(int64_t(i) + d, j) != in || inside(i, int64_t(j) + d) != in;
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t px = 2 * i + (k & 1), py = 2 * j + (k >> 1);
                if (px < w && py < h) y[size_t(py) * ys + px] = clamp8(base + int(rng() % 7) - 3);
            }
            if (i < hw && j < hh) {
                int cb = 128 + int((i * 16) / W) - 8, cr = 128 + int((j * 12) / H) - 6;
                if (near && !in) {  // fringe on the dark side of the edge
                    if ((i / 8 + j / 8) % 2) {
                        cb += 28;
                        cr += 14;
                    } else {
                        cr += 26;
                        cb -= 6;
                    }
                }
                uint8_t *pair = c + size_t(j) * cs + 2 * size_t(i);
                pair[chromaOrder ? 1 : 0] = clamp8(cb);
                pair[chromaOrder ? 0 : 1] = clamp8(cr);
            }
        }
    }
}

}  // namespace cac_scene
