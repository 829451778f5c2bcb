// A host of the installed library, in C++: the public headers compile as C++ and
// link from it (check.cmake requires that each of them is included here).
#include <cac.h>
#include <cac_lateral.h>
#include <cac_residual.h>
#include <cac_workers.h>

#include <cstdio>
#include <vector>

int main() {
    constexpr uint32_t W = 64, H = 32;
    std::vector<uint8_t> y(W * H), c(W * H / 2, 128);
    for (uint32_t i = 0; i < W * H; ++i) y[i] = uint8_t((i % W) * 4);

    // cac.h: the request a host would send, checked.
    uint16_t curve[64];
    for (int j = 0; j < 64; ++j) curve[j] = uint16_t((4 << 8) | (4 * j));
    cac_args_t a{};
    std::vector<uint8_t> ty(y.size()), tc(c.size());
    a.pInY = y.data();
    a.pInC = c.data();
    a.pTmpY = ty.data();
    a.pTmpC = tc.data();
    a.imageWidth = W;
    a.imageHeight = H;
    a.Y_stride = W;
    a.C_stride = W;
    a.numThreads = 4;
    a.rGain = a.bGain = 128;
    a.RGammaTable_16 = a.GGammaTable_16 = a.BGammaTable_16 = curve;
    a.threshold.edgeTH = 20;
    a.threshold.lumaTH = 50;
    a.threshold.rgRatioMax = a.threshold.bgRatioMax = 1000;
    a.threshold.rDiffLow = a.threshold.bDiffLow = 20;
    a.threshold.rDiffHigh = a.threshold.bDiffHigh = 100;
    if (cac_check_config(&a) != 0) return 1;

    // cac_lateral.h: an estimate of a frame with nothing to measure, then the gate.
    cac_lateral_frame_t f{y.data(), c.data(), W, H, W, W, 0};
    cac_lateral_estimate_options_t o{};
    if (cac_lateral_estimate_options_default(&o) != 0) return 1;
    cac_lateral_estimate_t e{};
    e.size = sizeof e;
    if (cac_lateral_estimate(&f, &o, &e) != 0 || e.accepted != 0) {
        std::fprintf(stderr, "estimate failed or accepted %d\n", e.accepted);
        return 1;
    }
    // cac_residual.h: the same frame through the residual stage, default options.
    cac_residual_options_t ro{};
    if (cac_residual_options_default(&ro) != 0 || ro.size != sizeof ro) return 1;
    cac_residual_request_t q{};
    q.size = sizeof q;
    q.frame = f;
    q.numThreads = 1;
    q.options = ro;
    if (cac_residual_apply(&q) != 0) return 1;
    // cac_workers.h: the residual stage again on threads kept between calls.
    cac_workers_t *w = nullptr;
    if (cac_workers_create(2, &w) != 0) return 1;
    const int rc = cac_residual_apply_on(w, &q);
    if (cac_workers_destroy(w) != 0 || rc != 0) return 1;
    std::printf("consumer ok\n");
    return 0;
}
