/*
 * Measures chroma error against a clean reference, split by closeness to luma edges. edge_band()
 * builds a mask from the reference alone, and fringe() averages the error inside it, outside it
 * and overall. The mask is indexed row by row at chroma resolution, so both frames and the mask
 * must share one size.
 */
#include "measure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace cactool {

std::vector<uint8_t> edge_band(const Frame &clean, int radius) {
    const int w = int(clean.pairs()), h = int(clean.crows());
    // Half-resolution luma: each position's 2x2 block, clamped at odd borders.
    std::vector<int> lum(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int s = 0;
            for (int k = 0; k < 4; ++k)
                s += clean.luma(std::min<uint32_t>(2 * x + k % 2, clean.width - 1),
                                std::min<uint32_t>(2 * y + k / 2, clean.height - 1));
            // Adding 2 rounds to nearest: a sum of 7 gives 2, not 1.
            lum[size_t(y) * w + x] = (s + 2) / 4;
        }
    // An edge: luma changes by 16 levels or more to a neighbour.
    std::vector<uint8_t> edge(lum.size(), 0), band(lum.size(), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = lum[size_t(y) * w + x];
            if ((x + 1 < w && std::abs(lum[size_t(y) * w + x + 1] - v) >= 16) ||
                (y + 1 < h && std::abs(lum[size_t(y + 1) * w + x] - v) >= 16))
                edge[size_t(y) * w + x] = 1;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!edge[size_t(y) * w + x]) continue;
            // The flag sits on the left or upper position of a pair, hence the extra 1 right and
            // down: with radius 3, a step between x = 10 and 11 marks 7 to 14.
            for (int j = std::max(0, y - radius); j <= std::min(h - 1, y + radius + 1); ++j)
                for (int i = std::max(0, x - radius); i <= std::min(w - 1, x + radius + 1); ++i)
                    band[size_t(j) * w + i] = 1;
        }
    return band;
}

Fringe fringe(const Frame &f, const Frame &clean, const std::vector<uint8_t> &band) {
    double sb = 0, so = 0;
    long nb = 0, no = 0;
    for (uint32_t y = 0; y < f.crows(); ++y)
        for (uint32_t x = 0; x < f.pairs(); ++x) {
            const double db = int(f.cb(x, y)) - int(clean.cb(x, y));
            const double dr = int(f.cr(x, y)) - int(clean.cr(x, y));
            const double e = std::sqrt(db * db + dr * dr);
            if (band[size_t(y) * f.pairs() + x]) sb += e, ++nb;
            else so += e, ++no;
        }
    Fringe r;
    r.band = nb ? sb / nb : 0;
    r.outside = no ? so / no : 0;
    // Weighted by positions, not the mean of both means: one band error of 8 and three outside of
    // 0 give 2.
    r.whole = (nb + no) ? (sb + so) / (nb + no) : 0;
    return r;
}

}  // namespace cactool
