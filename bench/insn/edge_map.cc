// Driver for scripts/insn-count.sh: one form of the edge direction map over the
// half-resolution luma of a WIDTH x HEIGHT frame, REPS times. Prints "outputs N",
// the positions of one run; everything else it does is the same for every REPS.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cac.h"
#include "kernels/kernels.h"

namespace {

using EdgeMapFn = void (*)(const uint8_t *, int32_t, int32_t, int32_t, int32_t, int8_t *);

EdgeMapFn pick(const char *name) {
    if (!std::strcmp(name, "exported")) return cac_edge_filter2;
    if (!std::strcmp(name, "portable")) return cac::edge_map_portable;
#if defined(CAC_HAVE_NEON)
    if (!std::strcmp(name, "neon")) return cac::edge_map_neon;
#endif
#if defined(CAC_KERNELS_X86)
    if (!std::strcmp(name, "avx2") && cac::have_avx2()) return cac::edge_map_avx2;
#endif
    return nullptr;
}

// Pseudo-random bytes, four per step: the set-up is counted too (and subtracted),
// so it is kept short.
void fill(std::vector<uint8_t> &bytes) {
    uint32_t x = 12345;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        x = x * 1664525u + 1013904223u;
        std::memcpy(&bytes[i], &x, 4);
    }
}

}  // namespace

int main(int argc, char **argv) {
    EdgeMapFn fn = argc == 5 ? pick(argv[1]) : nullptr;
    const int w = argc == 5 ? std::atoi(argv[2]) / 2 : 0, h = argc == 5 ? std::atoi(argv[3]) / 2 : 0;
    const int reps = argc == 5 ? std::atoi(argv[4]) : -1;
    if (!fn || w < 1 || h < 1 || reps < 0) {
        std::fprintf(stderr, "usage: %s exported|portable|neon|avx2 WIDTH HEIGHT REPS\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> src(static_cast<size_t>(w) * h);
    std::vector<int8_t> map(src.size());
    fill(src);
    for (int r = 0; r < reps; ++r) fn(src.data(), w, h, w, 20, map.data());
    std::printf("outputs %zu\n", map.size());
    return 0;
}
