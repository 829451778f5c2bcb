// Driver for scripts/insn-count.sh: one form of the half-resolution averaging over
// the luma of a WIDTH x HEIGHT frame, REPS times. Prints "outputs N", the samples
// of one run; everything else it does is the same for every REPS.
#include "cac.h"
#include "driver.h"

int main(int argc, char **argv) {
    cac::AverageFn fn;
    int w, h, reps;
    if (!cac_insn::parse(argc, argv, &cac::Kernels::average, cac::AverageFn(cac_421_average), fn, w, h, reps))
        return 2;
    std::vector<uint8_t> src(static_cast<size_t>(w) * h), dst(static_cast<size_t>(w / 2) * (h / 2));
    cac_insn::fill(src);
    for (int r = 0; r < reps; ++r) fn(src.data(), w, h, w, dst.data(), w / 2);
    std::printf("outputs %zu\n", dst.size());
    return 0;
}
