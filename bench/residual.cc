// The residual stage on whole frames through cac_residual_apply beside a
// single-threaded memcpy of the frame's two planes, measured in the same
// iterations with the caches flushed before each.
//   x_memcpy  stage time / memcpy time
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench_util.h"
#include "cac_residual.h"
#include "cac_workers.h"
#include "kernels/kernels.h"
#include "support/scene.h"

namespace {

// Arguments: width, height, threads, form (0: portable, 1: the best this processor has),
// context (0: threads started per call, 1: a workers context of that many threads,
// kept between calls), the fringe median's least luma range before and after the clamp
// (0: off, the library's default; 120: the default path's).
void BM_ResidualApply(benchmark::State &state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    cac_bench::PaintedPlanes p(w, h);
    cac_residual_request_t r{};
    r.size = sizeof r;
    r.frame = {p.y.data(), p.c.data(), w, h, w, w, 0};
    r.numThreads = uint32_t(state.range(2));
    r.colorMatrix = CAC_LATERAL_BT601_FULL;
    cac_residual_options_default(&r.options);
    r.options.medianBefore = r.options.medianAfter = uint32_t(state.range(5));

    cac_workers_t *pool = nullptr;
    if (state.range(4) != 0 && cac_workers_create(r.numThreads, &pool) != 0) {
        state.SkipWithError("no workers context");
        return;
    }
    const uint32_t mask = cac::set_cpu_mask(state.range(3) != 0 ? cac::kCpuAll : 0);
    double t_apply = 0, t_copy = 0;
    for (auto _ : state) {
        const double t = cac_bench::time_beside_copy(p, t_copy, [&] {
            if ((pool ? cac_residual_apply_on(pool, &r) : cac_residual_apply(&r)) != 0)
                state.SkipWithError("residual stage failed");
        });
        state.SetIterationTime(t);
        t_apply += t;
    }
    cac::set_cpu_mask(mask);
    cac_workers_destroy(pool);
    state.counters["x_memcpy"] = t_apply / t_copy;
    state.counters["memcpy_ms"] = benchmark::Counter(t_copy * 1e3 / double(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.y.size() + p.c.size()));
}

void ResidualArgs(benchmark::internal::Benchmark *b) {
    for (int form : {1, 0})
        for (int t : {1, 2, 4, 8}) b->Args({4000, 3000, t, form, 0, 0});
    // A host's setting: the threads of a context, not started per call (on a busy
    // processor the start and join of threads can cost more than the stage).
    for (int t : {2, 4, 8}) b->Args({4000, 3000, t, 1, 1, 0});
    for (int pool : {0, 1}) {
        for (int t : {1, 4}) b->Args({640, 480, t, 1, pool, 0});
        b->Args({1920, 1080, 1, 1, pool, 0})->Args({1920, 1080, 4, 1, pool, 0});
    }
    // With the fringe median before and after the clamp, in the vector forms and the portable one.
    for (int form : {1, 0})
        for (int t : {1, 4}) b->Args({4000, 3000, t, form, 1, 120});
}

}  // namespace

BENCHMARK(BM_ResidualApply)
    ->Apply(ResidualArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
