// Driver for scripts/insn-count.sh: a whole photograph-like WIDTH x HEIGHT frame
// through cac_module_process with one thread, REPS times. Every run starts from
// the same frame (one copy of the two planes per run). Prints "outputs N", the
// luma pixels of one frame; everything else it does is the same for every REPS.
//
// With "restore" first it only makes those copies, REPS times: the driver's own
// share, to subtract from the frame's count for the library's work alone.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cac.h"
#include "support/frames.h"
#include "support/scene.h"

int main(int argc, char **argv) {
    const bool restoreOnly = argc == 5 && std::strcmp(argv[1], "restore") == 0;
    char **arg = argv + (restoreOnly ? 1 : 0);
    const bool ok = argc - (restoreOnly ? 1 : 0) == 4;
    const int w = ok ? std::atoi(arg[1]) : 0, h = ok ? std::atoi(arg[2]) : 0;
    const int reps = ok ? std::atoi(arg[3]) : -1;
    if (w < 2 || h < 2 || reps < 0) {
        std::fprintf(stderr, "usage: %s [restore] WIDTH HEIGHT REPS\n", argv[0]);
        return 2;
    }
    const size_t ySize = size_t(w) * h, cSize = size_t(w) * (h / 2);
    std::vector<uint8_t> y0(ySize), c0(cSize), y(ySize), c(cSize), ty(ySize), tc(cSize);
    cac_scene::paint(y0.data(), uint32_t(w), c0.data(), uint32_t(w), uint32_t(w), uint32_t(h), 1);

    const cac_test::GammaCurve curve = cac_test::identity_curve();
    cac_args_t a{};
    a.pInY = y.data();
    a.pInC = c.data();
    a.pTmpY = ty.data();
    a.pTmpC = tc.data();
    a.imageWidth = a.Y_stride = a.C_stride = uint32_t(w);
    a.imageHeight = uint32_t(h);
    a.numThreads = 1;
    a.rGain = a.bGain = 128;
    a.RGammaTable_16 = a.GGammaTable_16 = a.BGammaTable_16 = curve.data();
    a.threshold = cac_test::default_thresholds();

    cac_module_init();
    for (int r = 0; r < reps; ++r) {
        std::memcpy(y.data(), y0.data(), ySize);
        std::memcpy(c.data(), c0.data(), cSize);
        if (!restoreOnly && cac_module_process(&a) != 0) return 1;
    }
    cac_module_deinit();
    std::printf("outputs %zu\n", ySize);
    return 0;
}
