// Fringe median rows, portable form (the reference of every other form).
#include "kernels/forms.h"
#include "kernels/fringe_median.h"
#include "kernels/fringe_median_scalar.h"

namespace cac {

void fringe_median_row_portable(const FringeMedianRow &a) { fringe_median_span(a, 0, a.n); }

}  // namespace cac
