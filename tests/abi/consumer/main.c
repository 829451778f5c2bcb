/* A host of the installed library, in C: one small frame through the entry points of
 * every public header (check.cmake requires that each of them is included here). */
#include <stdio.h>
#include <string.h>

#include <cac.h>
#include <cac_lateral.h>
#include <cac_residual.h>
#include <cac_workers.h>

int main(void) {
    enum { W = 32, H = 16 };
    static uint8_t y[W * H], c[W * H / 2], ty[W * H], tc[W * H / 2];
    uint16_t curve[64];
    for (int j = 0; j < 64; ++j) curve[j] = (uint16_t)((4 << 8) | (4 * j));
    for (int i = 0; i < W * H; ++i) y[i] = (uint8_t)((i % W) < W / 2 ? 40 : 220);
    memset(c, 128, sizeof c);

    cac_args_t a;
    memset(&a, 0, sizeof a);
    a.pInY = y; a.pInC = c; a.pTmpY = ty; a.pTmpC = tc;
    a.imageWidth = W; a.imageHeight = H; a.Y_stride = W; a.C_stride = W;
    a.numThreads = 2; a.chromaOrder = 1; a.rGain = 128; a.bGain = 128;
    a.RGammaTable_16 = curve; a.GGammaTable_16 = curve; a.BGammaTable_16 = curve;
    a.threshold.edgeTH = 20; a.threshold.lumaTH = 50;
    a.threshold.rgRatioMax = 1000; a.threshold.bgRatioMax = 1000;
    a.threshold.rDiffLow = 20; a.threshold.rDiffHigh = 100;
    a.threshold.bDiffLow = 20; a.threshold.bDiffHigh = 100;

    if (cac_module_init() != 0) return 1;
    int rc = cac_module_process(&a);
    cac_module_deinit();
    if (rc != 0) { fprintf(stderr, "process failed\n"); return 1; }
    if (divTab[384] != 43 || edge_th_lut[99] != 100) return 1;

    /* cac_lateral.h: a small magnification of red, undone in place. */
    cac_lateral_model_t m;
    if (cac_lateral_model_identity(&m) != 0 || m.size != sizeof m) return 1;
    m.red.k1 = 0.01;
    cac_lateral_request_t r;
    memset(&r, 0, sizeof r);
    r.size = sizeof r;
    r.frame.pY = y; r.frame.pC = c;
    r.frame.width = W; r.frame.height = H; r.frame.Y_stride = W; r.frame.C_stride = W;
    r.frame.chromaOrder = 1;
    r.model = &m;
    r.numThreads = 2;
    if (cac_lateral_apply(&r) != 0) { fprintf(stderr, "lateral apply failed\n"); return 1; }

    /* cac_residual.h: the fringes a realignment leaves, with the default options. */
    cac_residual_request_t q;
    memset(&q, 0, sizeof q);
    q.size = sizeof q;
    q.frame = r.frame;
    q.numThreads = 2;
    q.colorMatrix = CAC_LATERAL_BT601_FULL;
    if (cac_residual_options_default(&q.options) != 0) return 1;
    if (cac_residual_apply(&q) != 0) { fprintf(stderr, "residual apply failed\n"); return 1; }

    /* cac_workers.h: both stages again on threads kept between calls. */
    cac_workers_t *w = NULL;
    if (cac_workers_create(2, &w) != 0) { fprintf(stderr, "workers create failed\n"); return 1; }
    if (cac_lateral_apply_on(w, &r) != 0 || cac_residual_apply_on(w, &q) != 0) {
        fprintf(stderr, "apply on workers failed\n");
        return 1;
    }
    if (cac_workers_destroy(w) != 0) return 1;
    printf("consumer ok\n");
    return 0;
}
