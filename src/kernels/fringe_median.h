// Row kernel of the residual stage's fringe median (cac_residual.h), in every
// form this build can run.
//
// A position of the edge band whose 5x5 window (clamped at the frame's edges)
// has a guide range of at least range4 and whose chroma a least-squares line
// on the guide explains poorly (the two components' residual variance at
// least u16 / 16 of their variance, and that variance at least minVar levels
// squared) takes the 5x5 medians of Cb and Cr; the luma under it moves to keep
// green, as in the clamp (residual.h). Decisions read only copies of the frame
// as it was, so rows may be written in any order and on any thread.
#pragma once

#include <cstdint>

namespace cac {

struct FringeMedianRow {
    const uint16_t *g[5];  // guide of the rows y - 2 .. y + 2 (clamped at the frame's edges)
    const uint8_t *c[5];   // their chroma pairs, as they were
    const uint8_t *band;   // n flags: nonzero where the position is in the edge band
    uint8_t *outC;         // the frame's chroma row: changed pairs are written
    uint8_t *outY[3];      // its luma rows: two, and a third for an odd last row (else null)
    int32_t n;             // positions in the row, at least 1
    int32_t oddColumn;     // 1: luma column 2n exists and moves with position n - 1
    int32_t crFirst;       // 1: a pair is Cr, Cb (NV21)
    int32_t range4;        // least guide range of the window (4 x the luma range)
    int32_t u16;           // least unexplained share of the chroma variance, in sixteenths (0..16)
    int32_t minVar;        // least sum of the two chroma variances, in levels squared
    int32_t yB, yR;        // Q16: the luma change per level of Cb and Cr that keeps green
};

// One chroma row: reads n entries of each guide row and of band and 2n bytes of
// each chroma row; writes only pairs that change and the luma under them.
using FringeMedianRowFn = void (*)(const FringeMedianRow &a);

}  // namespace cac
