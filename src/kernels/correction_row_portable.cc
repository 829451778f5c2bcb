// The edge correction's row, portable form: the per-pixel correction of each
// position in turn.
#include "correction/correct.h"
#include "kernels/forms.h"

namespace cac {

void correction_row_portable(const CorrectionRow &r) {
    const fix::Strip st = {int32_t(r.p->imageWidth / 2 - 1), int32_t(r.p->imageHeight / 2 - 1), r.avg, r.base,
                           r.avgStride};
    if (r.p->chromaOrder == 0) {
        for (int32_t i = 0; i < r.n; ++i) fix::correct<0>(r.codes[i], *r.p, st, r.xs[i], r.y, *r.th);
    } else {
        for (int32_t i = 0; i < r.n; ++i) fix::correct<1>(r.codes[i], *r.p, st, r.xs[i], r.y, *r.th);
    }
}

}  // namespace cac
