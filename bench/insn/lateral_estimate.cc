// Driver for scripts/insn-count.sh: estimation of the lateral model with the
// default options (budget of points included) from the chart frame of
// lateral_frame.h, WIDTH x HEIGHT, REPS times. Prints "outputs N", the luma
// pixels of one frame.
//   cac_insn_lateral_estimate WIDTH HEIGHT REPS
#include <cstdio>
#include <cstdlib>

#include "cac_lateral.h"
#include "lateral_frame.h"

int main(int argc, char **argv) {
    const int w = argc == 4 ? std::atoi(argv[1]) : 0, h = argc == 4 ? std::atoi(argv[2]) : 0;
    const int reps = argc == 4 ? std::atoi(argv[3]) : -1;
    if (w < 2 || h < 2 || reps < 0) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT REPS\n", argv[0]);
        return 2;
    }
    cac_test::Frame f = cac_insn::lateral_frame(uint32_t(w), uint32_t(h));
    const cac_lateral_frame_t v = lateral_test::view(f);
    cac_lateral_estimate_t e{};
    for (int i = 0; i < reps; ++i) {
        e.size = sizeof e;
        if (cac_lateral_estimate(&v, nullptr, &e) != 0) return 1;
    }
    std::printf("outputs %zu\n", f.y.size());
    return 0;
}
