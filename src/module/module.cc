// Module entry points and the orchestration of one frame: strip records, one
// worker per strip, the barrier, the threshold decision, the release, the
// joins, and the restore of a frame that failed after its release.
#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "cac.h"
#include "common/log.h"
#include "module/geometry.h"
#include "module/worker.h"

namespace {

using cac::g_frame;
using cac::kMaxBlocks;

// One frame's records, on the main thread's stack for the call: entry b
// belongs to block b.
struct FrameRecords {
    cac_param_t params[kMaxBlocks];
    cac_threshold_t thresholds[kMaxBlocks];
    cac_thread_arg_t args[kMaxBlocks];
    pthread_t threads[kMaxBlocks];
    uint32_t blocks = 0;   // strips of the frame
    uint32_t started = 0;  // workers created so far
};

// Microseconds between two stamps, wrapped to 32 bits.
int elapsed_us(const timeval &t1, const timeval &t2) {
    const uint32_t us = uint32_t(t2.tv_sec - t1.tv_sec) * 1000000u + uint32_t(t2.tv_usec - t1.tv_usec);
    return int(int32_t(us));
}

// Puts both frame planes back as they were when the frame started, from the
// scratch copies that every worker made of its own columns before it reported.
// Only a frame whose workers were released can need it, and a release follows
// a complete barrier: every column has been copied by then. A frame given up
// before the release corrected nothing, and its scratch copies may be partial.
void restore_planes(const cac_args_t &a) {
    cac::copy_rows(a.pInC, a.pTmpC, a.C_stride, a.imageHeight / 2,
                   cac::chroma_row_bytes(a.imageWidth));
    cac::copy_rows(a.pInY, a.pTmpY, a.Y_stride, a.imageHeight, cac::luma_row_bytes(a.imageWidth));
}

int build_gamma_tables(const cac_args_t &a, cac_param_t &p) {
    if (CalculateInverseGamma(a.RGammaTable_16, p.invGammaR) != 0) return 1;
    if (CalculateInverseGamma(a.GGammaTable_16, p.invGammaG) != 0) return 1;
    if (CalculateInverseGamma(a.BGammaTable_16, p.invGammaB) != 0) return 1;
    if (CalculateGamma_8(a.RGammaTable_16, p.gammaR) != 0) return 1;
    if (CalculateGamma_8(a.GGammaTable_16, p.gammaG) != 0) return 1;
    if (CalculateGamma_8(a.BGammaTable_16, p.gammaB) != 0) return 1;
    return 0;
}

// Block 0's context from the request, but for its gamma tables.
void fill_context(const cac_args_t &a, uint32_t blocks, cac_param_t &p0) {
    p0.pInY = a.pInY;
    p0.pInC = a.pInC;
    p0.pTmpY = a.pTmpY;
    p0.pTmpC = a.pTmpC;
    p0.imageWidth = a.imageWidth;
    p0.imageHeight = a.imageHeight;
    p0.Y_stride = a.Y_stride;
    p0.C_stride = a.C_stride;
    p0.blockId = 0;
    p0.numThreads = blocks;
    p0.chromaOrder = a.chromaOrder;
    p0.rGain = a.rGain;
    p0.bGain = a.bGain;
    p0.ori_count = 0;
}

// Block 0's context with its gamma tables, the other blocks' records as
// copies of it, and the barrier reset (no worker exists yet: no lock needed).
int prepare_strips(const cac_args_t &a, FrameRecords &f) {
    // Narrow frames are cut into fewer strips, so that every margin lies
    // inside the frame.
    f.blocks = cac::usable_blocks(a.imageWidth, a.numThreads);
    cac_param_t &p0 = f.params[0];
    fill_context(a, f.blocks, p0);
    if (build_gamma_tables(a, p0) != 0) {
        LOGE("Gamma error\n");
        return 1;
    }
    f.thresholds[0] = a.threshold;
    for (uint32_t b = 1; b < f.blocks; ++b) {
        f.params[b] = p0;
        f.thresholds[b] = f.thresholds[0];
    }
    for (uint32_t b = 0; b < f.blocks; ++b) {
        f.params[b].blockId = b;
        f.args[b].pCACParam = &f.params[b];
        f.args[b].pThreshold = &f.thresholds[b];
        sync_reach[b] = 0;
    }
    thread_flags_num = 0;
    skip_set_flag = 0;
    cac::frame_status_reset();
    return 0;
}

int start_workers(FrameRecords &f) {
    for (; f.started < f.blocks; ++f.started) {
        if (pthread_create(&f.threads[f.started], nullptr, cac_proc_thread, &f.args[f.started]) != 0) {
            LOGE("Chroma correction  thread failed");
            return 1;
        }
    }
    return 0;
}

int32_t arrival_mask(uint32_t blocks) {
    int32_t mask = 0;
    for (uint32_t b = 0; b < blocks; ++b) mask += sync_reach[b] << b;
    return mask;
}

bool any_failed_early(uint32_t blocks) {
    for (uint32_t b = 0; b < blocks; ++b)
        if (g_frame.failed_early[b].load() != 0) return true;
    return false;
}

// The barrier: returns 0 with main_mutex held once every worker has counted
// its edges, 1 (main_mutex released) when that cannot happen.
int wait_for_counts(const FrameRecords &f) {
    int rc = pthread_mutex_lock(&main_mutex);
    if (rc != 0) {
        LOGE("main_mutex lock failed %d\n", rc);
        return 1;
    }
    const int32_t all = int32_t((1u << f.blocks) - 1u);
    thread_flags_num = arrival_mask(f.blocks);
    while (thread_flags_num != all) {
        if (any_failed_early(f.blocks)) {
            pthread_mutex_unlock(&main_mutex);
            LOGE("CAC worker failed before the barrier\n");
            return 1;
        }
        rc = pthread_cond_wait(&main_cv, &main_mutex);
        if (rc != 0) {
            LOGE("main cv cond wait failed %d\n", rc);
            pthread_mutex_unlock(&main_mutex);
            return 1;
        }
        thread_flags_num = arrival_mask(f.blocks);
    }
    return 0;
}

// Under main_mutex: the frame's edge density, the decision, and the
// threshold every strip corrects with. Releases main_mutex.
int install_threshold(const cac_args_t &a, FrameRecords &f) {
    uint32_t total_count = 0;
    for (uint32_t b = 0; b < f.blocks; ++b) total_count += uint32_t(f.params[b].ori_count);
    const float density = cac::edge_density(total_count, a.imageWidth, a.imageHeight);
    const int decision = dynamic_edge_th_decision(density);
    LOGD("imageWidth %d, imageHeight %d\n", int(a.imageWidth), int(a.imageHeight));
    LOGD("total_count %d\n", int(total_count));
    LOGD("new edge threshold %d\n", decision);
    const int16_t installed = a.dynamicEdgeTH != 0 ? int16_t(decision) : f.thresholds[0].edgeTH;
    for (uint32_t b = 0; b < f.blocks; ++b) f.thresholds[b].edgeTH = installed;

    const int rc = pthread_mutex_unlock(&main_mutex);
    if (rc != 0) {
        LOGE("main_mutex unlock failed %d\n", rc);
        return 1;
    }
    return 0;
}

void join_workers(const FrameRecords &f) {
    for (uint32_t b = 0; b < f.started; ++b) pthread_join(f.threads[b], nullptr);
}

// Ends a failed frame: releases the workers started so far without letting
// them correct and joins them. When sync_mutex cannot be taken the release may
// be missed by a worker just about to wait, so keep waking them until each
// has returned.
void abort_workers(const FrameRecords &f) {
    g_frame.abort.store(1);
    if (pthread_mutex_lock(&sync_mutex) == 0) {
        skip_set_flag = 1;
        pthread_cond_broadcast(&sync_cv);
        pthread_mutex_unlock(&sync_mutex);
    } else {
        for (uint32_t b = 0; b < f.started; ++b) {
            while (g_frame.ended[b].load() == 0) {
                pthread_cond_broadcast(&sync_cv);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }
    join_workers(f);
}

enum class Release { Done, LockFailed, UnlockFailed };

// Lets the workers into the correction phase.
Release release_workers() {
    int rc = pthread_mutex_lock(&sync_mutex);
    if (rc != 0) {
        LOGE("sync_mutex lock failed %d\n", rc);
        return Release::LockFailed;
    }
    skip_set_flag = 1;
    pthread_cond_broadcast(&sync_cv);
    rc = pthread_mutex_unlock(&sync_mutex);
    if (rc != 0) {
        LOGE("sync_mutex unlock failed %d\n", rc);
        return Release::UnlockFailed;
    }
    return Release::Done;
}

// Joins the correcting workers. A worker that failed after the barrier left
// its strip uncorrected: the frame goes back to how it was rather than come
// out partly corrected.
int finish_or_restore(const cac_args_t &a, const FrameRecords &f, const timeval &t1) {
    join_workers(f);
    timeval t2;
    gettimeofday(&t2, nullptr);
    for (uint32_t b = 0; b < f.blocks; ++b) {
        if (g_frame.result[b].load() != 0) {
            restore_planes(a);
            LOGE("CAC worker %d failed, frame left uncorrected\n", int(b));
            return 1;
        }
    }
    LOGD("CAC correction time %d \n ", elapsed_us(t1, t2));
    LOGD("CAC processing done. \n ");
    return 0;
}

}  // namespace

extern "C" {

CAC_API int cac_module_init(void) {
    pthread_mutex_init(&sync_mutex, nullptr);
    pthread_mutex_init(&main_mutex, nullptr);
    pthread_cond_init(&sync_cv, nullptr);
    pthread_cond_init(&main_cv, nullptr);
    return 0;
}

CAC_API int cac_module_deinit(void) {
    pthread_mutex_destroy(&sync_mutex);
    pthread_mutex_destroy(&main_mutex);
    pthread_cond_destroy(&sync_cv);
    pthread_cond_destroy(&main_cv);
    return 0;
}

CAC_API int cac_module_process(cac_args_t *p_args) {
    if (cac_check_config(p_args) != 0) {
        LOGE("Input parameter error.\n");
        return 1;
    }
    const cac_args_t &a = *p_args;
    FrameRecords f;
    if (prepare_strips(a, f) != 0) return 1;

    timeval t1, t2;
    gettimeofday(&t1, nullptr);
    if (start_workers(f) != 0 || wait_for_counts(f) != 0 || install_threshold(a, f) != 0) {
        abort_workers(f);
        return 1;
    }
    gettimeofday(&t2, nullptr);
    LOGD("CAC estimation time %d \n ", elapsed_us(t1, t2));

    gettimeofday(&t1, nullptr);
    switch (release_workers()) {
    case Release::LockFailed:
        abort_workers(f);
        return 1;
    case Release::UnlockFailed:
        join_workers(f);
        restore_planes(a);
        return 1;
    case Release::Done:
        break;
    }
    return finish_or_restore(a, f, t1);
}

}  // extern "C"
