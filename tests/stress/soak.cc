// Memory soak: frames in one process, the resident set measured after a
// warm-up and at the end. Fails when it has grown by more than the allowance.
//   cac_soak [--frames N] [--warmup N] [--size WxH] [--max-growth-kb N]
// Threads go round 1 to 8, the chroma order and the dynamic threshold alternate,
// and every 500 frames the module is deinitialised and initialised again. The
// frame is painted once and corrected again and again in place.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cac.h"
#include <android/log.h>

#include "hostlog.h"
#include "support/frames.h"
#include "support/scene.h"

namespace {

long resident_kb() {
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long pages = 0, resident = 0;
    const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return n == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

[[noreturn]] void usage(const char *why) {
    std::fprintf(stderr, "cac_soak: %s\nusage: cac_soak [--frames N] [--warmup N] [--size WxH] "
                         "[--max-growth-kb N]\n", why);
    std::exit(2);
}

unsigned long number(const char *flag, const char *v) {
    char *end = nullptr;
    const unsigned long n = v ? std::strtoul(v, &end, 10) : 0;
    if (!v || !*v || *end) usage((std::string(flag) + " needs a whole number").c_str());
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    unsigned long frames = 20000, warmup = 200, max_growth_kb = 1024;
    uint32_t w = 1920, h = 1080;
    for (int i = 1; i < argc; ++i) {
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!std::strcmp(argv[i], "--frames")) frames = number(argv[i], v), ++i;
        else if (!std::strcmp(argv[i], "--warmup")) warmup = number(argv[i], v), ++i;
        else if (!std::strcmp(argv[i], "--max-growth-kb")) max_growth_kb = number(argv[i], v), ++i;
        else if (!std::strcmp(argv[i], "--size")) {
            if (!v || std::sscanf(v, "%ux%u", &w, &h) != 2 || w == 0 || h == 0 || w > 8192 || h > 8192)
                usage("--size needs WxH, up to 8192x8192");
            ++i;
        } else usage((std::string("unknown argument ") + argv[i]).c_str());
    }
    if (warmup >= frames) usage("--warmup must be less than --frames");

    hostlog_set_min_priority(ANDROID_LOG_ERROR);
    const cac_test::GammaCurve curve = cac_test::identity_curve();
    cac_test::Frame f(w, h);
    cac_module_init();
    long start_kb = -1, peak_kb = 0;
    for (unsigned long i = 0; i < frames; ++i) {
        if (i % 500 == 499) {
            cac_module_deinit();
            cac_module_init();
        }
        const uint32_t order = uint32_t((i / 8) % 2);
        if (i == 0) cac_scene::paint(f.y.data(), f.y_stride, f.c.data(), f.c_stride, w, h, 5, 0);
        cac_args_t a = cac_test::make_request(f, curve, uint32_t(1 + i % 8), order);
        a.dynamicEdgeTH = uint8_t((i / 16) % 2);
        if (cac_module_process(&a) != 0) {
            std::fprintf(stderr, "cac_soak: frame %lu failed\n", i);
            return 1;
        }
        const long kb = resident_kb();
        if (i == warmup) start_kb = kb;
        if (i >= warmup && kb > peak_kb) peak_kb = kb;
    }
    cac_module_deinit();
    const long end_kb = resident_kb();
    std::printf("%lu frames of %ux%u: resident %ld kB after %lu frames of warm-up, %ld kB at the "
                "end, %ld kB at most (growth %ld kB, allowed %lu kB)\n",
                frames, w, h, start_kb, warmup, end_kb, peak_kb, peak_kb - start_kb, max_growth_kb);
    return peak_kb - start_kb > long(max_growth_kb) ? 1 : 0;
}
