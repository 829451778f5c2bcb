// The realignment called straight through the C API on raw frames, for the module's tests
// to compare with:
//   lateral_driver estimate W H LAYOUT FRAME [maxPoints]     prints the estimate as JSON
//   lateral_driver apply W H LAYOUT MODEL.json FRAME OUT THREADS
//   lateral_driver calibrate W H LAYOUT DECAY FRAME...      prints the combined estimate
// Frames are packed NV12/NV21 (rows of W bytes, ceil(H/2) chroma rows of 2*ceil(W/2)).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cac_lateral.h"
#include "lateral.h"
#include "tuning.h"

namespace {

struct Raw {
    std::vector<uint8_t> bytes;
    cac_lateral_frame_t frame{};
};

Raw load(const char *path, uint32_t w, uint32_t h, const std::string &layout) {
    std::ifstream in(path, std::ios::binary);
    Raw r;
    r.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const uint32_t cs = 2 * ((w + 1) / 2);
    if (r.bytes.size() != size_t(w) * h + size_t(cs) * ((h + 1) / 2)) {
        std::fprintf(stderr, "%s: not a %ux%u frame\n", path, w, h);
        std::exit(2);
    }
    r.frame = {r.bytes.data(), r.bytes.data() + size_t(w) * h, w, h, w, cs, layout == "nv21" ? 1u : 0u};
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6) return 2;
    const std::string cmd = argv[1], layout = argv[4];
    const uint32_t w = uint32_t(std::atoi(argv[2])), h = uint32_t(std::atoi(argv[3]));
    cac_lateral_estimate_options_t o;
    cac_lateral_estimate_options_default(&o);
    cac_lateral_estimate_t e{};
    e.size = sizeof e;
    if (cmd == "estimate") {
        Raw f = load(argv[5], w, h, layout);
        if (argc > 6) o.maxPoints = uint32_t(std::atoi(argv[6]));
        if (cac_lateral_estimate(&f.frame, &o, &e) != 0) return 1;
        std::cout << cactool::estimate_json(e, 1).dump() << "\n";
    } else if (cmd == "apply" && argc == 9) {
        std::ifstream in(argv[5]);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const cac_lateral_model_t m = cactool::parse_model(cactool::parse_json(text, argv[5]), argv[5]);
        Raw f = load(argv[6], w, h, layout);
        cac_lateral_request_t r{};
        r.size = sizeof r;
        r.frame = f.frame;
        r.model = &m;
        r.numThreads = uint32_t(std::atoi(argv[8]));
        if (cac_lateral_apply(&r) != 0) return 1;
        std::ofstream(argv[7], std::ios::binary).write(reinterpret_cast<const char *>(f.bytes.data()),
                                                        std::streamsize(f.bytes.size()));
    } else if (cmd == "calibrate" && argc > 6) {
        cac_lateral_accumulator_t acc{};
        acc.size = sizeof acc;
        if (cac_lateral_accumulator_init(&acc, std::atof(argv[5])) != 0) return 1;
        for (int i = 6; i < argc; ++i) {
            Raw f = load(argv[i], w, h, layout);
            if (cac_lateral_estimate(&f.frame, &o, &e) != 0 || cac_lateral_accumulator_add(&acc, &e) != 0) return 1;
        }
        if (cac_lateral_accumulator_result(&acc, &o, &e) != 0) return 1;
        std::cout << cactool::estimate_json(e, acc.frames).dump() << "\n";
    } else {
        return 2;
    }
    return 0;
}
