// Driver for scripts/insn-count.sh: estimation of the lateral model at the
// default budget from the chart of the estimation benchmark, WIDTH x HEIGHT,
// REPS times. Rendering the chart costs far more than estimating from it, so
// with CAC_INSN_FRAMES set to a directory the frame is rendered once into
// DIR/lateral-chart-WIDTHxHEIGHT.nv12 and read from there by later runs (the
// script runs each driver once untraced first). Prints "outputs N", the luma
// pixels of one frame.
//   cac_insn_lateral_estimate WIDTH HEIGHT REPS
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../lateral_chart.h"
#include "cac_lateral.h"

namespace {

// Both planes of the frame from the file, false if it is missing or of another size.
bool load(const std::string &path, cac_test::Frame &f) {
    FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    const bool ok = std::fread(f.y.data(), 1, f.y.size(), in) == f.y.size() &&
                    std::fread(f.c.data(), 1, f.c.size(), in) == f.c.size() &&
                    std::fgetc(in) == EOF;
    std::fclose(in);
    return ok;
}

// Written under another name first, so that no run reads half a frame.
void save(const std::string &path, const cac_test::Frame &f) {
    const std::string part = path + ".part";
    FILE *out = std::fopen(part.c_str(), "wb");
    if (out == nullptr) return;
    const bool ok = std::fwrite(f.y.data(), 1, f.y.size(), out) == f.y.size() &&
                    std::fwrite(f.c.data(), 1, f.c.size(), out) == f.c.size();
    if (std::fclose(out) == 0 && ok) std::rename(part.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    const int w = argc == 4 ? std::atoi(argv[1]) : 0, h = argc == 4 ? std::atoi(argv[2]) : 0;
    const int reps = argc == 4 ? std::atoi(argv[3]) : -1;
    if (w < 2 || h < 2 || reps < 0) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT REPS\n", argv[0]);
        return 2;
    }
    const uint32_t W = uint32_t(w), H = uint32_t(h);
    cac_test::Frame f(W, H);
    const char *dir = std::getenv("CAC_INSN_FRAMES");
    const std::string path = dir != nullptr && *dir != '\0'
                                 ? std::string(dir) + "/lateral-chart-" + std::to_string(W) + "x" +
                                       std::to_string(H) + ".nv12"
                                 : std::string();
    if (path.empty() || !load(path, f)) {
        f = cac_bench::lateral_chart(W, H);
        if (!path.empty()) save(path, f);
    }
    const cac_lateral_frame_t v = lateral_test::view(f);
    cac_lateral_estimate_t e{};
    for (int i = 0; i < reps; ++i) {
        e.size = sizeof e;
        if (cac_lateral_estimate(&v, nullptr, &e) != 0) return 1;
    }
    std::printf("outputs %zu\n", f.y.size());
    return 0;
}
