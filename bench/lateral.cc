// Realignment of whole frames through cac_lateral_apply beside a
// single-threaded memcpy of the frame's two planes, measured in the same
// iterations with the caches flushed before each (frames never fit in cache on
// a device). The scratch is the caller's, kept across frames as a host would.
// BM_LateralApplyWorkers sets threads started per call against a workers
// context kept between calls (scripts/bench-workers.sh runs it under load).
//   x_memcpy  realignment time / memcpy time
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "cac_lateral.h"
#include "cac_residual.h"
#include "cac_workers.h"
#include "kernels/kernels.h"
#include "lateral_model.h"
#include "support/scene.h"

namespace {

// Arguments: width, height, threads, model (0: linear, 1: with a cubic term),
// form (0: portable, 1: the best this processor has), lumaDetail (0 or 1; the
// tool's setting is 1).
void BM_LateralApply(benchmark::State &state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    cac_bench::PaintedPlanes p(w, h);
    std::vector<uint8_t> scratch;
    const cac_lateral_model_t m = cac_bench::corner_model(w, h, state.range(3) != 0);
    cac_lateral_request_t r =
        cac_bench::lateral_request(p.y.data(), p.c.data(), w, h, m, uint32_t(state.range(2)), scratch);
    r.lumaDetail = uint32_t(state.range(5));

    const uint32_t mask = cac::set_cpu_mask(state.range(4) != 0 ? cac::kCpuAll : 0);
    double t_apply = 0, t_copy = 0;
    for (auto _ : state) {
        const double t = cac_bench::time_beside_copy(p, t_copy, [&] {
            if (cac_lateral_apply(&r) != 0) state.SkipWithError("realignment failed");
        });
        state.SetIterationTime(t);
        t_apply += t;
    }
    cac::set_cpu_mask(mask);
    state.counters["x_memcpy"] = t_apply / t_copy;
    state.counters["memcpy_ms"] = benchmark::Counter(t_copy * 1e3 / double(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.y.size() + p.c.size()));
}

void ApplyArgs(benchmark::internal::Benchmark *b) {
    for (int form : {1, 0})
        for (int t : {1, 2, 4, 8}) b->Args({4000, 3000, t, 0, form, 0});
    for (int t : {1, 4}) b->Args({4000, 3000, t, 0, 1, 1});  // the tool's setting, lumaDetail
    for (int t : {1, 4}) b->Args({4000, 3000, t, 1, 1, 0});
    for (int t : {1, 4}) b->Args({4000, 3000, t, 1, 1, 1});  // the full model with lumaDetail
    b->Args({4000, 3000, 1, 1, 0, 0});  // the full model's portable form beside its best
    b->Args({1920, 1080, 1, 0, 1, 0})->Args({1920, 1080, 4, 0, 1, 0});
}

}  // namespace

// With --benchmark_repetitions, "min" beside the mean and median: on a shared
// machine the fastest repetition is the one least disturbed by other work.
BENCHMARK(BM_LateralApply)
    ->Apply(ApplyArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double> &v) {
        return *std::min_element(v.begin(), v.end());
    });

namespace {

// Realignment of one frame per call, with the threads started per call
// (cac_lateral_apply) or kept between calls (cac_lateral_apply_on), beside a
// memcpy of the planes. Besides the mean per call of each repetition, the
// counters give the median and the fastest call of the repetition:
//   call_p50_ms / call_min_ms  how much a call's own threads cost under load.
// Arguments: width, height, threads, context (0: per-call threads, 1: a
// context of that many threads), lumaDetail (the tool's setting is 1).
void BM_LateralApplyWorkers(benchmark::State &state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    const uint32_t threads = uint32_t(state.range(2));
    cac_bench::PaintedPlanes p(w, h);
    std::vector<uint8_t> scratch;
    const cac_lateral_model_t m = cac_bench::corner_model(w, h, false);
    cac_lateral_request_t r = cac_bench::lateral_request(p.y.data(), p.c.data(), w, h, m, threads, scratch);
    r.lumaDetail = uint32_t(state.range(4));
    cac_workers_t *pool = nullptr;
    if (state.range(3) != 0 && cac_workers_create(threads, &pool) != 0) {
        state.SkipWithError("no workers context");
        return;
    }
    double t_apply = 0, t_copy = 0;
    std::vector<double> calls;
    for (auto _ : state) {
        const double t = cac_bench::time_beside_copy(p, t_copy, [&] {
            if ((pool ? cac_lateral_apply_on(pool, &r) : cac_lateral_apply(&r)) != 0)
                state.SkipWithError("realignment failed");
        });
        state.SetIterationTime(t);
        t_apply += t;
        calls.push_back(t);
    }
    cac_workers_destroy(pool);
    std::sort(calls.begin(), calls.end());
    state.counters["x_memcpy"] = t_apply / t_copy;
    state.counters["memcpy_ms"] = benchmark::Counter(t_copy * 1e3 / double(state.iterations()));
    if (!calls.empty()) {
        state.counters["call_p50_ms"] = calls[calls.size() / 2] * 1e3;
        state.counters["call_min_ms"] = calls.front() * 1e3;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.y.size() + p.c.size()));
}

void WorkersArgs(benchmark::internal::Benchmark *b) {
    for (int pool : {0, 1}) {
        for (int t : {1, 4}) b->Args({640, 480, t, pool, 1});
        for (int t : {1, 4}) b->Args({1920, 1080, t, pool, 1});
    }
}

}  // namespace

BENCHMARK(BM_LateralApplyWorkers)
    ->Apply(WorkersArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double> &v) {
        return *std::min_element(v.begin(), v.end());
    });

namespace {

// What a context costs at a camera's frame rate: each frame realigned and
// through the residual stage on a context, then nothing until the next frame
// is due, 30 a second. The process's processor time per frame, against the
// calls' own time: threads that linger after a call, or spin for one another,
// show as the difference, and against one thread as the cost of the others.
//   cpu_ms   processor time of the process per frame
//   call_ms  wall time of the two calls per frame
// Arguments: width, height, threads.
void BM_WorkersAtFrameRate(benchmark::State &state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    const uint32_t threads = uint32_t(state.range(2));
    cac_bench::PaintedPlanes p(w, h);
    std::vector<uint8_t> scratch;
    const cac_lateral_model_t m = cac_bench::corner_model(w, h, false);
    cac_lateral_request_t lr = cac_bench::lateral_request(p.y.data(), p.c.data(), w, h, m, threads, scratch);
    lr.lumaDetail = 1;
    cac_residual_request_t rr{};
    rr.size = sizeof rr;
    rr.frame = lr.frame;
    rr.numThreads = threads;
    cac_residual_options_default(&rr.options);
    cac_workers_t *pool = nullptr;
    if (cac_workers_create(threads, &pool) != 0) {
        state.SkipWithError("no workers context");
        return;
    }
    auto cpu = [] {
        timespec t;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    };
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(33333);
    auto due = Clock::now();
    double t_cpu = 0, t_call = 0;
    for (auto _ : state) {
        std::memcpy(p.y.data(), p.y0.data(), p.y.size());
        std::memcpy(p.c.data(), p.c0.data(), p.c.size());
        std::this_thread::sleep_until(due);
        const double c0 = cpu();
        const auto t0 = Clock::now();
        if (cac_lateral_apply_on(pool, &lr) != 0 || cac_residual_apply_on(pool, &rr) != 0)
            state.SkipWithError("a stage failed");
        t_call += std::chrono::duration<double>(Clock::now() - t0).count();
        due += period;
        // Until the next frame is due, less a margin for the copies above.
        std::this_thread::sleep_until(due - std::chrono::milliseconds(3));
        t_cpu += cpu() - c0;
    }
    cac_workers_destroy(pool);
    const double n = double(state.iterations());
    state.counters["cpu_ms"] = t_cpu * 1e3 / n;
    state.counters["call_ms"] = t_call * 1e3 / n;
}

}  // namespace

BENCHMARK(BM_WorkersAtFrameRate)
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 4})
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);

namespace {

// A tall, narrow frame (the shape of a fuzz input that took 24 ms) with the
// model at its limits, which reaches far up and down: the cost of a row's
// window of source rows beside that of the row itself.
// Arguments: width, height, threads, lumaDetail.
void BM_LateralApplyTall(benchmark::State &state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    cac_bench::PaintedPlanes p(w, h);
    std::vector<uint8_t> scratch;
    cac_lateral_model_t m;
    cac_lateral_model_identity(&m);
    m.red.k1 = m.red.k3 = CAC_LATERAL_MAX_K;
    m.blue.k1 = m.blue.k3 = -CAC_LATERAL_MAX_K;
    m.centerX = m.centerY = CAC_LATERAL_MAX_CENTER;
    cac_lateral_request_t r =
        cac_bench::lateral_request(p.y.data(), p.c.data(), w, h, m, uint32_t(state.range(2)), scratch);
    r.lumaDetail = uint32_t(state.range(3));
    double t_apply = 0, t_copy = 0;
    for (auto _ : state) {
        const double t = cac_bench::time_beside_copy(p, t_copy, [&] {
            if (cac_lateral_apply(&r) != 0) state.SkipWithError("realignment failed");
        });
        state.SetIterationTime(t);
        t_apply += t;
    }
    state.counters["x_memcpy"] = t_apply / t_copy;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.y.size() + p.c.size()));
}

}  // namespace

BENCHMARK(BM_LateralApplyTall)
    ->Args({2, 23810, 1, 0})
    ->Args({2, 23810, 1, 1})
    ->Args({16, 32768, 4, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
