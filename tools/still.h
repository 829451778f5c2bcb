// Still pictures written back in their own form: a PNG keeps its RGB(A) pixels and its
// chunks, a JPEG its chroma sampling and its markers, and only the 2x2 blocks that the
// library changed in the 4:2:0 frame change in them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame.h"

namespace cactool {

// A PNG or JPEG as it was read, beside the 4:2:0 frame made from it.
struct Original {
    bool png = true;            // else JPEG
    std::vector<uint8_t> file;  // the input's bytes, for its metadata
    bool grey = false;          // no colour: nothing to correct
    uint32_t width = 0, height = 0;
    // PNG: rows of width * channels bytes, R G B or R G B A.
    uint32_t channels = 3;
    std::vector<uint8_t> pixels;
    // JPEG: the Y, Cb and Cr planes at their own sizes, and TurboJPEG's name of their
    // sampling (-1: one it cannot write).
    int samp = -1;
    std::vector<uint8_t> plane[3];
    uint32_t pw[3] = {}, ph[3] = {};
    // Luma pixels per sample of each plane, across and down (1 to 4); 0 for a sampling
    // whose luma is not the finest or whose factors do not divide luma's, which is
    // written as 4:2:0.
    uint32_t step_x[3] = {}, step_y[3] = {};
    // Bytes of the file up to its picture's end; what follows (further pictures, a motion
    // photo's video) is kept after the picture written back.
    size_t end = 0;
    // The planes as they were decoded, shared by the copies whose planes are changed: a
    // block that still matches them keeps the file's own coefficients.
    std::shared_ptr<const std::array<std::vector<uint8_t>, 3>> decoded;
};

// Puts the change from `before` to `after` (the frame made from `o`, and the same frame
// corrected) onto the original pixels: in every 2x2 block where a luma pixel or the chroma
// pair changed, each pixel moves by its luma change and the block's chroma change, in
// full-range BT.601; every other pixel keeps its bytes. Alpha never changes. A JPEG chroma
// sample wider than a block (4:1:1) moves by the mean change of the blocks it covers.
void apply_change(Original &o, const Frame &before, const Frame &after);

// Whether the file holds metadata besides the picture: PNG chunks other than the image
// and palette ones, JPEG APP1 to APP15 or COM markers.
bool has_metadata(const Original &o);

// A PNG of the original's pixels with every chunk of its file kept but the picture's own
// (IHDR, IDAT, and the palette and colour-type chunks when the colour type changes).
std::vector<uint8_t> encode_png_like(const Original &o, const std::vector<uint8_t> &encoded);
// A JPEG with the original's APP1 to APP15 and COM markers after the encoder's header.
std::vector<uint8_t> with_jpeg_markers(const std::vector<uint8_t> &file, const uint8_t *encoded, size_t size);

}  // namespace cactool
