// Exported kernels: the form is chosen at build time.
#include "cac.h"
#include "kernels/kernels.h"

extern "C" {

CAC_API void cac_421_average(const uint8_t *pSrc, int32_t srcWidth, int32_t srcHeight,
                             int32_t srcStride, uint8_t *pDst, int32_t dstStride) {
#if defined(CAC_HAVE_NEON)
    cac::average_neon(pSrc, srcWidth, srcHeight, srcStride, pDst, dstStride);
#else
    cac::average_portable(pSrc, srcWidth, srcHeight, srcStride, pDst, dstStride);
#endif
}

CAC_API void cac_edge_filter2(const uint8_t *pSrc, int32_t width, int32_t height,
                              int32_t srcStride, int32_t edgeTH, int8_t *pDst) {
#if defined(CAC_HAVE_NEON)
    cac::edge_map_neon(pSrc, width, height, srcStride, edgeTH, pDst);
#else
    cac::edge_map_portable(pSrc, width, height, srcStride, edgeTH, pDst);
#endif
}

}  // extern "C"
