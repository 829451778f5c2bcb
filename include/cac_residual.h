/*
 * Residual fringe removal for YUV 4:2:0 semi-planar frames (NV12/NV21), the
 * stage between the lateral realignment (cac_lateral.h) and the edge
 * correction (cac.h).
 *
 * What a realignment leaves is colour that no warp removes: red and blue
 * blurred against green (longitudinal aberration), the last fraction of a
 * pixel of misalignment, and thin strokes filled with colour. Such a fringe
 * takes the picture's own detail as its guide: its colour departs from the
 * colour of both sides of the luma edge it sits on, where a real colour edge
 * changes colour monotonically from one side to the other.
 *
 * At chroma resolution, with the luma of each 2x2 block as the guide, every
 * position looks at its neighbours 1 position away in the four directions
 * (horizontal, vertical, both diagonals). Along the direction of the largest
 * guide step of at least edgeStep, with the position's guide between its
 * neighbours' (it lies on the edge), Cb and Cr are each clamped to the range
 * of the two neighbours' values, widened by overshoot levels. With no such
 * edge, a thin line (the guide departs from both neighbours, in the same
 * direction, by lineDepth or more, along the direction where it departs the
 * most) is clamped alike when its colour is one that a blurred red and blue
 * give: R - G and B - G both opposing the line's luma and no larger than it.
 * Green is kept: the four luma pixels under a changed pair move by the luma
 * that the chroma change implies in the frame's colour matrix (an odd last
 * luma column or row moves with its neighbour). Every decision reads the
 * frame as it was before the call.
 *
 * Optionally, before the clamp, after it, or both, a median gated to fringes:
 * in the edge band (chroma positions within 3, or 4 below and right, of a
 * guide step of 16 levels or more to the right or below), where the 5x5
 * window's guide spans at least medianBefore (or medianAfter) levels and a
 * least-squares line of chroma on the guide over the window leaves at least
 * 5/16 of the chroma variance (at least 4 levels squared) unexplained, Cb and
 * Cr are replaced by their 5x5 medians, the luma moved to keep green. A real
 * colour edge's chroma follows its luma; a fringe departs from both sides of
 * a thin line alike, which such a line cannot follow. Each pass, too, reads
 * the frame as it was before it.
 *
 * Every function returns 0 on success and 1 on a refused request or a
 * failure, logged under the tag "cac_oem" at error priority; a failed call
 * writes nothing that it was given.
 */
#ifndef CAC_RESIDUAL_H
#define CAC_RESIDUAL_H

#include <stddef.h>
#include <stdint.h>

#include "cac_lateral.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Options of the stage. cac_residual_options_default fills them. */
typedef struct cac_residual_options_t {
    uint32_t size;      /* sizeof(cac_residual_options_t) */
    uint32_t edgeStep;  /* 1 to 255 (default 40): least guide step between the neighbours of an edge position */
    uint32_t lineDepth; /* 0 to 255 (default 50): least depth of a thin line; 0 leaves lines alone */
    uint32_t overshoot; /* 0 to 255 (default 3): chroma levels allowed beyond the neighbours' range */
    uint32_t medianBefore; /* 0 to 255 (default 0, off): least luma range of the fringe median before the clamp */
    uint32_t medianAfter;  /* 0 to 255 (default 0, off): the same, after the clamp */
} cac_residual_options_t;

/* One frame in place. */
typedef struct cac_residual_request_t {
    uint32_t size; /* sizeof(cac_residual_request_t) */
    cac_lateral_frame_t frame;
    uint32_t numThreads;  /* 1 to 8; every count gives the same bytes */
    uint32_t colorMatrix; /* CAC_LATERAL_BT601_FULL .. CAC_LATERAL_BT2020_LIMITED */
    cac_residual_options_t options;
} cac_residual_request_t;

CAC_API int cac_residual_options_default(cac_residual_options_t *options);
/* Widths and heights from 1 to 32768; a frame of one luma row or column has no
 * chroma to correct and is left as it is. The result is the same for every
 * thread count and on every processor. */
CAC_API int cac_residual_apply(const cac_residual_request_t *request);
/* As cac_residual_apply, the same bytes, on the threads of a context kept
 * between calls (cac_workers.h); workers null starts threads per call. */
CAC_API int cac_residual_apply_on(cac_workers_t *workers, const cac_residual_request_t *request);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define CAC_RESIDUAL_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define CAC_RESIDUAL_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
CAC_RESIDUAL_ASSERT(sizeof(cac_residual_options_t) == 24, "cac_residual_options_t layout");
CAC_RESIDUAL_ASSERT(offsetof(cac_residual_request_t, numThreads) == (sizeof(void *) == 4 ? 32 : 48),
                    "cac_residual_request_t layout");
CAC_RESIDUAL_ASSERT(offsetof(cac_residual_request_t, options) == (sizeof(void *) == 4 ? 40 : 56),
                    "cac_residual_request_t layout");
CAC_RESIDUAL_ASSERT(sizeof(cac_residual_request_t) == (sizeof(void *) == 4 ? 64 : 80),
                    "cac_residual_request_t layout");
#undef CAC_RESIDUAL_ASSERT
#endif

#endif /* CAC_RESIDUAL_H */
