// The one list of the kernels in the table (kernels.h) and of the forms each
// has, from which the table's members, the forms' declarations (forms.h),
// the table's filling (kernels.cc) and the test that every form installs its
// own function (tests/kernels/kernels_test.cc) are made.
//
// Adding a kernel: its function type and contract (here, or beside its data
// in warp.h), one line below, and its forms, X_portable.cc (always built)
// and X_neon.cc / X_avx2.cc where they exist, defining name_portable,
// name_neon, name_avx2. Adding a form of a kernel: its definition in the
// form's file and its flag in the kernel's line.
#pragma once

#include <cstdint>

#include "kernels/correction_row.h"
#include "kernels/fringe_median.h"
#include "kernels/residual.h"
#include "kernels/warp.h"

namespace cac {

// Features that select a form.
enum CpuFlag : uint32_t {
    kCpuNeon = 1u << 0,  // Advanced SIMD: on every armv7 Android device and every AArch64
    kCpuAvx2 = 1u << 1,  // x86-64 with AVX2 in the processor and enabled by the system
};
constexpr uint32_t kCpuAll = kCpuNeon | kCpuAvx2;

// Half-resolution luma: the rounded mean of each 2x2 block (cac_421_average).
using AverageFn = void (*)(const uint8_t *src, int32_t srcWidth, int32_t srcHeight,
                           int32_t srcStride, uint8_t *dst, int32_t dstStride);
// The edge direction code of every position (cac_edge_filter2).
using EdgeMapFn = void (*)(const uint8_t *src, int32_t width, int32_t height, int32_t srcStride,
                           int32_t edgeTH, int8_t *dst);

}  // namespace cac

// CAC_KERNELS(X, form, flag) expands X(name, Fn, forms, form, flag) for every
// kernel, where the names of namespace cac are in scope: the member `name` of
// type Fn, and the features of the forms it has besides name_portable
// (name_neon for kCpuNeon, name_avx2 for kCpuAvx2); form and flag are passed
// through, for expansions that make one form's names (name##_##form).
//
// The lateral realignment's rows (warp.h): red and blue of a chroma row, the
// vertical resampling (and the linear model's of luma, from rows widened
// once), the horizontal one that writes the frame's row (and its form with the
// luma's detail); with the full model, the source positions of a row from the
// grid and the bicubic resampling that writes it (and with detail). The
// residual stage's rows (residual.h): the guide of a row, and one row's clamp;
// its fringe median's row (fringe_median.h). The edge correction's row of
// positions (correction_row.h).
#define CAC_KERNELS(X, form, flag)                                                 \
    X(average, AverageFn, kCpuNeon | kCpuAvx2, form, flag)                         \
    X(edge_map, EdgeMapFn, kCpuNeon | kCpuAvx2, form, flag)                        \
    X(warp_rb, WarpRbFn, kCpuNeon | kCpuAvx2, form, flag)                          \
    X(warp_vertical, WarpVerticalFn, kCpuNeon | kCpuAvx2, form, flag)              \
    X(warp_widen, WarpWidenFn, kCpuNeon | kCpuAvx2, form, flag)                    \
    X(warp_luma_vertical, WarpLumaVerticalFn, kCpuNeon | kCpuAvx2, form, flag)     \
    X(warp_row, WarpRowFn, kCpuNeon | kCpuAvx2, form, flag)                        \
    X(warp_detail_row, WarpRowFn, kCpuNeon | kCpuAvx2, form, flag)                 \
    X(warp_grid_row, WarpGridRowFn, kCpuNeon | kCpuAvx2, form, flag)               \
    X(warp_full_row, WarpFullRowFn, kCpuNeon | kCpuAvx2, form, flag)               \
    X(warp_full_detail_row, WarpFullRowFn, kCpuNeon | kCpuAvx2, form, flag)        \
    X(residual_guide, ResidualGuideFn, kCpuNeon | kCpuAvx2, form, flag)            \
    X(residual_row, ResidualRowFn, kCpuNeon | kCpuAvx2, form, flag)               \
    X(fringe_median_row, FringeMedianRowFn, kCpuNeon | kCpuAvx2, form, flag)       \
    X(correction_row, CorrectionRowFn, kCpuAvx2, form, flag)
