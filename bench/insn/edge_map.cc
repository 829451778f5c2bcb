// Driver for scripts/insn-count.sh: one form of the edge direction map over the
// half-resolution luma of a WIDTH x HEIGHT frame, REPS times. Prints "outputs N",
// the positions of one run; everything else it does is the same for every REPS.
#include "cac.h"
#include "driver.h"

int main(int argc, char **argv) {
    cac::EdgeMapFn fn;
    int w, h, reps;
    if (!cac_insn::parse(argc, argv, &cac::Kernels::edge_map, cac::EdgeMapFn(cac_edge_filter2), fn, w, h, reps))
        return 2;
    w /= 2;  // the map's input is the half-resolution luma
    h /= 2;
    std::vector<uint8_t> src(static_cast<size_t>(w) * h);
    std::vector<int8_t> map(src.size());
    cac_insn::fill(src);
    for (int r = 0; r < reps; ++r) fn(src.data(), w, h, w, 20, map.data());
    std::printf("outputs %zu\n", map.size());
    return 0;
}
