// Requests and frames for the residual stage's tests.
#pragma once

#include <cstdint>
#include <vector>

#include "lateral/aberrated.h"
#include "cac_residual.h"

namespace residual_test {

using lateral_test::Nv;

inline cac_residual_request_t request(Nv &f, uint32_t threads = 1, uint32_t matrix = CAC_LATERAL_BT601_FULL) {
    cac_residual_request_t r{};
    r.size = sizeof r;
    r.frame = f.frame();
    r.numThreads = threads;
    r.colorMatrix = matrix;
    cac_residual_options_default(&r.options);
    return r;
}

// The chart with red and blue blurred and misaligned against green: what a
// realignment leaves.
inline Nv fringed(uint32_t w, uint32_t h, uint32_t order = 0, uint32_t ys = 0, uint32_t cs = 0) {
    const cac_lateral_model_t m = lateral_test::model(0.004, -0.004, 0, 0);
    return lateral_test::aberrated_chart(w, h, &m, order, ys, cs);
}

// A row kernel's output buffers, each with `guard` bytes of 0xA5 before and after:
// a copy of the chroma row, then of three luma rows of lumaBytes each.
inline std::vector<std::vector<uint8_t>> guarded_rows(const std::vector<uint8_t> &chroma,
                                                      const std::vector<uint8_t> (&luma)[3], size_t lumaBytes,
                                                      size_t guard) {
    std::vector<std::vector<uint8_t>> out;
    out.emplace_back(guard, 0xA5);
    out[0].insert(out[0].end(), chroma.begin(), chroma.end());
    for (const std::vector<uint8_t> &l : luma) {
        out.emplace_back(guard, 0xA5);
        out.back().insert(out.back().end(), l.begin(), l.begin() + std::ptrdiff_t(lumaBytes));
    }
    for (std::vector<uint8_t> &o : out) o.insert(o.end(), guard, 0xA5);
    return out;
}

}  // namespace residual_test
