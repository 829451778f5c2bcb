// Chart-like frames with known lateral aberration for the realignment: a
// chart drawn in display RGB with red and blue imaged through a lens model and
// a lens-like blur, converted to full-range BT.601 NV12/NV21, in frames with
// their chroma order and any strides. model(), unwarp() and bt601_luma() are
// warped.h's.
#pragma once

#include <cstdint>
#include <vector>

#include "cac_lateral.h"
#include "warped.h"

namespace lateral_test {

cac_lateral_frame_t frame_of(uint8_t *pY, uint8_t *pC, uint32_t width, uint32_t height,
                             uint32_t yStride, uint32_t cStride, uint32_t order);

// A frame with owned planes; strides of 0 mean the tightest ones.
struct Nv {
    Nv(uint32_t width, uint32_t height, uint32_t order = 0, uint32_t yStride = 0, uint32_t cStride = 0);

    uint32_t width, height, order, yStride, cStride;
    std::vector<uint8_t> y, c;

    cac_lateral_frame_t frame();
    uint8_t &luma(uint32_t x, uint32_t row) { return y[size_t(row) * yStride + x]; }
    uint8_t luma(uint32_t x, uint32_t row) const { return y[size_t(row) * yStride + x]; }
    // Cb (k = 0) or Cr (k = 1) of chroma pair (x, row), whatever the order.
    uint8_t cb_cr(uint32_t x, uint32_t row, int k) const {
        return c[size_t(row) * cStride + 2 * x + (order ? 1 - k : k)];
    }
};

// The chart: squares, thin bars and discs, light on dark and dark on light,
// mostly grey with two coloured discs. Values 0..255 per channel at luma
// coordinates of a width x height frame.
void chart_rgb(double x, double y, uint32_t width, uint32_t height, double rgb[3]);

// The chart with red and blue imaged through `lens` (null: no aberration), as
// `order` frame of the given strides; each pixel the mean of 4 x 4 samples,
// then a blur of about one pixel as a lens gives.
Nv aberrated_chart(uint32_t width, uint32_t height, const cac_lateral_model_t *lens,
                   uint32_t order = 0, uint32_t yStride = 0, uint32_t cStride = 0);

// Mean absolute difference of Cb and Cr (over both) between two frames of one size.
double chroma_error(const Nv &a, const Nv &b);
// Mean absolute difference of luma.
double luma_error(const Nv &a, const Nv &b);

// A request over the frame with the model and thread count.
cac_lateral_request_t request(Nv &f, const cac_lateral_model_t *m, uint32_t threads = 1);

}  // namespace lateral_test
