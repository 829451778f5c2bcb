// The forms of the realignment rows: the portable form always.
#include "kernels/warp.h"

namespace cac {

int warp_forms(const WarpForm **forms, int max) {
    static const WarpForm portable = {"portable", warp_rb_portable, warp_vertical_portable,
                                      warp_row_portable};
    int n = 0;
    if (n < max) forms[n++] = &portable;
    return n;
}

const WarpForm &warp_form_best() {
    static const WarpForm *best = [] {
        const WarpForm *all[4];
        return all[warp_forms(all, 4) - 1];
    }();
    return *best;
}

}  // namespace cac
