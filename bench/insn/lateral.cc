// Driver for scripts/insn-count.sh: the realignment of the WIDTH x HEIGHT
// chart frame of lateral_frame.h in place by a linear or a full (cubic) model
// (detail, fulldetail: the linear and the full model with lumaDetail 1) with
// one thread, REPS times, through cac_lateral_apply with the table
// restricted to FORM. Every run does the same work (the frame's content does
// not steer the vector code), so the frame is not restored between runs; the
// scratch is the caller's. Prints "outputs N", the luma pixels of one frame.
//   cac_insn_lateral portable|neon|avx2 linear|detail|full|fulldetail WIDTH HEIGHT REPS
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../lateral_model.h"
#include "cac_lateral.h"
#include "kernels/kernels.h"
#include "lateral_frame.h"

int main(int argc, char **argv) {
    const cac::KernelForm *form = nullptr;
    const std::vector<cac::KernelForm> forms = cac::kernel_forms();
    if (argc == 6)
        for (const cac::KernelForm &f : forms)
            if (std::strcmp(f.name, argv[1]) == 0) form = &f;
    const std::string kind = argc == 6 ? argv[2] : "";
    const int w = argc == 6 ? std::atoi(argv[3]) : 0, h = argc == 6 ? std::atoi(argv[4]) : 0;
    const int reps = argc == 6 ? std::atoi(argv[5]) : -1;
    if (form == nullptr || (kind != "linear" && kind != "detail" && kind != "full" && kind != "fulldetail") || w < 2 || h < 2 || reps < 0) {
        std::fprintf(stderr, "usage: %s", argv[0]);
        for (size_t i = 0; i < forms.size(); ++i) std::fprintf(stderr, "%s%s", i ? "|" : " ", forms[i].name);
        std::fprintf(stderr, " linear|detail|full|fulldetail WIDTH HEIGHT REPS\n");
        return 2;
    }
    const uint32_t W = uint32_t(w), H = uint32_t(h);
    cac_test::Frame f = cac_insn::lateral_frame(W, H);
    std::vector<uint8_t> scratch;
    const cac_lateral_model_t m = cac_bench::corner_model(W, H, kind == "full" || kind == "fulldetail");
    cac_lateral_request_t r = cac_bench::lateral_request(f.y.data(), f.c.data(), W, H, m, 1, scratch);
    r.lumaDetail = kind == "detail" || kind == "fulldetail" ? 1 : 0;
    cac::set_cpu_mask(form->flags);
    for (int i = 0; i < reps; ++i)
        if (cac_lateral_apply(&r) != 0) return 1;
    std::printf("outputs %zu\n", f.y.size());
    return 0;
}
