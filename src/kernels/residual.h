// Row kernels of the residual stage (cac_residual.h), in every form this build
// can run.
//
// The guide of a chroma position is the sum of its 2x2 luma block (0..1020),
// four times the block's mean, so no rounding is needed; thresholds come four
// times as large. A row's decisions read only copies of the frame as it was
// (the guide and chroma of the row and of its neighbours above and below), so
// rows may be written in any order and on any thread.
#pragma once

#include <cstdint>

namespace cac {

struct ResidualRow {
    const uint16_t *g[3];  // guide of the rows above, at and below (clamped at the frame's edges)
    const uint8_t *c[3];   // their chroma pairs, as they were
    uint8_t *outC;         // the frame's chroma row: changed pairs are written
    uint8_t *outY[3];      // its luma rows: two, and a third for an odd last row (else null)
    int32_t n;             // positions in the row, at least 1
    int32_t oddColumn;     // 1: luma column 2n exists and moves with position n - 1
    int32_t crFirst;       // 1: a pair is Cr, Cb (NV21)
    int32_t edge4;         // 4 x edgeStep
    int32_t line4;         // 4 x lineDepth; 0: lines off
    int32_t over;          // overshoot, in chroma levels
    // Q16: the luma change per level of Cb and Cr that keeps green, and R - G and
    // B - G per level of Cb and Cr, in luma levels.
    int32_t yB, yR, rgB, rgR, bgB, bgR;
};

// The guide of a row: g[x] = y0[2x] + y0[2x + 1] + y1[2x] + y1[2x + 1] for x < n.
// Reads 2n bytes of each luma row, writes n entries.
using ResidualGuideFn = void (*)(const uint8_t *y0, const uint8_t *y1, int32_t n, uint16_t *g);
// One chroma row: reads n entries of each guide row and 2n bytes of each
// chroma row; writes only pairs that change and the luma under them.
using ResidualRowFn = void (*)(const ResidualRow &a);

}  // namespace cac
