// Residual stage rows, portable form (the reference of every other form).
#include "kernels/forms.h"
#include "kernels/residual.h"
#include "kernels/residual_scalar.h"

namespace cac {

void residual_guide_portable(const uint8_t *y0, const uint8_t *y1, int32_t n, uint16_t *g) {
    for (int32_t x = 0; x < n; ++x)
        g[x] = uint16_t(y0[2 * x] + y0[2 * x + 1] + y1[2 * x] + y1[2 * x + 1]);
}

void residual_row_portable(const ResidualRow &a) {
    residual_one(a, 0);
    if (a.n > 2) residual_interior(a, 1, a.n - 1);
    if (a.n > 1) residual_one(a, a.n - 1);
}

}  // namespace cac
