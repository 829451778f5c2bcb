// Half-resolution averaging, portable form: the reference for every other form.
#include "kernels/forms.h"
#include "kernels/scalar.h"

namespace cac {

// Reads rows [0, 2*(h/2)) x columns [0, 2*(w/2)) of src; writes w/2 bytes of each
// of h/2 dst rows. A last odd column or row is not read. Sizes of 0 or less do
// nothing.
void average_portable(const uint8_t *src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                      uint8_t *dst, int32_t dstStride) {
    if (srcWidth < 2 || srcHeight < 2) return;
    const int32_t outW = srcWidth / 2, outH = srcHeight / 2;
    for (int32_t i = 0; i < outH; ++i) {
        const uint8_t *__restrict top = src + static_cast<ptrdiff_t>(2 * i) * srcStride;
        const uint8_t *__restrict bottom = top + srcStride;
        uint8_t *__restrict out = dst + static_cast<ptrdiff_t>(i) * dstStride;
        for (int32_t j = 0; j < outW; ++j) out[j] = average_block(top + 2 * j, bottom + 2 * j);
    }
}

}  // namespace cac
