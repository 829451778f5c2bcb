// Every form of every kernel, for the table (table.cc) to choose from. Other
// callers go through the table (kernels.h).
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

#if defined(CAC_HAVE_AVX2)
// Run only when the processor has AVX2 (kCpuAvx2).
void average_avx2(const uint8_t *src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                  uint8_t *dst, int32_t dstStride);
void edge_map_avx2(const uint8_t *src, int32_t width, int32_t height, int32_t srcStride,
                   int32_t edgeTH, int8_t *dst);
#endif

}  // namespace cac
