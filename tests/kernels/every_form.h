// Every form of the two kernels that this build and this processor can run,
// taken from the kernel table, and the exported entry points beside them, so
// that each test covers all of them.
#pragma once

#include <string>
#include <vector>

#include "cac.h"
#include "kernels/kernels.h"

namespace kernels_test {

template <typename Fn>
struct Form {
    std::string name;
    Fn fn;
};

// The table's forms, portable first, then the exported entry point.
template <typename Fn>
std::vector<Form<Fn>> forms(Fn cac::Kernels::*kernel, Fn exported) {
    std::vector<Form<Fn>> f;
    for (const cac::KernelForm &form : cac::kernel_forms())
        f.push_back({form.name, cac::kernels_for(form.flags).*kernel});
    f.push_back({"exported", exported});
    return f;
}

inline std::vector<Form<cac::AverageFn>> average_forms() {
    return forms(&cac::Kernels::average, cac::AverageFn(cac_421_average));
}

inline std::vector<Form<cac::EdgeMapFn>> edge_map_forms() {
    return forms(&cac::Kernels::edge_map, cac::EdgeMapFn(cac_edge_filter2));
}

// The portable form, the reference of every other.
inline const cac::Kernels &portable() { return cac::kernels_for(0); }

// The forms to hold against the portable one: all but the portable form itself.
template <typename Fn>
std::vector<Form<Fn>> others(std::vector<Form<Fn>> all) {
    all.erase(all.begin());
    return all;
}

}  // namespace kernels_test
