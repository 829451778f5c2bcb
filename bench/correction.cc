// Per-pixel correction over the edge positions of a photograph-like frame,
// single thread: time per examined edge position, per corrected position and
// per rejected position, beside a floor that only touches each position's
// luma and chroma pair.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "cac.h"
#include "support/frames.h"

namespace {

struct Pos {
    int32_t x, y, code;
};

// A 4:2:0 frame rendered from a scene with lateral chromatic aberration, its
// half-resolution luma and edge map, and the edge positions split by outcome.
struct Scene {
    static constexpr uint32_t kW = 1920, kH = 1080;
    static constexpr uint32_t kHalfW = kW / 2, kHalfH = kH / 2;

    std::vector<uint8_t> y, c, avg;
    std::vector<int8_t> map;
    cac_param_t param{};
    cac_threshold_t th{};
    std::vector<Pos> edges, corrected, rejected;

    Scene() {
        render();
        avg.resize(kHalfW * kHalfH);
        map.assign(kHalfW * kHalfH, -1);
        cac_421_average(y.data(), kW, kH, kW, avg.data(), kHalfW);
        th = cac_test::default_thresholds();
        cac_edge_filter2(avg.data(), kHalfW, kHalfH, kHalfW, th.edgeTH, map.data());

        param.pInY = y.data();
        param.pInC = c.data();
        param.pTmpY = y.data();
        param.pTmpC = c.data();  // replaced by a private copy per run
        param.imageWidth = kW;
        param.imageHeight = kH;
        param.Y_stride = kW;
        param.C_stride = kW;
        param.numThreads = 1;
        param.rGain = param.bGain = 128;
        for (int v = 0; v < 256; ++v) {
            param.gammaR[v] = param.gammaG[v] = param.gammaB[v] = static_cast<uint8_t>(v);
            param.invGammaR[v] = param.invGammaG[v] = param.invGammaB[v] = static_cast<uint8_t>(v);
        }

        for (int32_t row = 0; row < int32_t(kHalfH); ++row)
            for (int32_t col = 0; col < int32_t(kHalfW); ++col) {
                const int8_t code = map[size_t(row) * kHalfW + col];
                if (code >= 0) edges.push_back({col, row, code});
            }
        // Split by outcome: a position is corrected when its chroma pair changes.
        std::vector<uint8_t> outY = y, outC = c;
        cac_param_t p = param;
        p.pInY = outY.data();
        p.pInC = outC.data();
        cac_pixel_pos_t pos{avg.data(), 0, 0, 0, int32_t(kHalfW)};
        for (const Pos &e : edges) {
            pos.x = e.x;
            pos.y = e.y;
            cac_correction_cbcr(e.code, &p, &pos, &th);
            const size_t at = size_t(e.y) * kW + 2 * size_t(e.x);
            const bool changed = std::memcmp(&outC[at], &c[at], 2) != 0 ||
                                 outY[size_t(2 * e.y) * kW + 2 * e.x] != y[size_t(2 * e.y) * kW + 2 * e.x];
            (changed ? corrected : rejected).push_back(e);
        }
    }

    // Scene radiance at (u, v) in pixels: a sky gradient, a textured ground,
    // a dark building with bright windows, a sun disc and thin poles.
    static void scene(float u, float v, float rgb[3]) {
        const float fx = u / kW, fy = v / kH;
        float r, g, b;
        if (fy < 0.55f) {  // sky
            r = 120 + 60 * fy;
            g = 150 + 50 * fy;
            b = 230 - 40 * fy;
        } else {  // ground: smooth plus a fine texture
            const float t = 0.5f + 0.25f * std::sin(u * 0.21f) * std::sin(v * 0.17f) +
                            0.25f * std::sin(u * 0.043f + v * 0.071f);
            r = 90 + 60 * t;
            g = 100 + 70 * t;
            b = 60 + 40 * t;
        }
        const float dx = u - 0.8f * kW, dy = v - 0.2f * kH;
        if (dx * dx + dy * dy < 90.f * 90.f) r = g = b = 250;  // sun
        if (fx > 0.1f && fx < 0.45f && fy > 0.25f && fy < 0.9f) {  // building
            r = g = b = 35;
            const int wx = int((u - 0.1f * kW) / 24), wy = int((v - 0.25f * kH) / 30);
            const float ox = std::fmod(u - 0.1f * kW, 24.f), oy = std::fmod(v - 0.25f * kH, 30.f);
            if (ox > 6 && ox < 18 && oy > 8 && oy < 22 && ((wx * 7 + wy * 3) % 5) != 0) {
                r = 245;
                g = 235;
                b = 200;
            }
        }
        for (int k = 0; k < 6; ++k) {  // poles
            const float px = (0.55f + 0.07f * k) * kW;
            if (std::fabs(u - px) < 2 + k && fy > 0.4f) r = g = b = 20;
        }
        rgb[0] = r;
        rgb[1] = g;
        rgb[2] = b;
    }

    // R and B are imaged at slightly different magnifications than G, which
    // leaves red and blue fringes of up to two pixels at the frame's corners.
    void render() {
        y.resize(size_t(kW) * kH);
        c.resize(size_t(kHalfH) * kW);
        std::vector<int16_t> cb(size_t(kW) * kH), cr(size_t(kW) * kH);
        const float cx = kW / 2.f, cy = kH / 2.f, k = 2.0f / cx;
        uint32_t noise = 12345;
        for (uint32_t v = 0; v < kH; ++v)
            for (uint32_t u = 0; u < kW; ++u) {
                float s[3], t[3];
                const float du = u - cx, dv = v - cy;
                scene(cx + du * (1 + k), cy + dv * (1 + k), t);
                const float r = t[0];
                scene(float(u), float(v), s);
                const float g = s[1];
                scene(cx + du * (1 - k), cy + dv * (1 - k), t);
                const float b = t[2];
                noise = noise * 1664525u + 1013904223u;
                const int n = int(noise >> 29) - 4;  // sensor noise, -4..3
                auto clamp8 = [](float f) { return f < 0 ? 0 : (f > 255 ? 255 : int(f)); };
                const int R = clamp8(r + n), G = clamp8(g + n), B = clamp8(b + n);
                uint8_t Y, Cb, Cr;
                RGB2YCbCr(int16_t(R), int16_t(G), int16_t(B), &Y, &Cb, &Cr);
                y[size_t(v) * kW + u] = Y;
                cb[size_t(v) * kW + u] = Cb;
                cr[size_t(v) * kW + u] = Cr;
            }
        for (uint32_t j = 0; j < kHalfH; ++j)
            for (uint32_t i = 0; i < kHalfW; ++i) {
                auto mean = [&](const std::vector<int16_t> &p) {
                    const size_t a = size_t(2 * j) * kW + 2 * i;
                    return uint8_t((p[a] + p[a + 1] + p[a + kW] + p[a + kW + 1] + 2) >> 2);
                };
                c[size_t(j) * kW + 2 * i] = mean(cb);
                c[size_t(j) * kW + 2 * i + 1] = mean(cr);
            }
    }
};

const Scene &scene() {
    static const Scene s;
    return s;
}

using CorrectFn = int32_t (*)(int32_t, cac_param_t *, cac_pixel_pos_t *, cac_threshold_t *);

// Corrects `which` positions of the scene once per iteration. The output
// planes are private copies; their luma accumulates across iterations, which
// no decision reads. The Cr-Cb twin gets the chroma with its pairs swapped.
void run(benchmark::State &state, const std::vector<Pos> &which, CorrectFn fn) {
    const Scene &s = scene();
    std::vector<uint8_t> outY = s.y, outC = s.c, tmpC = s.c, avg = s.avg;
    if (fn == cac_correction_crcb)
        for (size_t i = 0; i < tmpC.size(); i += 2) std::swap(tmpC[i], tmpC[i + 1]);
    cac_param_t p = s.param;
    p.pInY = outY.data();
    p.pInC = outC.data();
    p.pTmpC = tmpC.data();
    cac_threshold_t th = s.th;
    cac_pixel_pos_t pos{avg.data(), 0, 0, 0, int32_t(Scene::kHalfW)};
    for (auto _ : state) {
        for (const Pos &e : which) {
            pos.x = e.x;
            pos.y = e.y;
            fn(e.code, &p, &pos, &th);
        }
        benchmark::ClobberMemory();
    }
    state.counters["positions"] = double(which.size());
    state.counters["per_position"] = benchmark::Counter(
        double(which.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["edges"] = double(s.edges.size());
    state.counters["corrected"] = double(s.corrected.size());
}

void BM_CorrectionEdges(benchmark::State &state, CorrectFn fn) { run(state, scene().edges, fn); }
void BM_CorrectionCorrected(benchmark::State &state) { run(state, scene().corrected, cac_correction_cbcr); }
void BM_CorrectionRejected(benchmark::State &state) { run(state, scene().rejected, cac_correction_cbcr); }

// The floor: read each edge position's luma sample and chroma pair and write
// the pair back, with no decision.
void BM_CorrectionFloor(benchmark::State &state) {
    const Scene &s = scene();
    std::vector<uint8_t> outC = s.c, tmpC = s.c, avg = s.avg;
    for (auto _ : state) {
        for (const Pos &e : s.edges) {
            const size_t at = size_t(e.y) * Scene::kW + 2 * size_t(e.x);
            const uint8_t l = avg[size_t(e.y) * Scene::kHalfW + e.x];
            outC[at] = static_cast<uint8_t>(tmpC[at] ^ l);
            outC[at + 1] = tmpC[at + 1];
        }
        benchmark::ClobberMemory();
    }
    state.counters["per_position"] = benchmark::Counter(
        double(s.edges.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_CorrectionEdges, cbcr, cac_correction_cbcr)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CorrectionEdges, crcb, cac_correction_crcb)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CorrectionCorrected)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CorrectionRejected)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CorrectionFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
