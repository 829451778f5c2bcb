// The whole default path on one frame, as `cactool correct` runs it with its
// defaults: the estimate (default options), the realignment with the model it
// found (lumaDetail, the tool's setting), the residual stage twice with 1 level
// of overshoot (host/lateral.h: kResidualRuns, residual_options; a fourth
// argument T > 0 adds the fringe median, off in the default path, at that luma
// range before the first clamp and after the last), and the edge
// correction with the clean-up tuning, beside a single-threaded memcpy of the
// frame's two planes, measured in the same iterations with the caches flushed
// before each. The frame is the estimation benchmark's chart (a fringe of
// 1.5 pixels at the corners), NV21. The realignment and the residual stage run
// on a workers context kept between frames; the edge correction starts its
// own threads.
//   x_memcpy   path time / memcpy time
//   *_ms       each stage's share of the path (residual_ms: both calls)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "cac.h"
#include "cac_lateral.h"
#include "cac_residual.h"
#include "cac_workers.h"
#include "lateral_chart.h"
#include "support/frames.h"
#if __has_include("hostlog.h")
#include <android/log.h>
#include "hostlog.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The chart, rendered once per size, with its pairs swapped to Cr, Cb.
const cac_test::Frame &nv21_chart(uint32_t w, uint32_t h) {
    static std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<cac_test::Frame>> frames;
    auto &f = frames[{w, h}];
    if (!f) {
        f = std::make_unique<cac_test::Frame>(cac_bench::lateral_chart(w, h));
        for (size_t i = 0; i + 1 < f->c.size(); i += 2) std::swap(f->c[i], f->c[i + 1]);
    }
    return *f;
}

// Arguments: width, height, threads.
void BM_DefaultPath(benchmark::State &state) {
#if __has_include("hostlog.h")
    hostlog_set_min_priority(ANDROID_LOG_FATAL);
#endif
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    const uint32_t threads = uint32_t(state.range(2));
    const cac_test::Frame &chart = nv21_chart(w, h);
    cac_test::Frame work = chart;
    std::vector<uint8_t> ty(chart.y.size()), tc(chart.c.size());
    const cac_lateral_frame_t view = {work.y.data(), work.c.data(), w, h, work.y_stride, work.c_stride, 1};

    cac_workers_t *pool = nullptr;
    if (cac_workers_create(threads, &pool) != 0) {
        state.SkipWithError("no workers context");
        return;
    }
    cac_lateral_estimate_t e{};
    std::vector<uint8_t> scratch(cac_lateral_scratch_bytes(w, h));
    cac_lateral_request_t lat{};
    lat.size = sizeof lat;
    lat.frame = view;
    lat.model = &e.model;
    lat.numThreads = threads;
    lat.pScratch = scratch.empty() ? nullptr : scratch.data();
    lat.scratchBytes = scratch.size();
    lat.colorMatrix = CAC_LATERAL_BT601_FULL;
    lat.lumaDetail = 1;
    cac_residual_request_t res{};
    res.size = sizeof res;
    res.frame = view;
    res.numThreads = threads;
    res.colorMatrix = CAC_LATERAL_BT601_FULL;
    cac_residual_options_default(&res.options);
    res.options.overshoot = 1;
    // The fringe median, when asked for, before the first clamp and after the last.
    cac_residual_request_t res2 = res;
    const uint32_t median = state.range(3) > 0 ? uint32_t(state.range(3)) : 0;
    res.options.medianBefore = median;
    res2.options.medianAfter = median;
    // The edge correction after a realignment: the clean-up tuning of the tool.
    const cac_test::GammaCurve curve = cac_test::identity_curve();
    cac_args_t edge = cac_test::make_request(work, curve, threads, 1);
    edge.threshold.edgeTH = 20;
    edge.threshold.lumaTH = 190;
    edge.threshold.rgRatioMin = 0;
    edge.threshold.rgRatioMax = 1000;
    edge.threshold.bgRatioMin = 64;
    edge.threshold.bgRatioMax = 1000;
    cac_module_init();

    double t_path = 0, t_copy = 0, t_est = 0, t_lat = 0, t_res = 0, t_edge = 0;
    bool accepted = true;
    for (auto _ : state) {
        std::memcpy(work.y.data(), chart.y.data(), chart.y.size());
        std::memcpy(work.c.data(), chart.c.data(), chart.c.size());
        cac_bench::flush_caches();
        auto t0 = Clock::now();
        std::memcpy(ty.data(), work.y.data(), work.y.size());
        std::memcpy(tc.data(), work.c.data(), work.c.size());
        benchmark::ClobberMemory();
        t_copy += seconds(t0, Clock::now());
        cac_bench::flush_caches();

        e.size = sizeof e;
        const auto t1 = Clock::now();
        int failed = cac_lateral_estimate(&view, nullptr, &e);
        const auto t2 = Clock::now();
        failed |= cac_lateral_apply_on(pool, &lat);
        const auto t3 = Clock::now();
        failed |= cac_residual_apply_on(pool, &res);
        failed |= cac_residual_apply_on(pool, &res2);
        const auto t4 = Clock::now();
        failed |= cac_module_process(&edge);
        benchmark::ClobberMemory();
        const auto t5 = Clock::now();
        if (failed != 0) state.SkipWithError("a call of the path failed");
        accepted = accepted && e.accepted;
        t_est += seconds(t1, t2);
        t_lat += seconds(t2, t3);
        t_res += seconds(t3, t4);
        t_edge += seconds(t4, t5);
        const double t = seconds(t1, t5);
        state.SetIterationTime(t);
        t_path += t;
    }
    cac_module_deinit();
    cac_workers_destroy(pool);
    // Without an accepted model the path would be the edge correction alone.
    if (!accepted) state.SkipWithError("the chart's estimate was refused");
    const double it = double(state.iterations());
    state.counters["x_memcpy"] = t_path / t_copy;
    state.counters["memcpy_ms"] = t_copy * 1e3 / it;
    state.counters["estimate_ms"] = t_est * 1e3 / it;
    state.counters["lateral_ms"] = t_lat * 1e3 / it;
    state.counters["residual_ms"] = t_res * 1e3 / it;
    state.counters["edge_ms"] = t_edge * 1e3 / it;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(work.y.size() + work.c.size()));
}

}  // namespace

// On a shared machine the least disturbed repetition says most: "min" beside
// the mean and the median (of the time and of every counter).
BENCHMARK(BM_DefaultPath)
    ->Args({4000, 3000, 4, 0})
    ->Args({4000, 3000, 1, 0})
    ->Args({1920, 1080, 4, 0})
    ->Args({4000, 3000, 4, 120})
    ->Args({4000, 3000, 1, 120})
    ->Args({1920, 1080, 4, 120})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
