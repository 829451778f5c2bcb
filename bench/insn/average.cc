// Driver for scripts/insn-count.sh: one form of the half-resolution averaging over
// the luma of a WIDTH x HEIGHT frame, REPS times. Prints "outputs N", the samples
// of one run; everything else it does is the same for every REPS.
#include "cac.h"
#include "driver.h"
#include "kernels/kernels.h"

using AverageFn = void (*)(const uint8_t *, int32_t, int32_t, int32_t, uint8_t *, int32_t);

int main(int argc, char **argv) {
    const cac_insn::Form<AverageFn> forms[] = {
        {"exported", cac_421_average},
        {"portable", cac::average_portable},
#if defined(CAC_HAVE_NEON)
        {"neon", cac::average_neon},
#endif
#if defined(CAC_KERNELS_X86)
        {"avx2", cac::have_avx2() ? cac::average_avx2 : nullptr},
#endif
    };
    AverageFn fn;
    int w, h, reps;
    if (!cac_insn::parse(argc, argv, forms, fn, w, h, reps)) return 2;
    std::vector<uint8_t> src(static_cast<size_t>(w) * h), dst(static_cast<size_t>(w / 2) * (h / 2));
    cac_insn::fill(src);
    for (int r = 0; r < reps; ++r) fn(src.data(), w, h, w, dst.data(), w / 2);
    std::printf("outputs %zu\n", dst.size());
    return 0;
}
