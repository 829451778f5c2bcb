// Driver for scripts/insn-count.sh: the residual stage on a WIDTH x HEIGHT
// frame, the chart of lateral_frame.h (slanted squares of 2% of the height with
// red and blue misaligned: edges nearly everywhere, the stage's worst case) or
// the scene of the host benchmark (support/scene.h), with one thread, REPS times, through cac_residual_apply with the
// table restricted to FORM. The stage's work depends on the frame, so each run
// starts from the same bytes: the planes are copied back before it (a memcpy
// of Y and C, counted with the stage). With MEDIAN, the fringe median at that
// luma range before and after the clamp. Prints "outputs N", the luma pixels of
// one frame.
//   cac_insn_residual portable|neon|avx2 chart|scene WIDTH HEIGHT [MEDIAN] REPS
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cac_residual.h"
#include "kernels/kernels.h"
#include "lateral_frame.h"
#include "support/scene.h"

int main(int argc, char **argv) {
    const cac::KernelForm *form = nullptr;
    const std::vector<cac::KernelForm> forms = cac::kernel_forms();
    const bool ok = argc == 6 || argc == 7;
    if (ok)
        for (const cac::KernelForm &f : forms)
            if (std::strcmp(f.name, argv[1]) == 0) form = &f;
    const int w = ok ? std::atoi(argv[3]) : 0, h = ok ? std::atoi(argv[4]) : 0;
    const int median = argc == 7 ? std::atoi(argv[5]) : 0;
    const int reps = ok ? std::atoi(argv[argc - 1]) : -1;
    const std::string kind = ok ? argv[2] : "";
    if (form == nullptr || (kind != "chart" && kind != "scene") || w < 2 || h < 2 || median < 0 || median > 255 ||
        reps < 0) {
        std::fprintf(stderr, "usage: %s", argv[0]);
        for (size_t i = 0; i < forms.size(); ++i) std::fprintf(stderr, "%s%s", i ? "|" : " ", forms[i].name);
        std::fprintf(stderr, " chart|scene WIDTH HEIGHT [MEDIAN 0..255] REPS\n");
        return 2;
    }
    const uint32_t W = uint32_t(w), H = uint32_t(h);
    cac_test::Frame f = kind == "chart" ? cac_insn::lateral_frame(W, H) : cac_test::Frame(W, H);
    if (kind == "scene") cac_scene::paint(f.y.data(), f.y_stride, f.c.data(), f.c_stride, W, H, 1);
    const std::vector<uint8_t> y0 = f.y, c0 = f.c;
    cac_residual_request_t r{};
    r.size = sizeof r;
    r.frame = {f.y.data(), f.c.data(), W, H, f.y_stride, f.c_stride, 0};
    r.numThreads = 1;
    r.colorMatrix = CAC_LATERAL_BT601_FULL;
    cac_residual_options_default(&r.options);
    r.options.medianBefore = r.options.medianAfter = uint32_t(median);
    cac::set_cpu_mask(form->flags);
    for (int i = 0; i < reps; ++i) {
        std::memcpy(f.y.data(), y0.data(), y0.size());
        std::memcpy(f.c.data(), c0.data(), c0.size());
        if (cac_residual_apply(&r) != 0) return 1;
    }
    std::printf("outputs %zu\n", f.y.size());
    return 0;
}
