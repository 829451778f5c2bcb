// Driver for scripts/insn-count.sh: estimation of the lateral model from the
// chart frame of lateral_frame.h, WIDTH x HEIGHT, REPS times, with the default
// options or, given BUDGET, those with maxPoints = BUDGET (and minInliers at
// most a quarter of it). Prints "outputs N", the luma pixels of one frame.
// With BUDGET "spread", a clip's scheme instead: each rep is one cycle of frames
// through the shares of the default budget (spread, frameIndex counting, the
// accumulated result the prior), each added to an accumulator and its result
// taken; N counts every frame's pixels.
//   cac_insn_lateral_estimate WIDTH HEIGHT [BUDGET|spread] REPS
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cac_lateral.h"
#include "lateral_frame.h"

int main(int argc, char **argv) {
    const bool budgeted = argc == 5;
    const int w = argc >= 4 ? std::atoi(argv[1]) : 0, h = argc >= 4 ? std::atoi(argv[2]) : 0;
    const bool spread = budgeted && std::strcmp(argv[3], "spread") == 0;
    const int budget = budgeted && !spread ? std::atoi(argv[3]) : 0;
    const int reps = argc == 4 || budgeted ? std::atoi(argv[argc - 1]) : -1;
    if (w < 2 || h < 2 || reps < 0 || (budgeted && !spread && (budget < 16 || budget > 65536))) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT [BUDGET|spread] REPS\n", argv[0]);
        return 2;
    }
    cac_test::Frame f = cac_insn::lateral_frame(uint32_t(w), uint32_t(h));
    const cac_lateral_frame_t v = lateral_test::view(f);
    cac_lateral_estimate_options_t o;
    cac_lateral_estimate_options_default(&o);
    if (spread) {
        o.spread = 1;
        cac_lateral_estimate_t e{};
        e.size = sizeof e;
        if (cac_lateral_estimate(&v, &o, &e) != 0) return 1;
        const uint32_t shares = e.shares;
        cac_lateral_accumulator_t acc;
        cac_lateral_accumulator_init(&acc, 0.2);
        cac_lateral_estimate_t r{};
        r.size = sizeof r;
        o.prior = &r;  // each share's inliers chosen against the frames before (none at first)
        for (int i = 0; i < reps; ++i) {
            for (uint32_t k = 0; k < shares; ++k, ++o.frameIndex) {
                e.size = sizeof e;
                if (cac_lateral_estimate(&v, &o, &e) != 0 || cac_lateral_accumulator_add(&acc, &e) != 0 ||
                    cac_lateral_accumulator_result(&acc, nullptr, &r) != 0)
                    return 1;
            }
        }
        std::printf("outputs %zu\n", f.y.size() * shares);
        return 0;
    }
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
