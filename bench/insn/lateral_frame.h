// The frame of the lateral drivers for scripts/insn-count.sh: the chart of the
// estimation benchmark, NV12. Rendering it costs far more than what either
// driver counts, so with CAC_INSN_FRAMES set to a directory it is rendered
// once into DIR/lateral-chart-WIDTHxHEIGHT.nv12 and read from there by later
// runs (the script runs each driver once untraced before it counts).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../lateral_chart.h"

namespace cac_insn {

namespace detail {

// Both planes from the file; false if it is missing or of another size.
inline bool load(const std::string &path, cac_test::Frame &f) {
    FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    const bool ok = std::fread(f.y.data(), 1, f.y.size(), in) == f.y.size() &&
                    std::fread(f.c.data(), 1, f.c.size(), in) == f.c.size() &&
                    std::fgetc(in) == EOF;
    std::fclose(in);
    return ok;
}

// Written under another name first, so that no run reads half a frame.
inline void save(const std::string &path, const cac_test::Frame &f) {
    const std::string part = path + ".part";
    FILE *out = std::fopen(part.c_str(), "wb");
    if (out == nullptr) return;
    const bool ok = std::fwrite(f.y.data(), 1, f.y.size(), out) == f.y.size() &&
                    std::fwrite(f.c.data(), 1, f.c.size(), out) == f.c.size();
    if (std::fclose(out) == 0 && ok) std::rename(part.c_str(), path.c_str());
}

}  // namespace detail

inline cac_test::Frame lateral_frame(uint32_t w, uint32_t h) {
    cac_test::Frame f(w, h);
    const char *dir = std::getenv("CAC_INSN_FRAMES");
    if (dir == nullptr || *dir == '\0') return cac_bench::lateral_chart(w, h);
    const std::string path = std::string(dir) + "/lateral-chart-" + std::to_string(w) + "x" +
                             std::to_string(h) + ".nv12";
    if (!detail::load(path, f)) {
        f = cac_bench::lateral_chart(w, h);
        detail::save(path, f);
    }
    return f;
}

}  // namespace cac_insn
