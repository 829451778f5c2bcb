/*
 * Turns a pair of frames into RGB pictures for looking at a correction. One path colours the
 * pixels whose chroma differs over a darkened copy of the first frame's luma; the other converts
 * both frames to RGB and copies the same rectangle of each into one image. That rectangle can come
 * from text parsed here, but is checked against the frame only when the picture is built. Sizes
 * come from the first frame, so the second must match it.
 */
#include "visual.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "args.h"

namespace cactool {

Image change_mask(const Frame &before, const Frame &after) {
    Image m{before.width, before.height, std::vector<uint8_t>(size_t(before.width) * before.height * 3)};
    for (uint32_t y = 0; y < before.height; ++y)
        for (uint32_t x = 0; x < before.width; ++x) {
            // One chroma pair covers 2x2 pixels, so a changed pair colours its whole block.
            const uint32_t cx = x / 2, cy = y / 2;
            const int db = int(after.cb(cx, cy)) - before.cb(cx, cy);
            const int dr = int(after.cr(cx, cy)) - before.cr(cx, cy);
            const float moved = std::sqrt(float(db * db + dr * dr));
            const float grey = before.luma(x, y) / 3.0f;
            uint8_t *p = &m.rgb[(size_t(y) * m.width + x) * 3];
            if (moved == 0) {
                p[0] = p[1] = p[2] = uint8_t(grey);
                continue;
            }
            // The tint starts at half opacity so that even a one-level move shows: over grey 50 it
            // gives 156, 29, 23. From 24 levels it hides the luma.
            const float t = std::min(1.0f, moved / 24.0f), a = 0.5f + 0.5f * t;
            p[0] = uint8_t(grey * (1 - a) + 255 * a);
            p[1] = uint8_t(grey * (1 - a) + 255 * t * a);
            p[2] = uint8_t(grey * (1 - a));
        }
    return m;
}

Crop parse_crop(const std::string &text, const char *flag) {
    std::vector<std::string> parts(1);
    for (char ch : text) {
        if (ch == ',') parts.emplace_back();
        else parts.back().push_back(ch);
    }
    if (parts.size() != 4) usage_error(std::string(flag) + " " + text + ": expected X,Y,W,H with W and H above 0");
    const std::string f = std::string(flag) + " " + text + ":";
    Crop c;
    c.x = uint32_t(parse_uint(parts[0], f + " X", 0, UINT32_MAX));
    c.y = uint32_t(parse_uint(parts[1], f + " Y", 0, UINT32_MAX));
    // At least 1, since a width of 0 would select the whole frame in compare.
    c.width = uint32_t(parse_uint(parts[2], f + " W", 1, UINT32_MAX));
    c.height = uint32_t(parse_uint(parts[3], f + " H", 1, UINT32_MAX));
    return c;
}

Image compare(const Frame &before, const Frame &after, const Crop &crop_in, uint32_t zoom) {
    Crop c = crop_in;
    if (c.width == 0) c = {0, 0, before.width, before.height};
    // Summed in 64 bits: in 32, x 10 plus width 4294967295 would wrap to 9 and pass.
    if (c.x >= before.width || c.y >= before.height || uint64_t(c.x) + c.width > before.width ||
        uint64_t(c.y) + c.height > before.height)
        usage_error("--crop " + std::to_string(c.x) + "," + std::to_string(c.y) + "," +
                    std::to_string(c.width) + "," + std::to_string(c.height) +
                    ": outside the " + std::to_string(before.width) + "x" +
                    std::to_string(before.height) + " frame");
    const std::vector<uint8_t> a = frame_to_rgb(before), b = frame_to_rgb(after);
    const uint32_t gap = 4, pw = c.width * zoom;
    Image out{2 * pw + gap, c.height * zoom, {}};
    out.rgb.assign(size_t(out.width) * out.height * 3, 255);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < pw; ++x) {
            // Integer division repeats source pixels: at zoom 3, columns 0 to 2 read c.x and
            // column 3 reads c.x + 1.
            const size_t src = (size_t(c.y + y / zoom) * before.width + c.x + x / zoom) * 3;
            std::copy_n(&a[src], 3, &out.rgb[(size_t(y) * out.width + x) * 3]);
            std::copy_n(&b[src], 3, &out.rgb[(size_t(y) * out.width + pw + gap + x) * 3]);
        }
    return out;
}

}  // namespace cactool
