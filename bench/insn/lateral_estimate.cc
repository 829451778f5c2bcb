// Driver for scripts/insn-count.sh: estimation of the lateral model from the
// chart frame of lateral_frame.h, WIDTH x HEIGHT, REPS times, with the default
// options or, given BUDGET, those with maxPoints = BUDGET (and minInliers at
// most a quarter of it). Prints "outputs N", the luma pixels of one frame.
//   cac_insn_lateral_estimate WIDTH HEIGHT [BUDGET] REPS
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cac_lateral.h"
#include "lateral_frame.h"

int main(int argc, char **argv) {
    const bool budgeted = argc == 5;
    const int w = argc >= 4 ? std::atoi(argv[1]) : 0, h = argc >= 4 ? std::atoi(argv[2]) : 0;
    const int budget = budgeted ? std::atoi(argv[3]) : 0;
    const int reps = argc == 4 || budgeted ? std::atoi(argv[argc - 1]) : -1;
    if (w < 2 || h < 2 || reps < 0 || (budgeted && (budget < 16 || budget > 65536))) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT [BUDGET] REPS\n", argv[0]);
        return 2;
    }
    cac_test::Frame f = cac_insn::lateral_frame(uint32_t(w), uint32_t(h));
    const cac_lateral_frame_t v = lateral_test::view(f);
    cac_lateral_estimate_options_t o;
    cac_lateral_estimate_options_default(&o);
    if (budgeted) {
        o.maxPoints = uint32_t(budget);
        o.minInliers = std::min(o.minInliers, o.maxPoints / 4);
    }
    cac_lateral_estimate_t e{};
    for (int i = 0; i < reps; ++i) {
        e.size = sizeof e;
        if (cac_lateral_estimate(&v, budgeted ? &o : nullptr, &e) != 0) return 1;
    }
    std::printf("outputs %zu\n", f.y.size());
    return 0;
}
