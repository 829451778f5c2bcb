// Driver for scripts/insn-count.sh: one form of the half-resolution averaging over
// the luma of a WIDTH x HEIGHT frame, REPS times. Prints "outputs N", the samples
// of one run; everything else it does is the same for every REPS.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cac.h"
#include "kernels/kernels.h"

namespace {

using AverageFn = void (*)(const uint8_t *, int32_t, int32_t, int32_t, uint8_t *, int32_t);

AverageFn pick(const char *name) {
    if (!std::strcmp(name, "exported")) return cac_421_average;
    if (!std::strcmp(name, "portable")) return cac::average_portable;
#if defined(CAC_HAVE_NEON)
    if (!std::strcmp(name, "neon")) return cac::average_neon;
#endif
#if defined(CAC_KERNELS_X86)
    if (!std::strcmp(name, "avx2") && cac::have_avx2()) return cac::average_avx2;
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
    AverageFn fn = argc == 5 ? pick(argv[1]) : nullptr;
    const int w = argc == 5 ? std::atoi(argv[2]) : 0, h = argc == 5 ? std::atoi(argv[3]) : 0;
    const int reps = argc == 5 ? std::atoi(argv[4]) : -1;
    if (!fn || w < 2 || h < 2 || reps < 0) {
        std::fprintf(stderr, "usage: %s exported|portable|neon|avx2 WIDTH HEIGHT REPS\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> src(static_cast<size_t>(w) * h), dst(static_cast<size_t>(w / 2) * (h / 2));
    fill(src);
    for (int r = 0; r < reps; ++r) fn(src.data(), w, h, w, dst.data(), w / 2);
    std::printf("outputs %zu\n", dst.size());
    return 0;
}
