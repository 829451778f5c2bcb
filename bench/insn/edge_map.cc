// Driver for scripts/insn-count.sh: one form of the edge direction map over the
// half-resolution luma of a WIDTH x HEIGHT frame, REPS times. Prints "outputs N",
// the positions of one run; everything else it does is the same for every REPS.
#include "cac.h"
#include "driver.h"
#include "kernels/kernels.h"

using EdgeMapFn = void (*)(const uint8_t *, int32_t, int32_t, int32_t, int32_t, int8_t *);

int main(int argc, char **argv) {
    const cac_insn::Form<EdgeMapFn> forms[] = {
        {"exported", cac_edge_filter2},
        {"portable", cac::edge_map_portable},
#if defined(CAC_HAVE_NEON)
        {"neon", cac::edge_map_neon},
#endif
#if defined(CAC_KERNELS_X86)
        {"avx2", cac::have_avx2() ? cac::edge_map_avx2 : nullptr},
#endif
    };
    EdgeMapFn fn;
    int w, h, reps;
    if (!cac_insn::parse(argc, argv, forms, fn, w, h, reps)) return 2;
    w /= 2;  // the map's input is the half-resolution luma
    h /= 2;
    std::vector<uint8_t> src(static_cast<size_t>(w) * h);
    std::vector<int8_t> map(src.size());
    cac_insn::fill(src);
    for (int r = 0; r < reps; ++r) fn(src.data(), w, h, w, 20, map.data());
    std::printf("outputs %zu\n", map.size());
    return 0;
}
