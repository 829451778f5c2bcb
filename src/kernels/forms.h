// Every form of every kernel in list.h, for the table (kernels.cc) to choose
// from and for the forms' files to define. Other callers go through the table
// (kernels.h). The forms' types are the kernels' own, so a definition that
// strays from its kernel's type is not the declared function and fails to link.
#pragma once

#include <type_traits>

#include "kernels/list.h"

namespace cac {

#define CAC_DECLARE_FORM(name, Fn, forms, form, flag) std::remove_pointer_t<Fn> name##_##form;
CAC_KERNELS(CAC_DECLARE_FORM, portable, 0)
#if defined(CAC_HAVE_NEON)
CAC_KERNELS(CAC_DECLARE_FORM, neon, kCpuNeon)
#endif
#if defined(CAC_HAVE_AVX2)
CAC_KERNELS(CAC_DECLARE_FORM, avx2, kCpuAvx2)  // run only when the processor has AVX2
#endif
#undef CAC_DECLARE_FORM

}  // namespace cac
