// jpeg_compare A.jpg B.jpg: how far B is from A, component by component and block by
// block, as a decoder sees them (samples before upsampling, quantised coefficients), and
// whether B keeps A's markers, tables, sampling and coding mode.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "jpeg_planes.h"

using namespace cactool_test;

// Decodes both files with read_jpeg_planes, prints what differs, and gives the verdict as exit
// status: 0 when every component has equal sampling and samples, 1 when the pictures differ, 2 for
// wrong arguments or a file that cannot be decoded. Differences in markers, mode, coefficients or
// quantisation are printed but leave the status alone.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: jpeg_compare A.jpg B.jpg\n");
        return 2;
    }
    std::vector<uint8_t> file[2];
    JpegPlanes p[2];
    for (int i = 0; i < 2; ++i) {
        // A path that cannot be opened gives an empty vector, which libjpeg refuses, so it ends in
        // the decode error below.
        std::ifstream in(argv[1 + i], std::ios::binary);
        file[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        p[i] = read_jpeg_planes(file[i]);
        if (!p[i].error.empty()) {
            std::fprintf(stderr, "jpeg_compare: %s: %s\n", argv[1 + i], p[i].error.c_str());
            return 2;
        }
    }
    const JpegPlanes &a = p[0], &b = p[1];
    std::printf("bytes: %zu -> %zu%s\n", file[0].size(), file[1].size(), file[0] == file[1] ? " (identical files)" : "");
    // Must come before the loop, which indexes b.comp by a's component count.
    if (a.width != b.width || a.height != b.height || a.comp.size() != b.comp.size()) {
        std::printf("different pictures: %ux%u, %zu components -> %ux%u, %zu components\n", a.width, a.height,
                    a.comp.size(), b.width, b.height, b.comp.size());
        return 1;
    }
    std::printf("markers (APPn, COM): %zu -> %zu, %s\n", a.markers.size(), b.markers.size(),
                a.markers == b.markers ? "the same" : "different");
    std::printf("mode: %s%s -> %s%s, restart interval %u -> %u\n", a.progressive ? "progressive" : "sequential",
                a.arithmetic ? " arithmetic" : "", b.progressive ? "progressive" : "sequential",
                b.arithmetic ? " arithmetic" : "", a.restart, b.restart);
    bool same = true;
    for (size_t i = 0; i < a.comp.size(); ++i) {
        const JpegComponent &x = a.comp[i], &y = b.comp[i];
        // Settles the status as 1, yet the loop goes on to report the remaining components.
        if (x.h != y.h || x.v != y.v) {
            std::printf("component %zu: sampling %dx%d -> %dx%d\n", i, x.h, x.v, y.h, y.v);
            same = false;
            continue;
        }
        // `samples` counts the differing samples, not all of them.
        size_t blocks = size_t(x.bw) * x.bh, same_coef = 0, same_samples = 0, samples = 0;
        int worst = 0;
        for (uint32_t by = 0; by < x.bh; ++by)
            for (uint32_t bx = 0; bx < x.bw; ++bx) {
                // All 64 coefficients count, even where the block overhangs the picture, so blocks
                // can differ here and still show equal samples.
                same_coef += std::equal(x.block(bx, by), x.block(bx, by) + 64, y.block(bx, by));
                bool eq = true;
                // Edge blocks are clipped because only samples inside the picture are stored: at
                // width 20 there are 3 blocks across, and the last covers columns 16 to 19.
                for (uint32_t r = by * 8; r < std::min(x.height, by * 8 + 8); ++r)
                    for (uint32_t c = bx * 8; c < std::min(x.width, bx * 8 + 8); ++c) {
                        const int d = std::abs(int(x.at(c, r)) - int(y.at(c, r)));
                        if (d) eq = false, ++samples;
                        worst = std::max(worst, d);
                    }
                same_samples += eq;
            }
        std::printf("component %zu (%dx%d, %ux%u): %zu blocks, %zu with the same coefficients, %zu with the same "
                    "samples; %zu of %zu samples differ (%.3f%%), by up to %d; quantisation %s\n",
                    i, x.h, x.v, x.width, x.height, blocks, same_coef, same_samples, samples,
                    size_t(x.width) * x.height, 100.0 * double(samples) / (double(x.width) * x.height), worst,
                    x.quant == y.quant ? "the same" : "different");
        // One differing sample in any component is enough for status 1.
        same = same && samples == 0;
    }
    return same ? 0 : 1;
}
