/*
 * Converts frames between memory layouts, level ranges and RGB, returning a new result and leaving
 * the input as it was. A frame keeps its chroma as interleaved pairs, while the libyuv colour
 * converters take Cb and Cr as separate planes, so the pairs are split on the way to RGB and
 * merged on the way back. The frame's chroma order decides which byte of a pair is Cb, and its
 * full_range flag picks the conversion.
 */
#include "frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

namespace cactool {

// Only picture bytes are copied, not row padding, since the strides may differ. Going through cb()
// and cr() swaps the pairs when the orders differ.
Frame repack(const Frame &f, ChromaOrder order, uint32_t y_stride, uint32_t c_stride) {
    Frame out(f.width, f.height, order, y_stride, c_stride);
    out.full_range = f.full_range;
    for (uint32_t r = 0; r < f.height; ++r)
        std::memcpy(&out.y[size_t(r) * out.y_stride], &f.y[size_t(r) * f.y_stride], f.width);
    for (uint32_t r = 0; r < f.crows(); ++r)
        for (uint32_t x = 0; x < f.pairs(); ++x) out.set_chroma(x, r, f.cb(x, r), f.cr(x, r));
    return out;
}

namespace {
// Separate Cb and Cr planes of a frame, as the J420 converters take them.
struct Planar {
    // u must stay declared before v, whose size is taken from it.
    std::vector<uint8_t> u, v;
    explicit Planar(const Frame &f) : u(size_t(f.pairs()) * f.crows()), v(u.size()) {
        const bool crcb = f.order == ChromaOrder::CrCb;
        libyuv::SplitUVPlane(f.c.data(), int(f.c_stride), crcb ? v.data() : u.data(), int(f.pairs()),
                             crcb ? u.data() : v.data(), int(f.pairs()), int(f.pairs()),
                             int(f.crows()));
    }
};
}  // namespace

std::vector<uint8_t> frame_to_rgb(const Frame &f) {
    Planar p(f);
    std::vector<uint8_t> rgb(size_t(f.width) * f.height * 3);
    (f.full_range ? libyuv::J420ToRAW : libyuv::I420ToRAW)(f.y.data(), int(f.y_stride), p.u.data(), int(f.pairs()),
                                                           p.v.data(), int(f.pairs()), rgb.data(), int(f.width * 3),
                                                           int(f.width), int(f.height));
    return rgb;
}

// Luma 16 to 235 stretches to 0 to 255, and chroma is scaled about 128, which stays put. Chroma
// 240 gives 255.5, rounds to 256 and is clamped to 255.
Frame to_full_range(const Frame &f) {
    if (f.full_range) return f;
    uint8_t ly[256], lc[256];
    for (int v = 0; v < 256; ++v) {
        ly[v] = uint8_t(std::clamp(std::lround((v - 16) * 255.0 / 219.0), 0L, 255L));
        lc[v] = uint8_t(std::clamp(std::lround((v - 128) * 255.0 / 224.0 + 128), 0L, 255L));
    }
    Frame g = f;
    for (uint8_t &b : g.y) b = ly[b];
    // Cb and Cr share one table, so the chroma order does not matter here.
    for (uint8_t &b : g.c) b = lc[b];
    g.full_range = true;
    return g;
}

Frame rgb_to_frame(const uint8_t *rgb, uint32_t width, uint32_t height, uint32_t stride,
                   ChromaOrder order) {
    Frame f(width, height, order);
    std::vector<uint8_t> u(size_t(f.pairs()) * f.crows()), v(u.size());
    libyuv::RAWToJ420(rgb, int(stride), f.y.data(), int(f.y_stride), u.data(), int(f.pairs()),
                      v.data(), int(f.pairs()), int(width), int(height));
    const bool crcb = order == ChromaOrder::CrCb;
    libyuv::MergeUVPlane(crcb ? v.data() : u.data(), int(f.pairs()), crcb ? u.data() : v.data(),
                         int(f.pairs()), f.c.data(), int(f.c_stride), int(f.pairs()), int(f.crows()));
    return f;
}

}  // namespace cactool
