// Every form of the two kernels that this build and this processor can run,
// the exported entry points included, so that each test covers all of them.
#pragma once

#include <string>
#include <vector>

#include "cac.h"
#include "kernels/kernels.h"

namespace kernels_test {

using AverageFn = void (*)(const uint8_t *, int32_t, int32_t, int32_t, uint8_t *, int32_t);
using EdgeMapFn = void (*)(const uint8_t *, int32_t, int32_t, int32_t, int32_t, int8_t *);

template <typename Fn>
struct Form {
    std::string name;
    Fn fn;
};

inline std::vector<Form<AverageFn>> average_forms() {
    std::vector<Form<AverageFn>> f = {{"portable", cac::average_portable},
                                      {"exported", cac_421_average}};
#if defined(CAC_HAVE_NEON)
    f.push_back({"neon", cac::average_neon});
#endif
#if defined(CAC_KERNELS_X86)
    if (cac::have_avx2()) f.push_back({"avx2", cac::average_avx2});
#endif
    return f;
}

inline std::vector<Form<EdgeMapFn>> edge_map_forms() {
    std::vector<Form<EdgeMapFn>> f = {{"portable", cac::edge_map_portable},
                                      {"exported", cac_edge_filter2}};
#if defined(CAC_HAVE_NEON)
    f.push_back({"neon", cac::edge_map_neon});
#endif
#if defined(CAC_KERNELS_X86)
    if (cac::have_avx2()) f.push_back({"avx2", cac::edge_map_avx2});
#endif
    return f;
}

// The forms to hold against the portable one: all but the portable form itself.
template <typename Fn>
std::vector<Form<Fn>> others(std::vector<Form<Fn>> all) {
    all.erase(all.begin());
    return all;
}

}  // namespace kernels_test
