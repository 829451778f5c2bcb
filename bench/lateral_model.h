// The realignment request of the benchmark and the instruction-count driver:
// 1.5 pixels of aberration at the corners (red out, blue in), with or without
// a cubic term, over a tightly packed NV12 frame, the caller's scratch.
#pragma once

#include <cmath>
#include <vector>

#include "cac_lateral.h"

namespace cac_bench {

inline cac_lateral_model_t corner_model(uint32_t w, uint32_t h, bool cubic) {
    const double k = 1.5 / (0.5 * std::sqrt(double(w) * w + double(h) * h));
    cac_lateral_model_t m;
    cac_lateral_model_identity(&m);
    m.red.k1 = k;
    m.blue.k1 = -k;
    if (cubic) {
        m.red.k3 = 0.5 * k;
        m.blue.k3 = -0.5 * k;
    }
    return m;
}

inline cac_lateral_request_t lateral_request(uint8_t *y, uint8_t *c, uint32_t w, uint32_t h,
                                             const cac_lateral_model_t &m, uint32_t threads,
                                             std::vector<uint8_t> &scratch) {
    scratch.resize(cac_lateral_scratch_bytes(w, h));
    cac_lateral_request_t r{};
    r.size = sizeof r;
    r.frame = {y, c, w, h, w, w, 0};
    r.model = &m;
    r.numThreads = threads;
    r.pScratch = scratch.data();
    r.scratchBytes = scratch.size();
    return r;
}

}  // namespace cac_bench
