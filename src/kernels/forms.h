// Every form of every kernel, for the table (table.cc) to choose from. Other
// callers go through the table (kernels.h).
#pragma once

#include <cstdint>

#include "kernels/residual.h"
#include "kernels/warp.h"

namespace cac {

void average_portable(const uint8_t *src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                      uint8_t *dst, int32_t dstStride);
void edge_map_portable(const uint8_t *src, int32_t width, int32_t height, int32_t srcStride,
                       int32_t edgeTH, int8_t *dst);
void warp_rb_portable(const uint8_t *y0, const uint8_t *y1, const uint8_t *c, int32_t n,
                      int32_t crFirst, const WarpMatrix &m, int32_t withLuma, int16_t *r16,
                      int16_t *b16);
void warp_widen_portable(const uint8_t *y, int32_t n, int16_t *dst);
void warp_luma_vertical_portable(const int16_t *const *rows, const int16_t *w, int32_t n, int16_t *dst);
void warp_vertical_portable(const int16_t *s0, const int16_t *s1, const int16_t *s2,
                            const int16_t *s3, const int16_t *w, int32_t n, int16_t *dst);
void warp_row_portable(const WarpRow &a);
void warp_detail_row_portable(const WarpRow &a);
void warp_grid_row_portable(const int32_t *nodes, int32_t n, int32_t *x, int32_t *y);
void warp_full_row_portable(const WarpFullRow &a);
void warp_full_detail_row_portable(const WarpFullRow &a);
void residual_guide_portable(const uint8_t *y0, const uint8_t *y1, int32_t n, uint16_t *g);
void residual_row_portable(const ResidualRow &a);

#if defined(CAC_HAVE_NEON)
void warp_rb_neon(const uint8_t *y0, const uint8_t *y1, const uint8_t *c, int32_t n,
                  int32_t crFirst, const WarpMatrix &m, int32_t withLuma, int16_t *r16,
                      int16_t *b16);
void warp_widen_neon(const uint8_t *y, int32_t n, int16_t *dst);
void warp_luma_vertical_neon(const int16_t *const *rows, const int16_t *w, int32_t n, int16_t *dst);
void warp_vertical_neon(const int16_t *s0, const int16_t *s1, const int16_t *s2,
                        const int16_t *s3, const int16_t *w, int32_t n, int16_t *dst);
void warp_row_neon(const WarpRow &a);
void warp_detail_row_neon(const WarpRow &a);
void warp_grid_row_neon(const int32_t *nodes, int32_t n, int32_t *x, int32_t *y);
void warp_full_row_neon(const WarpFullRow &a);
void warp_full_detail_row_neon(const WarpFullRow &a);
void residual_guide_neon(const uint8_t *y0, const uint8_t *y1, int32_t n, uint16_t *g);
void residual_row_neon(const ResidualRow &a);
void average_neon(const uint8_t *src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                  uint8_t *dst, int32_t dstStride);
void edge_map_neon(const uint8_t *src, int32_t width, int32_t height, int32_t srcStride,
                   int32_t edgeTH, int8_t *dst);
#endif

#if defined(CAC_HAVE_AVX2)
// Run only when the processor has AVX2 (kCpuAvx2).
void warp_rb_avx2(const uint8_t *y0, const uint8_t *y1, const uint8_t *c, int32_t n,
                  int32_t crFirst, const WarpMatrix &m, int32_t withLuma, int16_t *r16,
                      int16_t *b16);
void warp_widen_avx2(const uint8_t *y, int32_t n, int16_t *dst);
void warp_luma_vertical_avx2(const int16_t *const *rows, const int16_t *w, int32_t n, int16_t *dst);
void warp_vertical_avx2(const int16_t *s0, const int16_t *s1, const int16_t *s2,
                        const int16_t *s3, const int16_t *w, int32_t n, int16_t *dst);
void warp_row_avx2(const WarpRow &a);
void warp_detail_row_avx2(const WarpRow &a);
void warp_grid_row_avx2(const int32_t *nodes, int32_t n, int32_t *x, int32_t *y);
void warp_full_row_avx2(const WarpFullRow &a);
void warp_full_detail_row_avx2(const WarpFullRow &a);
void residual_guide_avx2(const uint8_t *y0, const uint8_t *y1, int32_t n, uint16_t *g);
void residual_row_avx2(const ResidualRow &a);
// Run only when the processor has AVX2 (kCpuAvx2).
void average_avx2(const uint8_t *src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                  uint8_t *dst, int32_t dstStride);
void edge_map_avx2(const uint8_t *src, int32_t width, int32_t height, int32_t srcStride,
                   int32_t edgeTH, int8_t *dst);
#endif

}  // namespace cac
