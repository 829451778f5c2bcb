// The table of kernel functions that every caller goes through: the exported
// cac_421_average and cac_edge_filter2 (and through them the workers), the
// lateral realignment, the tests, the benchmarks and the instruction-count
// drivers. Its members are the kernels of list.h.
//
// It is filled once from the features of this build and processor (NEON at
// build time on 32-bit ARM and AArch64, AVX2 asked of the processor on x86-64)
// and a mask. The mask and the table for chosen features are for tests and
// benchmarks: they are internal, not exported from libcac.so.
#pragma once

#include <cstdint>
#include <vector>

#include "kernels/list.h"

namespace cac {

// One function per kernel; every form of a kernel gives the same bytes.
struct Kernels {
#define CAC_KERNEL_MEMBER(name, Fn, forms, form, flag) Fn name;
    CAC_KERNELS(CAC_KERNEL_MEMBER, , )
#undef CAC_KERNEL_MEMBER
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
