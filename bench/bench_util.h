// Helpers shared by the benchmark families.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/scene.h"

namespace cac_bench {

// Evicts the data caches by walking a buffer larger than any last-level cache.
inline void flush_caches() {
    static std::vector<uint8_t> junk(64u << 20, 1);
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < junk.size(); i += 64) {
        junk[i] = static_cast<uint8_t>(junk[i] + 1);
        sink = static_cast<uint8_t>(sink + junk[i]);
    }
    (void)sink;
}

// A painted w x h frame (strides of w): the original planes, the working
// planes a call corrects, and the planes a memcpy of them is timed into.
struct PaintedPlanes {
    PaintedPlanes(uint32_t w, uint32_t h) : y0(size_t(w) * h), c0(size_t(w) * (h / 2)) {
        cac_scene::paint(y0.data(), w, c0.data(), w, w, h, 1);
        y = y0;
        c = c0;
        ty.resize(y.size());
        tc.resize(c.size());
    }
    std::vector<uint8_t> y0, c0, y, c, ty, tc;
};

// One iteration of a call measured beside a single-threaded memcpy of the
// planes: restores the working planes, then times the memcpy and the call,
// each after flushing the caches. Adds the memcpy's time to t_copy and returns
// the call's.
template <class Call>
double time_beside_copy(PaintedPlanes &p, double &t_copy, Call call) {
    using Clock = std::chrono::steady_clock;
    std::memcpy(p.y.data(), p.y0.data(), p.y.size());
    std::memcpy(p.c.data(), p.c0.data(), p.c.size());
    flush_caches();
    auto t0 = Clock::now();
    std::memcpy(p.ty.data(), p.y.data(), p.y.size());
    std::memcpy(p.tc.data(), p.c.data(), p.c.size());
    benchmark::ClobberMemory();
    t_copy += std::chrono::duration<double>(Clock::now() - t0).count();
    flush_caches();
    t0 = Clock::now();
    call();
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace cac_bench
