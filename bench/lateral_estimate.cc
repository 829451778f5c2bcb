// Estimation of the lateral model from one frame at a given budget of points,
// beside a single-threaded memcpy of the frame's two planes, and beside one
// single-threaded realignment of the same frame, measured in the same
// iterations, caches flushed before each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "bench_util.h"
#include "cac_lateral.h"
#include "lateral_chart.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The chart, rendered once per size.
cac_test::Frame &chart_frame(uint32_t w, uint32_t h) {
    // Function-local static, so the charts outlive each benchmark run and are shared by both
    // benchmarks here; callers get a reference to the cached frame and must not write to it.
    static std::map<uint64_t, std::unique_ptr<cac_test::Frame>> frames;
    // Width goes in the upper 32 bits and height in the lower, so 640x480 and 480x640 get
    // different keys. The cast comes before the shift, which would otherwise overflow 32 bits.
    auto &f = frames[uint64_t(w) << 32 | h];
    if (!f) f = std::make_unique<cac_test::Frame>(cac_bench::lateral_chart(w, h));
    return *f;
}

// A single-threaded realignment of `work` with `m`, on scratch of the size the
// library asks for (held in `scratch`).
cac_lateral_request_t apply_request(cac_test::Frame &work, const cac_lateral_model_t *m,
                                    std::vector<uint8_t> &scratch) {
    cac_lateral_request_t r{};
    r.size = sizeof(r);
    r.frame = lateral_test::view(work);
    r.model = m;
    r.numThreads = 1;
    scratch.resize(cac_lateral_scratch_bytes(work.width, work.height));
    r.pScratch = scratch.empty() ? nullptr : scratch.data();
    r.scratchBytes = scratch.size();
    return r;
}

// Only a failed call stops this benchmark; an estimate that is not accepted still counts, and the
// accepted counter shows it.
void BM_LateralEstimate(benchmark::State &state) {
    cac_test::Frame &f = chart_frame(uint32_t(state.range(0)), uint32_t(state.range(1)));
    const cac_lateral_frame_t v = lateral_test::view(f);
    cac_lateral_estimate_options_t o;
    cac_lateral_estimate_options_default(&o);
    if (state.range(2) > 0) o.maxPoints = uint32_t(state.range(2));
    // The vectors are zero-filled here, so their memory is already written once before the timed
    // copies.
    std::vector<uint8_t> ty(f.y.size()), tc(f.c.size());
    cac_lateral_estimate_t e{};
    double est = 0, floor = 0;
    for (auto _ : state) {
        cac_bench::flush_caches();
        auto t0 = Clock::now();
        std::memcpy(ty.data(), f.y.data(), f.y.size());
        std::memcpy(tc.data(), f.c.data(), f.c.size());
        // Nothing reads the copies, so without this barrier the compiler could drop them and the
        // floor would time nothing.
        benchmark::ClobberMemory();
        floor += seconds(t0, Clock::now());
        cac_bench::flush_caches();
        e.size = sizeof(e);
        t0 = Clock::now();
        if (cac_lateral_estimate(&v, &o, &e) != 0) state.SkipWithError("estimate failed");
        benchmark::DoNotOptimize(e);
        const double t = seconds(t0, Clock::now());
        // Only the estimate becomes the iteration's time; the memcpy and the cache flushes stay
        // out of it.
        state.SetIterationTime(t);
        est += t;
    }
    // Both sums cover the same iterations, so the count cancels: 0.3 s of estimates over 0.1 s of
    // copies gives 3.
    state.counters["x_memcpy"] = est / floor;
    state.counters["memcpy_ms"] = benchmark::Counter(floor * 1e3 / double(state.iterations()));
    state.counters["points"] = e.points;
    state.counters["accepted"] = e.accepted;
}

// The estimate beside one realignment of the same frame with the linear model
// it found, single-threaded, caches flushed before each. Arguments: width,
// height, budget (0: the default options).
void BM_LateralEstimateVsApply(benchmark::State &state) {
    cac_test::Frame &f = chart_frame(uint32_t(state.range(0)), uint32_t(state.range(1)));
    cac_test::Frame work = f;
    const cac_lateral_frame_t v = lateral_test::view(f);
    cac_lateral_estimate_options_t o;
    cac_lateral_estimate_options_default(&o);
    if (state.range(2) > 0) o.maxPoints = uint32_t(state.range(2));
    o.minInliers = std::min(o.minInliers, o.maxPoints / 4);
    const cac_lateral_estimate_options_t *options = state.range(2) > 0 ? &o : nullptr;
    cac_lateral_estimate_t e{};
    e.size = sizeof(e);
    if (cac_lateral_estimate(&v, options, &e) != 0 || !e.accepted) state.SkipWithError("no model");
    std::vector<uint8_t> scratch;
    const cac_lateral_request_t r = apply_request(work, &e.model, scratch);
    double est = 0, apply = 0;
    for (auto _ : state) {
        std::memcpy(work.y.data(), f.y.data(), f.y.size());
        std::memcpy(work.c.data(), f.c.data(), f.c.size());
        cac_bench::flush_caches();
        auto t0 = Clock::now();
        if (cac_lateral_apply(&r) != 0) state.SkipWithError("apply failed");
        apply += seconds(t0, Clock::now());
        cac_bench::flush_caches();
        e.size = sizeof(e);
        t0 = Clock::now();
        if (cac_lateral_estimate(&v, options, &e) != 0) state.SkipWithError("estimate failed");
        benchmark::DoNotOptimize(e);
        const double t = seconds(t0, Clock::now());
        state.SetIterationTime(t);
        est += t;
    }
    state.counters["x_apply"] = est / apply;
    state.counters["points"] = e.points;
    state.counters["apply_ms"] = benchmark::Counter(apply * 1e3 / double(state.iterations()));
}

// The clip's scheme beside one realignment of the same frame: each frame
// measures one share of the default budget (spread, the frame index moving on,
// its inliers chosen against the accumulated result of the frames before) and
// the accumulator combines them, as a host does per frame of a clip;
// single-threaded, caches flushed before each. Arguments: width, height.
void BM_LateralSpreadVsApply(benchmark::State &state) {
    cac_test::Frame &f = chart_frame(uint32_t(state.range(0)), uint32_t(state.range(1)));
    cac_test::Frame work = f;
    const cac_lateral_frame_t v = lateral_test::view(f);
    cac_lateral_estimate_t e{};
    e.size = sizeof(e);
    if (cac_lateral_estimate(&v, nullptr, &e) != 0 || !e.accepted) state.SkipWithError("no model");
    const cac_lateral_model_t model = e.model;
    cac_lateral_estimate_options_t o;
    cac_lateral_estimate_options_default(&o);
    o.spread = 1;
    cac_lateral_accumulator_t acc;
    cac_lateral_accumulator_init(&acc, 0.2);
    std::vector<uint8_t> scratch;
    const cac_lateral_request_t r = apply_request(work, &model, scratch);
    double est = 0, apply = 0;
    cac_lateral_estimate_t result{};
    result.size = sizeof(result);
    o.prior = &result;  // holds no fit before the first frame: no prior then
    for (auto _ : state) {
        std::memcpy(work.y.data(), f.y.data(), f.y.size());
        std::memcpy(work.c.data(), f.c.data(), f.c.size());
        cac_bench::flush_caches();
        auto t0 = Clock::now();
        if (cac_lateral_apply(&r) != 0) state.SkipWithError("apply failed");
        apply += seconds(t0, Clock::now());
        cac_bench::flush_caches();
        e.size = sizeof(e);
        t0 = Clock::now();
        if (cac_lateral_estimate(&v, &o, &e) != 0 || cac_lateral_accumulator_add(&acc, &e) != 0 ||
            cac_lateral_accumulator_result(&acc, nullptr, &result) != 0)
            state.SkipWithError("estimate failed");
        benchmark::DoNotOptimize(result);
        const double t = seconds(t0, Clock::now());
        state.SetIterationTime(t);
        est += t;
        ++o.frameIndex;
    }
    state.counters["x_apply"] = est / apply;
    state.counters["shares"] = e.shares;
    state.counters["points"] = e.points;
    state.counters["apply_ms"] = benchmark::Counter(apply * 1e3 / double(state.iterations()));
}

}  // namespace

BENCHMARK(BM_LateralSpreadVsApply)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The reported time is the estimate's alone; the realignment shows only in x_apply and apply_ms.
BENCHMARK(BM_LateralEstimateVsApply)
    ->Args({640, 480, 0})
    ->Args({1280, 720, 0})
    ->Args({1920, 1080, 0})
    ->Args({4000, 3000, 0})
    ->Args({640, 480, 128})
    ->Args({640, 480, 256})
    ->Args({1280, 720, 256})
    ->Args({1280, 720, 512})
    ->Args({1920, 1080, 512})
    ->Args({1920, 1080, 1024})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Arguments: width, height, budget (0: the default).
BENCHMARK(BM_LateralEstimate)
    ->Args({640, 480, 0})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 256})
    ->Args({4000, 3000, 0})
    ->Args({4000, 3000, 256})
    ->Args({4000, 3000, 4096})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
