// The table of luma kernel functions that every caller goes through: the
// exported cac_421_average and cac_edge_filter2 (and through them the
// workers), the tests, the benchmarks and the instruction-count drivers.
//
// It is filled once from the features of this build and processor (NEON at
// build time on 32-bit ARM and AArch64, AVX2 asked of the processor on x86-64)
// and a mask. The mask and the table for chosen features are for tests and
// benchmarks: they are internal, not exported from libcac.so.
#pragma once

#include <cstdint>
#include <vector>

#include "kernels/residual.h"
#include "kernels/warp.h"

namespace cac {

using AverageFn = void (*)(const uint8_t *src, int32_t srcWidth, int32_t srcHeight,
                           int32_t srcStride, uint8_t *dst, int32_t dstStride);
using EdgeMapFn = void (*)(const uint8_t *src, int32_t width, int32_t height, int32_t srcStride,
                           int32_t edgeTH, int8_t *dst);

// Features that select a form.
enum CpuFlag : uint32_t {
    kCpuNeon = 1u << 0,  // Advanced SIMD: on every armv7 Android device and every AArch64
    kCpuAvx2 = 1u << 1,  // x86-64 with AVX2 in the processor and enabled by the system
};
constexpr uint32_t kCpuAll = kCpuNeon | kCpuAvx2;

// One function per kernel; every form of a kernel gives the same bytes.
//
// Adding a kernel: a member here; its forms beside the others in this folder,
// X_portable.cc (always built) and X_neon.cc / X_avx2.cc where they exist,
// declared in forms.h; one line per form in fill() in table.cc; the files in
// this folder's CMakeLists.txt. The tests and benchmarks of kernel_forms()
// then reach every form through the table.
struct Kernels {
    AverageFn average;    // half-resolution luma: rounded mean of each 2x2 block
    EdgeMapFn edge_map;   // edge direction code of every position
    // Lateral realignment rows (warp.h): red and blue of a chroma row, the
    // vertical resampling (and the linear model's of luma, from rows widened
    // once), and the horizontal
    // one that writes the frame's row;
    // with the full model, the source positions of a row from the grid and
    // the bicubic resampling that writes it (and its form with the luma's
    // detail).
    WarpRbFn warp_rb;
    WarpVerticalFn warp_vertical;
    WarpWidenFn warp_widen;
    WarpLumaVerticalFn warp_luma_vertical;
    WarpRowFn warp_row;
    WarpRowFn warp_detail_row;
    WarpGridRowFn warp_grid_row;
    WarpFullRowFn warp_full_row;
    WarpFullRowFn warp_full_detail_row;
    // Residual stage rows (residual.h): the guide of a row, and one row's clamp.
    ResidualGuideFn residual_guide;
    ResidualRowFn residual_row;
};

// The features of this build and processor.
uint32_t cpu_flags();

// The table in use: the best form of each kernel within cpu_flags() & mask.
const Kernels &kernels();

// The table for the given features; features this machine lacks are dropped,
// so every form it holds can run here.
const Kernels &kernels_for(uint32_t flags);

// Tests and benchmarks: restricts kernels() to the forms whose features are in
// `mask` (0: portable only; kCpuAll, the default: the best). Returns the
// previous mask. Takes effect at the next kernel call; set it between frames.
uint32_t set_cpu_mask(uint32_t mask);

// A form of the kernels by name: "portable" (flags 0), "neon", "avx2".
struct KernelForm {
    const char *name;
    uint32_t flags;
};

// The forms that can run here, the portable one first.
std::vector<KernelForm> kernel_forms();

}  // namespace cac
