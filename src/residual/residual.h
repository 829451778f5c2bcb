// The residual stage inside the library: its entry point with a chosen kernel
// table (for tests that hold one form against another) and its fixed-point
// parameters.
#pragma once

#include <cstdint>

#include "cac_residual.h"
#include "kernels/kernels.h"

namespace cac::residual {

struct Params {
    int32_t edge4, line4, over;
    int32_t yB, yR, rgB, rgR, bgB, bgR;  // as in ResidualRow
};

// The request's thresholds and colour coefficients; the request must be valid.
Params params_of(const cac_residual_request_t &request);

// cac_residual_apply with the given kernels; with workers, the context's
// threads instead of threads of its own (cac_residual_apply_on).
int apply_with(const cac_residual_request_t *request, const Kernels &kernels,
               cac_workers_t *workers = nullptr);

}  // namespace cac::residual
