// Internal forms of the luma kernels. The exported cac_421_average and
// cac_edge_filter2 forward to the NEON form when built with NEON; on x86 to the
// AVX2 form when the processor has it; to the portable form otherwise. Every
// form gives the same bytes and stays callable for tests and benchmarks.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define CAC_KERNELS_X86 1
#endif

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

#if defined(CAC_KERNELS_X86)
// Callable only when have_avx2() is true.
void average_avx2(const uint8_t *src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                  uint8_t *dst, int32_t dstStride);
void edge_map_avx2(const uint8_t *src, int32_t width, int32_t height, int32_t srcStride,
                   int32_t edgeTH, int8_t *dst);
// The processor and the operating system support AVX2.
bool have_avx2();
#endif

}  // namespace cac
