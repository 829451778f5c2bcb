// Internal forms of the luma kernels. The exported cac_421_average and
// cac_edge_filter2 forward to the NEON form when built with NEON, to the
// portable form otherwise; every form stays callable for tests and benchmarks.
#pragma once

#include <cstdint>

namespace cac {

void average_portable(const uint8_t *src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                      uint8_t *dst, int32_t dstStride);
void edge_map_portable(const uint8_t *src, int32_t width, int32_t height, int32_t srcStride,
                       int32_t edgeTH, int8_t *dst);

#if defined(CAC_HAVE_NEON)
void average_neon(const uint8_t *src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                  uint8_t *dst, int32_t dstStride);
void edge_map_neon(const uint8_t *src, int32_t width, int32_t height, int32_t srcStride,
                   int32_t edgeTH, int8_t *dst);
#endif

}  // namespace cac
