// The edge correction's row kernel: the per-pixel correction (cac_correction_cbcr
// or cac_correction_crcb by the chroma order) of a strip's edge positions in
// one half-resolution row. Positions are independent: each reads only the
// strip's luma buffer and the scratch chroma plane, and writes only its own
// chroma pair and the 2x2 luma block under it, so any order gives the same
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cac.h"

namespace cac {

struct CorrectionRow {
    const cac_param_t *p;         // the strip's context and tables
    const cac_threshold_t *th;    // the installed thresholds
    const uint8_t *avg;           // the strip's luma buffer: column x of the frame at x + base
    ptrdiff_t base;
    int32_t avgStride;
    int32_t y;                    // the half-resolution row
    const int32_t *xs;            // the positions' columns in the whole frame, distinct
    const int8_t *codes;          // their edge codes
    int32_t n;
};

using CorrectionRowFn = void (*)(const CorrectionRow &r);

}  // namespace cac

extern "C" {
// The row through the kernel table (correction.cc); the workers' one call per
// row, a seam for tests.
void cac_correction_row(const cac::CorrectionRow *row);
}
