// Which form of each kernel runs: the table, filled once per set of features,
// and the exported kernels that go through it.
#include <atomic>

#include "cac.h"
#include "kernels/forms.h"
#include "kernels/kernels.h"

namespace cac {
namespace {

// The features that this build has forms for and this processor can run.
uint32_t detect() {
    uint32_t flags = 0;
#if defined(CAC_HAVE_NEON)
    flags |= kCpuNeon;  // built with NEON: the processor has it (armv7 Android, AArch64)
#endif
#if defined(CAC_HAVE_AVX2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) flags |= kCpuAvx2;  // also checks the system saves YMM
#endif
    return flags;
}

// The table for `flags`: the portable forms, then each faster form that the
// kernel's line in list.h names and whose features are there.
Kernels fill(uint32_t flags) {
    Kernels k{};
#define CAC_INSTALL(name, Fn, forms, form, flag) \
    if constexpr ((flag) == 0 || ((forms) & (flag)) != 0) k.name = name##_##form;
    CAC_KERNELS(CAC_INSTALL, portable, 0)
#if defined(CAC_HAVE_NEON)
    if (flags & kCpuNeon) { CAC_KERNELS(CAC_INSTALL, neon, kCpuNeon) }
#endif
#if defined(CAC_HAVE_AVX2)
    if (flags & kCpuAvx2) { CAC_KERNELS(CAC_INSTALL, avx2, kCpuAvx2) }
#endif
#undef CAC_INSTALL
    return k;
}

struct Tables {
    uint32_t flags;             // detect()
    Kernels of[kCpuAll + 1];    // by the features used, a subset of `flags`
};

const Tables &tables() {
    static const Tables t = [] {
        Tables r{};
        r.flags = detect();
        for (uint32_t f = 0; f <= kCpuAll; ++f) r.of[f] = fill(f);
        return r;
    }();
    return t;
}

std::atomic<uint32_t> g_mask{kCpuAll};

}  // namespace

uint32_t cpu_flags() { return tables().flags; }

const Kernels &kernels_for(uint32_t flags) {
    const Tables &t = tables();
    return t.of[flags & t.flags];
}

const Kernels &kernels() { return kernels_for(g_mask.load(std::memory_order_relaxed)); }

uint32_t set_cpu_mask(uint32_t mask) { return g_mask.exchange(mask & kCpuAll); }

std::vector<KernelForm> kernel_forms() {
    static const KernelForm all[] = {{"portable", 0}, {"neon", kCpuNeon}, {"avx2", kCpuAvx2}};
    std::vector<KernelForm> forms;
    for (const KernelForm &f : all)
        if ((f.flags & cpu_flags()) == f.flags) forms.push_back(f);
    return forms;
}

}  // namespace cac

extern "C" {

CAC_API void cac_421_average(const uint8_t *pSrc, int32_t srcWidth, int32_t srcHeight,
                             int32_t srcStride, uint8_t *pDst, int32_t dstStride) {
    cac::kernels().average(pSrc, srcWidth, srcHeight, srcStride, pDst, dstStride);
}

CAC_API void cac_edge_filter2(const uint8_t *pSrc, int32_t width, int32_t height,
                              int32_t srcStride, int32_t edgeTH, int8_t *pDst) {
    cac::kernels().edge_map(pSrc, width, height, srcStride, edgeTH, pDst);
}

}  // extern "C"
