// The chart frame of the estimation benchmark and its instruction-count
// driver: slanted squares of 2% of the frame height, 1.5 pixels of aberration
// at the corners (red out, blue in), rendered in linear light, NV12.
#pragma once

#include <cmath>

#include "lateral/warped.h"

namespace cac_bench {

inline cac_test::Frame lateral_chart(uint32_t w, uint32_t h) {
    const double norm = std::sqrt(double(w) * w + double(h) * h) / 2;
    const double k = 1.5 / norm;
    return lateral_test::render(lateral_test::chart(w, h, 9.0, 0.02 * h + 8), w, h,
                                lateral_test::model(k, -k), 0, 0, 0, 1);
}

}  // namespace cac_bench
