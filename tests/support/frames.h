// Frames and requests for tests: owned planes, scratch planes and curves.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cac.h"

namespace cac_test {

using GammaCurve = std::array<uint16_t, 64>;

// Entry j: base 4j, increment 4; both tables built from it are the identity.
GammaCurve identity_curve();

// A frame with its scratch planes. Strides of 0 mean "the width".
struct Frame {
    Frame(uint32_t width, uint32_t height, uint32_t y_stride = 0, uint32_t c_stride = 0);

    uint32_t width, height, y_stride, c_stride;
    std::vector<uint8_t> y, c, tmp_y, tmp_c;

    uint8_t &luma(uint32_t x, uint32_t row) { return y[row * y_stride + x]; }
    // Byte k (0 or 1) of the chroma pair at half-resolution (x, row).
    uint8_t &chroma(uint32_t x, uint32_t row, int k) { return c[row * c_stride + 2 * x + k]; }
};

// Tuning values that let ordinary fringes through.
cac_threshold_t default_thresholds();

// A valid request over the frame, the three curves pointing at `curve`.
cac_args_t make_request(Frame &f, const GammaCurve &curve, uint32_t num_threads = 1,
                        uint32_t chroma_order = 0);

// Deterministic pseudo-random bytes.
void fill_random(std::vector<uint8_t> &bytes, uint32_t seed);

}  // namespace cac_test
