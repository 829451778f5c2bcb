// The two luma kernels over the luma of whole frames, single thread, each beside
// memcpy of the same input bytes and libyuv's 2x2 box downscale of the frame's
// luma, measured side by side in every iteration and reported as ratios:
//   x_box    kernel time / box downscale time
//   x_memcpy kernel time / memcpy time
// "warm": each call follows one of the same call, so its planes are as cached as
// they can be; "cold": the caches are flushed before each call, as on the
// device, whose frames never fit in cache. The averaging reads the frame's
// luma; the edge map reads its half-resolution luma (the averaging's output).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "cac.h"
#include "kernels/kernels.h"

#if defined(CAC_HAVE_LIBYUV)
#include <libyuv/scale.h>
#endif

namespace {

using cac::AverageFn;
using cac::EdgeMapFn;

struct Planes {
    int w, h;
    std::vector<uint8_t> luma, half, box, copy;
    std::vector<int8_t> map;

    Planes(int width, int height)
        : w(width), h(height), luma(size_t(width) * height),
          half(size_t(width / 2) * (height / 2)), box(half.size()), copy(luma.size()),
          map(half.size()) {
        uint32_t x = 1;
        for (uint8_t &b : luma) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
        cac::kernels_for(0).average(luma.data(), w, h, w, half.data(), w / 2);
    }
};

// Seconds of one call: after a flush when cold, after an identical call when warm.
template <typename F>
double timed(bool cold, F &&f) {
    if (cold)
        cac_bench::flush_caches();
    else
        f();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(t1 - t0).count();
}

void box_downscale(Planes &p) {
#if defined(CAC_HAVE_LIBYUV)
    libyuv::ScalePlane(p.luma.data(), p.w, p.w, p.h, p.box.data(), p.w / 2, p.w / 2, p.h / 2,
                       libyuv::kFilterBox);
#else
    (void)p;
#endif
}

// The kernel's time is the benchmark's; the references' go into the ratios.
template <typename Kernel>
void run(benchmark::State &state, Planes &p, size_t input_bytes, Kernel &&kernel) {
    const bool cold = state.range(2) != 0;
    double t_kernel = 0, t_box = 0, t_copy = 0;
    for (auto _ : state) {
        const double t = timed(cold, kernel);
        state.SetIterationTime(t);
        t_kernel += t;
        t_box += timed(cold, [&] { box_downscale(p); });
        t_copy += timed(cold, [&] { std::memcpy(p.copy.data(), p.luma.data(), input_bytes); });
    }
#if defined(CAC_HAVE_LIBYUV)
    state.counters["x_box"] = t_kernel / t_box;
#endif
    state.counters["x_memcpy"] = t_kernel / t_copy;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input_bytes));
    state.SetLabel(cold ? "cold" : "warm");
}

Planes &planes(int w, int h) {
    static std::vector<Planes *> all;
    for (Planes *p : all)
        if (p->w == w && p->h == h) return *p;
    all.push_back(new Planes(w, h));
    return *all.back();
}

void BM_Average(benchmark::State &state, AverageFn fn) {
    Planes &p = planes(int(state.range(0)), int(state.range(1)));
    run(state, p, p.luma.size(),
        [&] { fn(p.luma.data(), p.w, p.h, p.w, p.half.data(), p.w / 2); });
}

void BM_EdgeMap(benchmark::State &state, EdgeMapFn fn) {
    Planes &p = planes(int(state.range(0)), int(state.range(1)));
    run(state, p, p.half.size(),
        [&] { fn(p.half.data(), p.w / 2, p.h / 2, p.w / 2, 20, p.map.data()); });
}

// Warm runs for a minimum time; cold ones for a fixed count, since every call
// then costs three cache flushes beside it.
template <typename Bench, typename Fn>
void add(const char *name, Bench bench, Fn fn) {
    for (int cold : {0, 1}) {
        auto *b = benchmark::RegisterBenchmark(name, bench, fn);
        for (auto wh : {std::pair<int, int>{1920, 1080}, {3840, 2160}, {4000, 3000}})
            b->Args({wh.first, wh.second, cold});
        b->ArgNames({"w", "h", "cold"})->UseManualTime()->Unit(benchmark::kMicrosecond);
        if (cold)
            b->Iterations(30);
        else
            b->MinTime(0.2);
    }
}

// Every form of the kernel table, then the exported entry points (the table in use).
const bool kRegistered = [] {
    for (const cac::KernelForm &f : cac::kernel_forms()) {
        const cac::Kernels &k = cac::kernels_for(f.flags);
        add(("BM_Average/" + std::string(f.name)).c_str(), BM_Average, k.average);
        add(("BM_EdgeMap/" + std::string(f.name)).c_str(), BM_EdgeMap, k.edge_map);
    }
    add("BM_Average/exported", BM_Average, AverageFn(cac_421_average));
    add("BM_EdgeMap/exported", BM_EdgeMap, EdgeMapFn(cac_edge_filter2));
    return true;
}();

}  // namespace
