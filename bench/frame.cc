// Whole frames through cac_module_process beside a single-threaded memcpy of
// the two planes, measured in the same iterations, caches flushed before each;
// and the phases of a frame timed one by one on the main thread, for their shares.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "cac.h"
#include "support/frames.h"
#include "module/geometry.h"
#include "module/worker.h"
#include "support/scene.h"
#if __has_include("hostlog.h")
#include <android/log.h>
#include "hostlog.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Scene {
    uint32_t w, h;
    std::vector<uint8_t> y0, c0, y, c, ty, tc;
    const cac_test::GammaCurve curve = cac_test::identity_curve();
    cac_args_t args{};

    Scene(uint32_t width, uint32_t height)
        : w(width), h(height), y0(size_t(w) * h), c0(size_t(w) * (h / 2)), y(y0.size()),
          c(c0.size()), ty(y0.size()), tc(c0.size()) {
        cac_scene::paint(y0.data(), w, c0.data(), w, w, h, 1);
        args.pInY = y.data();
        args.pInC = c.data();
        args.pTmpY = ty.data();
        args.pTmpC = tc.data();
        args.imageWidth = args.Y_stride = args.C_stride = w;
        args.imageHeight = h;
        args.rGain = args.bGain = 128;
        args.RGammaTable_16 = args.GGammaTable_16 = args.BGammaTable_16 = curve.data();
        args.threshold = cac_test::default_thresholds();
        restore();
    }
    void restore() {
        std::memcpy(y.data(), y0.data(), y.size());
        std::memcpy(c.data(), c0.data(), c.size());
    }
    double copy_planes() {  // the floor: a memcpy of both planes
        const auto t0 = Clock::now();
        std::memcpy(ty.data(), y.data(), y.size());
        std::memcpy(tc.data(), c.data(), c.size());
        benchmark::ClobberMemory();
        return seconds(t0, Clock::now());
    }
};

void quiet() {
#if __has_include("hostlog.h")
    hostlog_set_min_priority(ANDROID_LOG_FATAL);
#endif
}

void BM_Frame(benchmark::State &state) {
    quiet();
    Scene s(uint32_t(state.range(0)), uint32_t(state.range(1)));
    s.args.numThreads = uint32_t(state.range(2));
    cac_module_init();
    double frame = 0, floor = 0;
    for (auto _ : state) {
        s.restore();
        cac_bench::flush_caches();
        floor += s.copy_planes();
        cac_bench::flush_caches();
        const auto t0 = Clock::now();
        if (cac_module_process(&s.args) != 0) state.SkipWithError("frame failed");
        const double t = seconds(t0, Clock::now());
        state.SetIterationTime(t);
        frame += t;
    }
    cac_module_deinit();
    state.counters["x_memcpy"] = frame / floor;
    state.counters["memcpy_ms"] = benchmark::Counter(floor * 1e3 / double(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.y.size() + s.c.size()));
}

// The phases of one frame in the order the frame runs them, every strip of a
// `threads`-strip frame one after the other on this thread: the scratch copies
// of the strips' columns, averaging, classification, and the worker's own
// counting and correction loops. The barrier's, the threads' and the buffers'
// share of a frame is what its wall time leaves beyond these divided by threads.
void BM_Phases(benchmark::State &state) {
    quiet();
    Scene s(uint32_t(state.range(0)), uint32_t(state.range(1)));
    const uint32_t n = cac::usable_blocks(s.w, uint32_t(state.range(2)));
    std::vector<cac::StripGeometry> geo;
    std::vector<std::vector<uint8_t>> avg;
    std::vector<std::vector<int8_t>> map;
    for (uint32_t b = 0; b < n; ++b) {
        geo.push_back(cac::strip_geometry(s.w, s.h, n, b));
        avg.emplace_back(geo.back().bufBytes);
        map.emplace_back(geo.back().bufBytes);
    }
    cac_param_t param{};
    param.pInY = s.y.data();
    param.pInC = s.c.data();
    param.pTmpY = s.ty.data();
    param.pTmpC = s.tc.data();
    param.imageWidth = s.w;
    param.imageHeight = s.h;
    param.Y_stride = param.C_stride = s.w;
    param.numThreads = n;
    param.rGain = param.bGain = 128;
    CalculateInverseGamma(s.curve.data(), param.invGammaR);
    CalculateInverseGamma(s.curve.data(), param.invGammaG);
    CalculateInverseGamma(s.curve.data(), param.invGammaB);
    CalculateGamma_8(s.curve.data(), param.gammaR);
    CalculateGamma_8(s.curve.data(), param.gammaG);
    CalculateGamma_8(s.curve.data(), param.gammaB);
    cac_threshold_t thr = s.args.threshold;

    double tCopy = 0, tAvg = 0, tEdge = 0, tCount = 0, tFix = 0;
    int64_t edges = 0;
    for (auto _ : state) {
        s.restore();
        cac_bench::flush_caches();
        const auto t0 = Clock::now();
        for (uint32_t b = 0; b < n; ++b) {
            param.blockId = b;
            cac::copy_own_columns(geo[b], param);
        }
        const auto t1 = Clock::now();
        tCopy += seconds(t0, t1);
        for (uint32_t b = 0; b < n; ++b)
            cac_421_average(s.y.data() + geo[b].winX, int32_t(geo[b].winW), int32_t(s.h),
                            int32_t(s.w), avg[b].data(), int32_t(geo[b].bufW));
        const auto t2 = Clock::now();
        for (uint32_t b = 0; b < n; ++b)
            cac_edge_filter2(avg[b].data(), int32_t(geo[b].bufW), int32_t(geo[b].halfH),
                             int32_t(geo[b].bufW), thr.edgeTH, map[b].data());
        const auto t3 = Clock::now();
        int32_t count = 0;
        for (uint32_t b = 0; b < n; ++b) count += cac::count_edges(geo[b], map[b].data());
        benchmark::DoNotOptimize(count);
        const auto t4 = Clock::now();
        for (uint32_t b = 0; b < n; ++b) {
            param.blockId = b;
            cac::correct_strip(geo[b], &param, &thr, avg[b].data(), map[b].data());
        }
        const auto t5 = Clock::now();
        tAvg += seconds(t1, t2);
        tEdge += seconds(t2, t3);
        tCount += seconds(t3, t4);
        tFix += seconds(t4, t5);
        edges = count;
        state.SetIterationTime(seconds(t0, t5));
    }
    const double it = double(state.iterations());
    state.counters["copy_ms"] = tCopy * 1e3 / it;
    state.counters["avg_ms"] = tAvg * 1e3 / it;
    state.counters["edge_ms"] = tEdge * 1e3 / it;
    state.counters["count_ms"] = tCount * 1e3 / it;
    state.counters["fix_ms"] = tFix * 1e3 / it;
    state.counters["edge_share"] = double(edges) / (double(s.w / 2) * double(s.h / 2));
}

void FrameArgs(benchmark::internal::Benchmark *b) {
    for (auto wh : {std::pair<int, int>{1920, 1080}, {3840, 2160}, {4000, 3000}})
        for (int t : {1, 2, 4, 8}) b->Args({wh.first, wh.second, t});
}

}  // namespace

// On a shared machine the least disturbed repetition says most: "min" beside
// the mean and the median (of the time and of every counter).
static double least(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_Frame)
    ->Apply(FrameArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", least);
BENCHMARK(BM_Phases)
    ->Args({1920, 1080, 1})->Args({3840, 2160, 1})->Args({4000, 3000, 1})->Args({4000, 3000, 4})
    ->UseManualTime()->Unit(benchmark::kMillisecond);
