// Exported kernels: NEON is chosen at build time; on x86 the AVX2 form is
// chosen once, at the first call, when the processor has it.
#include "cac.h"
#include "kernels/kernels.h"

namespace cac {

#if defined(CAC_KERNELS_X86)
bool have_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace cac

extern "C" {

CAC_API void cac_421_average(const uint8_t *pSrc, int32_t srcWidth, int32_t srcHeight,
                             int32_t srcStride, uint8_t *pDst, int32_t dstStride) {
#if defined(CAC_HAVE_NEON)
    cac::average_neon(pSrc, srcWidth, srcHeight, srcStride, pDst, dstStride);
#elif defined(CAC_KERNELS_X86)
    static const auto form = cac::have_avx2() ? cac::average_avx2 : cac::average_portable;
    form(pSrc, srcWidth, srcHeight, srcStride, pDst, dstStride);
#else
    cac::average_portable(pSrc, srcWidth, srcHeight, srcStride, pDst, dstStride);
#endif
}

CAC_API void cac_edge_filter2(const uint8_t *pSrc, int32_t width, int32_t height,
                              int32_t srcStride, int32_t edgeTH, int8_t *pDst) {
#if defined(CAC_HAVE_NEON)
    cac::edge_map_neon(pSrc, width, height, srcStride, edgeTH, pDst);
#elif defined(CAC_KERNELS_X86)
    static const auto form = cac::have_avx2() ? cac::edge_map_avx2 : cac::edge_map_portable;
    form(pSrc, width, height, srcStride, edgeTH, pDst);
#else
    cac::edge_map_portable(pSrc, width, height, srcStride, edgeTH, pDst);
#endif
}

}  // extern "C"
