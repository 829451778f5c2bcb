/*
 * Lateral realignment for YUV 4:2:0 semi-planar frames (NV12/NV21).
 *
 * Lateral chromatic aberration is, to first order, a magnification of the red
 * and blue images about the optical centre, relative to green. This header
 * measures that magnification from frames and undoes it by resampling red and
 * blue at chroma resolution; the edge correction of cac.h then cleans what a
 * warp cannot remove (blur within a channel, longitudinal aberration).
 *
 * Geometry. Coordinates are luma pixels with (0, 0) at the centre of the top
 * left pixel. The frame centre is ((W - 1) / 2, (H - 1) / 2); the unit of every
 * normalised length is N = half the frame diagonal, sqrt(W^2 + H^2) / 2, so one
 * model serves every output size of the same sensor and aspect. For a point p,
 * u = (p - c) / N with c the optical centre, and r = |u|. The channel's image of
 * the scene point that green shows at u lies at u * (1 + k1 + k3 * r^2):
 * k1 = 0.001 means the channel is imaged 0.1% larger than green. Realignment
 * samples the channel there, so the corrected channel lines up with green.
 *
 * Every function returns 0 on success and 1 on a refused request or a failure,
 * logged under the tag "cac_oem" at error priority; a failed call writes
 * nothing that it was given (frames stay as they were, records untouched).
 */
#ifndef CAC_LATERAL_H
#define CAC_LATERAL_H

#include <stddef.h>
#include <stdint.h>

#include "cac.h"
#include "cac_workers.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CAC_LATERAL_MODEL_VERSION 1

/* Radial terms of one channel. */
typedef struct cac_lateral_channel_t {
    double k1; /* linear term: relative magnification against green */
    double k3; /* cubic term, at the normalised radius r */
} cac_lateral_channel_t;

/* A lens model. Fill size with sizeof(cac_lateral_model_t) and version with
 * CAC_LATERAL_MODEL_VERSION (cac_lateral_model_identity does both); later
 * versions only append fields. */
typedef struct cac_lateral_model_t {
    uint32_t size;
    uint32_t version;
    double centerX; /* optical centre minus frame centre, in units of N */
    double centerY;
    cac_lateral_channel_t red;
    cac_lateral_channel_t blue;
} cac_lateral_model_t;

/* One frame's planes, as in cac_args_t: Y rows Y_stride bytes apart,
 * height / 2 rows of width / 2 chroma pairs C_stride bytes apart. */
typedef struct cac_lateral_frame_t {
    uint8_t *pY;
    uint8_t *pC;
    uint32_t width;
    uint32_t height;
    uint32_t Y_stride;
    uint32_t C_stride;
    uint32_t chromaOrder; /* 0: Cb Cr (NV12), 1: Cr Cb (NV21) */
} cac_lateral_frame_t;

/* The largest width and height of a frame that the estimate and the
 * realignment take (the edge correction of cac.h takes larger ones). */
#define CAC_LATERAL_MAX_SIDE 32768u

/* Options of an estimate. cac_lateral_estimate_options_default fills them. */
typedef struct cac_lateral_estimate_options_t {
    uint32_t size;          /* sizeof(cac_lateral_estimate_options_t) */
    uint32_t maxPoints;     /* budget of edge points measured per channel */
    uint32_t fitCubic;      /* nonzero: fit k3 as well as k1 */
    uint32_t fitCenter;     /* nonzero: fit the optical centre as well */
    double maxStdErr;       /* gate: largest standard error of k1 accepted */
    double maxSectorSpread; /* gate: largest disagreement of sector estimates of k1 */
    uint32_t minInliers;    /* gate: fewest inliers per channel */
    /* gate: magnification a frame may hold of its own, not to be realigned
     * (default 0). When not 0, with m = k1Margin plus three standard errors, a
     * channel's k1 (and k3 in proportion) is applied in full from |k1| = 2 m,
     * scaled to 2 (|k1| - m) between m and 2 m, and not at all within m: with
     * up to m of its own, a frame's added aberration is at least |k1| - m, and
     * no correction of up to twice that makes it worse. */
    double k1Margin;
    /* 0 (the default, and what a still image wants): the frame measures the
     * whole budget. 1: for a clip, the frame measures one share of it, the
     * budget's grid of cells split into as many interleaved shares as the
     * frame's size needs for its estimate to cost at most about 0.3 of one
     * single-threaded realignment; consecutive frameIndex values measure
     * different shares, and cac_lateral_accumulator_add combines them. */
    uint32_t spread;
    uint32_t frameIndex; /* with spread: the share is frameIndex modulo the shares */
    /* Optional (null: none): a model to choose inliers against, for a clip the
     * accumulator's result for the frames before (its fit, centre and residual
     * bands). A share sees too few points to tell its outliers alone: each
     * channel with a fit and a band in the prior takes as its inliers the
     * points within the band of the prior's fit, unless fewer than half of
     * its points agree with it or the share's own robust start lies more than
     * four of its standard errors from the prior's k1 (a scene change), when
     * the share chooses by itself. The record's size must be set; spread 0
     * with no prior gives the estimate of a still. */
    const struct cac_lateral_estimate_t *prior;
} cac_lateral_estimate_options_t;

/* The gate for estimates from photographs, each frame judged alone: a
 * photograph's own lateral aberration is the realignment's to remove, but a
 * fit of a frame that has none is rarely exactly 0 (up to about 3e-4 on
 * photographs whose own aberration was undone), and a model that moves
 * anything also switches the edge correction to its clean-up tuning. A margin
 * of 3e-4 plus three standard errors leaves such fits alone; standard errors
 * up to 2e-4 are admitted, where noisier fits of pictures whose quadrants
 * disagree were accepted. Calibration from charts or from captures of one
 * camera keeps the defaults (no margin). */
#define CAC_LATERAL_PHOTO_K1_MARGIN 3e-4
#define CAC_LATERAL_PHOTO_MAX_STDERR 2e-4

/* An estimate with its confidence. Each channel is gated alone: it is refused
 * (its terms 0 in model) with too few inliers, a large standard error, a
 * quadrant of the frame whose own k1 differs from the fit by more than
 * maxSectorSpread plus |k1| (it sees the opposite magnification), shifts with
 * a significant non-radial part (rotation, shear) larger than the
 * magnification, or a k1 within its margin (see k1Margin). Fewer than three
 * quadrants to compare refuse both. With no channel accepted, accepted is 0
 * and model is the identity; fit always holds what the data gave (the
 * identity with no data, standard errors then 1). The caller sets size before
 * the call that fills it. */
typedef struct cac_lateral_estimate_t {
    uint32_t size; /* sizeof(cac_lateral_estimate_t), set by the caller */
    int32_t accepted;
    cac_lateral_model_t model; /* the model to apply */
    cac_lateral_model_t fit;   /* the fit before the gate */
    uint32_t points;           /* edge points measured */
    uint32_t redInliers;
    uint32_t blueInliers;
    double redStdErr;  /* standard error of red.k1 */
    double blueStdErr; /* standard error of blue.k1 */
    double redSectorSpread;  /* largest difference of a sector's red.k1 from the fit */
    double blueSectorSpread;
    uint32_t sectors; /* sectors with enough points to compare */
    uint32_t acceptedChannels; /* 1: red, 2: blue (accepted is 1 when any is) */
    double redNonRadial;  /* rotation and shear of red's shift field, in units of k1 */
    double blueNonRadial;
    double redNonRadialF; /* their significance: an F statistic, about 1 for noise */
    double blueNonRadialF;
    uint32_t shares; /* shares of the budget: this frame measured one (1: all of it) */
    uint32_t share;  /* which one, from 0 */
    /* Luma pixels: the band about the fit within which a shift counted as an
     * inlier (2.5 robust standard deviations of the residuals, at least 0.05);
     * 0 for a channel without a fit. */
    double redResidualBand;
    double blueResidualBand;
} cac_lateral_estimate_t;

/* Combines estimates over frames: all of them equally for a calibration
 * (decay 0), or smoothed over time for a clip (decay in (0, 1): the weight of
 * the past is multiplied by 1 - decay at each frame). An estimate of one of n
 * shares of the budget (spread) counts as 1/n of a frame in the frame count
 * and the quadrants' average; its fit weighs by its own standard errors, so a
 * clip's result holds about 1 / (n decay) of a budget's evidence. In a clip,
 * two frames in a row whose k1 lies more than five standard errors from the
 * past's on the same side mark a scene change: the past then weighs as one
 * frame of the new scene, so that a clean scene does not hold off a noisier
 * one for long. The result carries the frames' mean residual bands, for the
 * next share's prior. The record is plain data; its contents are private to
 * the library. */
typedef struct cac_lateral_accumulator_t {
    uint32_t size; /* sizeof(cac_lateral_accumulator_t) */
    uint32_t frames;
    double decay;
    double state[62];
} cac_lateral_accumulator_t;

/* Colour matrices of a frame's Y, Cb and Cr, for colorMatrix below. Red and
 * blue are resampled in the frame's own R'G'B', green stays where it is. Full
 * range: Y, Cb and Cr over 0..255 (JPEG, most camera frames); limited: Y over
 * 16..235, Cb and Cr over 16..240. */
#define CAC_LATERAL_BT601_FULL 0u /* the default */
#define CAC_LATERAL_BT601_LIMITED 1u
#define CAC_LATERAL_BT709_FULL 2u
#define CAC_LATERAL_BT709_LIMITED 3u
#define CAC_LATERAL_BT2020_FULL 4u
#define CAC_LATERAL_BT2020_LIMITED 5u

/* Realignment of one frame in place. */
typedef struct cac_lateral_request_t {
    uint32_t size; /* sizeof(cac_lateral_request_t) */
    cac_lateral_frame_t frame;
    const cac_lateral_model_t *model;
    uint32_t numThreads; /* 1 to 8 */
    void *pScratch;      /* optional: cac_lateral_scratch_bytes bytes, or null to allocate */
    size_t scratchBytes;
    uint32_t colorMatrix; /* CAC_LATERAL_BT601_FULL .. CAC_LATERAL_BT2020_LIMITED */
    /* 0 or 1. 1 resamples the luma part of red and blue at full resolution
     * (the mean of each block's four luma pixels at their source positions)
     * and only their colour differences at chroma resolution: sharp edges come
     * out better placed, at about twice the cost. 0 resamples red and blue at
     * chroma resolution. Both models (with and without a cubic term) take it. */
    uint32_t lumaDetail;
} cac_lateral_request_t;

/* Models that the library accepts: every term finite, |k1| and |k3| of both
 * channels at most CAC_LATERAL_MAX_K (2%, far beyond any lens's lateral
 * aberration) and |centerX|, |centerY| at most CAC_LATERAL_MAX_CENTER. */
#define CAC_LATERAL_MAX_K 0.02
#define CAC_LATERAL_MAX_CENTER 0.25

CAC_API int cac_lateral_model_identity(cac_lateral_model_t *model);
/* 1 when the model is one that the library accepts and it moves no sample of
 * a width x height frame by 1/64 chroma pixel or more (cac_lateral_apply then
 * leaves the frame as it is); 0 otherwise, an unacceptable model logged. */
CAC_API int cac_lateral_model_is_identity(const cac_lateral_model_t *model, uint32_t width,
                                          uint32_t height);

CAC_API int cac_lateral_estimate_options_default(cac_lateral_estimate_options_t *options);
/* Deterministic: the same frame and options give the same estimate. options may be null. */
CAC_API int cac_lateral_estimate(const cac_lateral_frame_t *frame,
                                 const cac_lateral_estimate_options_t *options,
                                 cac_lateral_estimate_t *estimate);

CAC_API int cac_lateral_accumulator_init(cac_lateral_accumulator_t *acc, double decay);
CAC_API int cac_lateral_accumulator_add(cac_lateral_accumulator_t *acc,
                                        const cac_lateral_estimate_t *estimate);
/* The combined model, gated as an estimate is. options may be null. */
CAC_API int cac_lateral_accumulator_result(const cac_lateral_accumulator_t *acc,
                                           const cac_lateral_estimate_options_t *options,
                                           cac_lateral_estimate_t *estimate);

/* Scratch that cac_lateral_apply needs for a frame of this size, whatever the
 * accepted model and thread count (0 if none; SIZE_MAX for a size it refuses).
 * With pScratch null it allocates what the request's own model needs instead. */
CAC_API size_t cac_lateral_scratch_bytes(uint32_t width, uint32_t height);
/* Realigns red and blue of the frame in place. Widths and heights from 1 to
 * CAC_LATERAL_MAX_SIDE; an odd last luma column or row moves with its
 * neighbour. The result is the same for every thread count and on every
 * processor. */
CAC_API int cac_lateral_apply(const cac_lateral_request_t *request);
/* As cac_lateral_apply, the same bytes, on the threads of a context kept
 * between calls (cac_workers.h); workers null starts threads per call. */
CAC_API int cac_lateral_apply_on(cac_workers_t *workers, const cac_lateral_request_t *request);

#ifdef __cplusplus
}
#endif

/* Each record's size, the only one its size field accepts, and the request's
 * pointer-dependent layout, from natural alignment, for ILP32 and LP64. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define CAC_LATERAL_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define CAC_LATERAL_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
CAC_LATERAL_ASSERT(sizeof(cac_lateral_model_t) == 56, "cac_lateral_model_t size");
CAC_LATERAL_ASSERT(sizeof(cac_lateral_frame_t) == (sizeof(void *) == 4 ? 28 : 40),
                   "cac_lateral_frame_t size");
CAC_LATERAL_ASSERT(sizeof(cac_lateral_estimate_options_t) == 64, "cac_lateral_estimate_options_t size");
CAC_LATERAL_ASSERT(offsetof(cac_lateral_estimate_options_t, prior) == 56, "cac_lateral_estimate_options_t layout");
CAC_LATERAL_ASSERT(sizeof(cac_lateral_estimate_t) == 232, "cac_lateral_estimate_t size");
CAC_LATERAL_ASSERT(sizeof(cac_lateral_accumulator_t) == 512, "cac_lateral_accumulator_t size");
CAC_LATERAL_ASSERT(offsetof(cac_lateral_request_t, model) == (sizeof(void *) == 4 ? 32 : 48),
                   "cac_lateral_request_t layout");
CAC_LATERAL_ASSERT(offsetof(cac_lateral_request_t, colorMatrix) == (sizeof(void *) == 4 ? 48 : 80),
                   "cac_lateral_request_t layout");
CAC_LATERAL_ASSERT(sizeof(cac_lateral_request_t) == (sizeof(void *) == 4 ? 56 : 88),
                   "cac_lateral_request_t size");
#undef CAC_LATERAL_ASSERT
#endif

#endif /* CAC_LATERAL_H */
