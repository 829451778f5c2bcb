// Request validation: six groups of fields, the first failing group logged.
#include <cstdint>

#include "cac.h"
#include "common/log.h"

namespace {

// What the kernels, the records and the pointer arithmetic can carry: the
// kernels take widths, heights and strides as int32 (imageWidth is at most
// Y_stride), every plane offset is a ptrdiff_t, and edge positions are
// counted in the int32 ori_count. The products cannot overflow 64 bits.
bool sizes_fit(const cac_args_t &a) {
    constexpr uint64_t kInt32 = INT32_MAX;
    constexpr uint64_t kBytes = PTRDIFF_MAX;
    if (a.imageHeight > kInt32 || a.Y_stride > kInt32) return false;
    if (uint64_t(a.imageHeight) * a.Y_stride > kBytes) return false;
    if (uint64_t(a.imageHeight / 2) * a.C_stride > kBytes) return false;
    return uint64_t(a.imageWidth / 2) * (a.imageHeight / 2) <= kInt32;
}

}  // namespace

extern "C" {

CAC_API int cac_check_config(const cac_args_t *p_args) {
    if (p_args == nullptr) {
        LOGE("Input args pointer error.\n");
        return 1;
    }
    const cac_args_t &a = *p_args;

    if (a.pInC == nullptr || a.pTmpC == nullptr || a.pInY == nullptr || a.pTmpY == nullptr) {
        LOGE("Input data pointer error.\n");
        LOGE("p_args->pInC %p, \n", static_cast<void *>(a.pInC));
        LOGE("p_args->pTmpC %p, \n", static_cast<void *>(a.pTmpC));
        LOGE("p_args->pInY %p, \n", static_cast<void *>(a.pInY));
        LOGE("p_args->pTmpY %p, \n", static_cast<void *>(a.pTmpY));
        return 1;
    }

    // Both strides are measured against the luma width.
    if (a.imageWidth == 0 || a.imageHeight == 0 || a.imageWidth > a.Y_stride ||
        a.imageWidth > a.C_stride) {
        LOGE("Input data size error.\n");
        LOGE("p_args->imageWidth %d, \n", static_cast<int>(a.imageWidth));
        LOGE("p_args->imageHeight %d, \n", static_cast<int>(a.imageHeight));
        LOGE("p_args->Y_stride %d, \n", static_cast<int>(a.Y_stride));
        LOGE("p_args->C_stride %d, \n", static_cast<int>(a.C_stride));
        return 1;
    }

    if (a.numThreads - 1u > 7u) {  // 1 to 8; 0 wraps round
        LOGE("Error, input number of thread is %d.\n", static_cast<int>(a.numThreads));
        return 1;
    }

    if (a.chromaOrder > 1u) {
        LOGE("Error, chromaOrder is %d, but only 0 (cbcr) or 1 (crcb) is supported.\n",
             static_cast<int>(a.chromaOrder));
        return 1;
    }

    if (a.RGammaTable_16 == nullptr || a.GGammaTable_16 == nullptr ||
        a.BGammaTable_16 == nullptr) {
        LOGE("Input gamma table pointer error.\n");
        LOGE("p_args->RGammaTable_16 %p, \n", static_cast<const void *>(a.RGammaTable_16));
        LOGE("p_args->GGammaTable_16 %p, \n", static_cast<const void *>(a.GGammaTable_16));
        LOGE("p_args->BGammaTable_16 %p, \n", static_cast<const void *>(a.BGammaTable_16));
        return 1;
    }

    if (!sizes_fit(a)) {
        LOGE("Input data size out of range: imageWidth %u, imageHeight %u, Y_stride %u, "
             "C_stride %u.\n",
             a.imageWidth, a.imageHeight, a.Y_stride, a.C_stride);
        return 1;
    }
    return 0;
}

}  // extern "C"
