// Edge direction map, portable form: the reference for every other form.
#include "kernels/forms.h"
#include "kernels/scalar.h"

namespace cac {

// Reads columns [0, width) of rows [0, height) of src; writes the height * width
// codes of the packed map and nothing else. Sizes of 0 or less do nothing.
void edge_map_portable(const uint8_t *src, int32_t width, int32_t height, int32_t srcStride,
                       int32_t edgeTH, int8_t *dst) {
    if (width < 1 || height < 1) return;
    const int32_t bound = edge_bound(edgeTH);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *__restrict cur = src + static_cast<ptrdiff_t>(y) * srcStride;
        const uint8_t *__restrict up = y > 0 ? cur - srcStride : cur;  // row 0 is its own row above
        int8_t *__restrict out = dst + static_cast<ptrdiff_t>(y) * width;
        out[0] = edge_code(up[0], up[0], cur[0], cur[0], bound);  // column 0 is its own left
        for (int32_t x = 1; x < width; ++x)
            out[x] = edge_code(up[x - 1], up[x], cur[x - 1], cur[x], bound);
    }
}

}  // namespace cac
