// Shared pieces of the kernel drivers for scripts/insn-count.sh.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/kernels.h"

namespace cac_insn {

// Arguments FORM WIDTH HEIGHT REPS. FORM is a form of the kernel table
// (cac::kernel_forms()) or "exported", the exported entry point with the table
// in use. Prints the usage and returns false when they do not parse.
template <typename Fn>
bool parse(int argc, char **argv, Fn cac::Kernels::*kernel, Fn exported, Fn &fn, int &w, int &h,
           int &reps) {
    std::vector<std::pair<std::string, Fn>> forms;
    for (const cac::KernelForm &f : cac::kernel_forms())
        forms.push_back({f.name, cac::kernels_for(f.flags).*kernel});
    forms.push_back({"exported", exported});
    fn = nullptr;
    if (argc == 5)
        for (const auto &f : forms)
            if (f.first == argv[1]) fn = f.second;
    w = argc == 5 ? std::atoi(argv[2]) : 0;
    h = argc == 5 ? std::atoi(argv[3]) : 0;
    reps = argc == 5 ? std::atoi(argv[4]) : -1;
    if (fn == nullptr || w < 2 || h < 2 || reps < 0) {
        std::fprintf(stderr, "usage: %s", argv[0]);
        for (size_t i = 0; i < forms.size(); ++i)
            std::fprintf(stderr, "%s%s", i == 0 ? " " : "|", forms[i].first.c_str());
        std::fprintf(stderr, " WIDTH HEIGHT REPS\n");
        return false;
    }
    return true;
}

// Pseudo-random bytes, four per step: the set-up is counted too (and
// subtracted), so it is kept short.
inline void fill(std::vector<uint8_t> &bytes) {
    uint32_t x = 12345;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        x = x * 1664525u + 1013904223u;
        std::memcpy(&bytes[i], &x, 4);
    }
}

}  // namespace cac_insn
