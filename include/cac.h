/*
 * Chromatic-aberration correction for YUV 4:2:0 semi-planar frames (NV12/NV21).
 *
 * The records below are the contract with the host: their field order and
 * widths must not change. Every function, global and table declared here is
 * exported from libcac.so under its plain C name.
 */
#ifndef CAC_H
#define CAC_H

#include <stddef.h>
#include <stdint.h>
#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define CAC_API
#elif defined(CAC_BUILDING_LIBRARY)
#define CAC_API __attribute__((visibility("default")))
#else
#define CAC_API
#endif

/* Tuning values. One is embedded in the request; each block works on a copy. */
typedef struct cac_threshold_t {
    int16_t edgeTH;     /* edge threshold of the edge direction map */
    uint8_t lumaTH;     /* minimum brightness of a profile's brighter end */
    int32_t rgRatioMin; /* candidate window of R/G, Q7 */
    int32_t rgRatioMax;
    int32_t bgRatioMin; /* candidate window of B/G, Q7 */
    int32_t bgRatioMax;
    int32_t rDiffLow;   /* blend thresholds, red */
    int32_t rDiffHigh;
    int32_t bDiffLow;   /* blend thresholds, blue */
    int32_t bDiffHigh;
} cac_threshold_t;

/* One frame's request, filled by the host. The library never writes it. */
typedef struct cac_args_t {
    uint8_t *pInY;      /* Y plane, corrected in place */
    void *pReserved;    /* never read */
    uint8_t *pInC;      /* interleaved chroma plane, corrected in place */
    uint8_t *pTmpY;     /* scratch, >= imageHeight * Y_stride bytes */
    uint8_t *pTmpC;     /* scratch, >= (imageHeight / 2) * C_stride bytes */
    uint32_t imageWidth;
    uint32_t imageHeight;
    uint32_t Y_stride;
    uint32_t C_stride;
    uint32_t numThreads;  /* 1 to 8 */
    uint32_t chromaOrder; /* 0: Cb Cr (NV12), 1: Cr Cb (NV21) */
    int32_t rGain;        /* Q7 */
    int32_t bGain;        /* Q7 */
    /* Packed gamma curves, 64 entries each, one per sixty-fourth of the linear range:
     * entry j covers linear levels 4j to 4j + 3. Bits 0-7: base, the encoded level at
     * linear 4j; bits 8-15: increment, the rise of the encoded level across the entry,
     * interpolated linearly and capped at 255. The inverse table is built from the
     * curve's runs of equal levels and fails beyond 256 runs (a curve that falls). */
    const uint16_t *RGammaTable_16;
    const uint16_t *GGammaTable_16;
    const uint16_t *BGammaTable_16;
    cac_threshold_t threshold;
    uint8_t dynamicEdgeTH; /* nonzero: edge threshold follows edge density */
} cac_args_t;

/* Context of one block (vertical strip). */
typedef struct cac_param_t {
    uint8_t *pInY;
    uint8_t *pInC;
    uint8_t *pTmpY;
    uint8_t *pTmpC;
    uint32_t imageWidth;
    uint32_t imageHeight;
    uint32_t Y_stride;
    uint32_t C_stride;
    uint32_t blockId;
    uint32_t numThreads;
    uint32_t chromaOrder;
    int32_t rGain;
    int32_t bGain;
    uint8_t gammaR[256];    /* linear level -> encoded level */
    uint8_t gammaG[256];
    uint8_t gammaB[256];
    uint8_t invGammaR[256]; /* encoded level -> linear level */
    uint8_t invGammaG[256];
    uint8_t invGammaB[256];
    int32_t ori_count;      /* edge positions in the block's own columns */
} cac_param_t;

/* Argument of one worker thread. */
typedef struct cac_thread_arg_t {
    cac_param_t *pCACParam;
    cac_threshold_t *pThreshold;
} cac_thread_arg_t;

/* One position handed to the per-pixel correction. */
typedef struct cac_pixel_pos_t {
    uint8_t *pAvgY;    /* the block's half-resolution luma buffer */
    int32_t x;         /* half-resolution column of the whole frame */
    int32_t y;         /* half-resolution row */
    int32_t avgOffset; /* buffer column of the block's first own column */
    int32_t avgStride; /* buffer row length in bytes */
} cac_pixel_pos_t;

/* Module entry points. */
CAC_API int cac_module_init(void);
CAC_API int cac_module_process(cac_args_t *p_args);
CAC_API int cac_module_deinit(void);

/* Request validation: 0 valid, 1 invalid (reason logged). */
CAC_API int cac_check_config(const cac_args_t *p_args);

/* Block worker body and its buffer release. */
CAC_API int cac_proc(cac_thread_arg_t *pArg);
CAC_API void cac_proc_buffer_free(uint8_t *avgBuf, int8_t *edgeMap);

/* Edge threshold from edge density (fraction of half-resolution positions). */
CAC_API int32_t dynamic_edge_th_decision(float density);

/* Luma kernels. */
CAC_API void cac_421_average(const uint8_t *pSrc, int32_t srcWidth, int32_t srcHeight,
                             int32_t srcStride, uint8_t *pDst, int32_t dstStride);
CAC_API void cac_edge_filter2(const uint8_t *pSrc, int32_t width, int32_t height,
                              int32_t srcStride, int32_t edgeTH, int8_t *pDst);

/* Fixed-point colour transforms. */
CAC_API void yCbCr2_RGB(int32_t Y, int32_t Cb, int32_t Cr, int16_t *R, int16_t *G, int16_t *B);
CAC_API void RGB2YCbCr(int16_t R, int16_t G, int16_t B, uint8_t *Y, uint8_t *Cb, uint8_t *Cr);

/* Gamma tables from a packed 64-entry curve. */
CAC_API int32_t CalculateGamma_8(const uint16_t *pGamma16, uint8_t *pTable);
CAC_API int32_t CalculateInverseGamma(const uint16_t *pGamma16, uint8_t *pTable);

/* Per-pixel correction, Cb-Cr and Cr-Cb byte order. Always return 0. */
CAC_API int32_t cac_correction_cbcr(int32_t edgeCode, cac_param_t *pCACParam,
                                    cac_pixel_pos_t *pPos, cac_threshold_t *pThreshold);
CAC_API int32_t cac_correction_crcb(int32_t edgeCode, cac_param_t *pCACParam,
                                    cac_pixel_pos_t *pPos, cac_threshold_t *pThreshold);

/* Barrier state of the frame in progress: one frame at a time per process. */
CAC_API extern pthread_mutex_t main_mutex;
CAC_API extern pthread_cond_t main_cv;
CAC_API extern pthread_mutex_t sync_mutex;
CAC_API extern pthread_cond_t sync_cv;
CAC_API extern int32_t sync_reach[8];
CAC_API extern int32_t skip_set_flag;
CAC_API extern int32_t thread_flags_num;

/* Tables. */
CAC_API extern const int32_t divTab[385];     /* Q14 reciprocals, divTab[0] = 0 */
CAC_API extern const uint8_t edge_th_lut[100]; /* edge threshold by density percent */

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Record layouts, from natural alignment, for ILP32 and LP64. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define CAC_LAYOUT_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define CAC_LAYOUT_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#define CAC_P(ilp32, lp64) (sizeof(void *) == 4 ? (ilp32) : (lp64))
CAC_LAYOUT_ASSERT(sizeof(void *) == 4 || sizeof(void *) == 8, "ILP32 or LP64 only");
CAC_LAYOUT_ASSERT(offsetof(cac_threshold_t, edgeTH) == 0, "cac_threshold_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_threshold_t, lumaTH) == 2, "cac_threshold_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_threshold_t, rgRatioMin) == 4, "cac_threshold_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_threshold_t, rgRatioMax) == 8, "cac_threshold_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_threshold_t, bgRatioMin) == 12, "cac_threshold_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_threshold_t, bgRatioMax) == 16, "cac_threshold_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_threshold_t, rDiffLow) == 20, "cac_threshold_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_threshold_t, rDiffHigh) == 24, "cac_threshold_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_threshold_t, bDiffLow) == 28, "cac_threshold_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_threshold_t, bDiffHigh) == 32, "cac_threshold_t layout");
CAC_LAYOUT_ASSERT(sizeof(cac_threshold_t) == 36, "cac_threshold_t size");

CAC_LAYOUT_ASSERT(offsetof(cac_args_t, pInY) == 0, "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, pReserved) == CAC_P(4, 8), "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, pInC) == CAC_P(8, 16), "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, pTmpY) == CAC_P(12, 24), "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, pTmpC) == CAC_P(16, 32), "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, imageWidth) == CAC_P(20, 40), "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, imageHeight) == CAC_P(24, 44), "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, Y_stride) == CAC_P(28, 48), "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, C_stride) == CAC_P(32, 52), "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, numThreads) == CAC_P(36, 56), "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, chromaOrder) == CAC_P(40, 60), "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, rGain) == CAC_P(44, 64), "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, bGain) == CAC_P(48, 68), "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, RGammaTable_16) == CAC_P(52, 72), "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, GGammaTable_16) == CAC_P(56, 80), "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, BGammaTable_16) == CAC_P(60, 88), "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, threshold) == CAC_P(64, 96), "cac_args_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_args_t, dynamicEdgeTH) == CAC_P(100, 132), "cac_args_t layout");
CAC_LAYOUT_ASSERT(sizeof(cac_args_t) == CAC_P(104, 136), "cac_args_t size");

CAC_LAYOUT_ASSERT(offsetof(cac_param_t, pInY) == 0, "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, pInC) == CAC_P(4, 8), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, pTmpY) == CAC_P(8, 16), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, pTmpC) == CAC_P(12, 24), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, imageWidth) == CAC_P(16, 32), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, imageHeight) == CAC_P(20, 36), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, Y_stride) == CAC_P(24, 40), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, C_stride) == CAC_P(28, 44), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, blockId) == CAC_P(32, 48), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, numThreads) == CAC_P(36, 52), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, chromaOrder) == CAC_P(40, 56), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, rGain) == CAC_P(44, 60), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, bGain) == CAC_P(48, 64), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, gammaR) == CAC_P(52, 68), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, gammaG) == CAC_P(308, 324), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, gammaB) == CAC_P(564, 580), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, invGammaR) == CAC_P(820, 836), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, invGammaG) == CAC_P(1076, 1092), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, invGammaB) == CAC_P(1332, 1348), "cac_param_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_param_t, ori_count) == CAC_P(1588, 1604), "cac_param_t layout");
CAC_LAYOUT_ASSERT(sizeof(cac_param_t) == CAC_P(1592, 1608), "cac_param_t size");

CAC_LAYOUT_ASSERT(offsetof(cac_thread_arg_t, pCACParam) == 0, "cac_thread_arg_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_thread_arg_t, pThreshold) == CAC_P(4, 8), "cac_thread_arg_t layout");
CAC_LAYOUT_ASSERT(sizeof(cac_thread_arg_t) == CAC_P(8, 16), "cac_thread_arg_t size");

CAC_LAYOUT_ASSERT(offsetof(cac_pixel_pos_t, pAvgY) == 0, "cac_pixel_pos_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_pixel_pos_t, x) == CAC_P(4, 8), "cac_pixel_pos_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_pixel_pos_t, y) == CAC_P(8, 12), "cac_pixel_pos_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_pixel_pos_t, avgOffset) == CAC_P(12, 16), "cac_pixel_pos_t layout");
CAC_LAYOUT_ASSERT(offsetof(cac_pixel_pos_t, avgStride) == CAC_P(16, 20), "cac_pixel_pos_t layout");
CAC_LAYOUT_ASSERT(sizeof(cac_pixel_pos_t) == CAC_P(20, 24), "cac_pixel_pos_t size");
#undef CAC_P
#undef CAC_LAYOUT_ASSERT
#endif

#endif /* CAC_H */
