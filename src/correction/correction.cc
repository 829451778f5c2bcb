// Per-pixel chroma correction of one edge position, in both chroma byte orders
// (correction/correct.h), and of one row's edge positions of a strip.
#include "cac.h"
#include "correction/correct.h"
#include "kernels/kernels.h"

extern "C" {

CAC_API int32_t cac_correction_cbcr(int32_t edgeCode, cac_param_t *pCACParam,
                                    cac_pixel_pos_t *pPos, cac_threshold_t *pThreshold) {
    const cac::fix::Strip st = cac::fix::strip_of(*pCACParam, pPos->pAvgY, pPos->avgOffset, pPos->avgStride);
    cac::fix::correct<0>(edgeCode, *pCACParam, st, pPos->x, pPos->y, *pThreshold);
    return 0;
}

CAC_API int32_t cac_correction_crcb(int32_t edgeCode, cac_param_t *pCACParam,
                                    cac_pixel_pos_t *pPos, cac_threshold_t *pThreshold) {
    const cac::fix::Strip st = cac::fix::strip_of(*pCACParam, pPos->pAvgY, pPos->avgOffset, pPos->avgStride);
    cac::fix::correct<1>(edgeCode, *pCACParam, st, pPos->x, pPos->y, *pThreshold);
    return 0;
}

void cac_correction_row(const cac::CorrectionRow *row) { cac::kernels().correction_row(*row); }

}  // extern "C"
