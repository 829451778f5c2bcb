// Module entry points and the orchestration of one frame: scratch copies,
// strip records, one worker per strip, the barrier, the threshold decision,
// the release and the joins.
#include <android/log.h>
#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "cac.h"
#include "module/geometry.h"
#include "module/worker.h"

#define LOG_TAG "cac_oem"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__)
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__)

namespace {

using cac::g_frame;
using cac::kMaxBlocks;

// Microseconds between two stamps, wrapped to 32 bits.
int elapsed_us(const timeval &t1, const timeval &t2) {
    const uint32_t us = uint32_t(t2.tv_sec - t1.tv_sec) * 1000000u + uint32_t(t2.tv_usec - t1.tv_usec);
    return int(int32_t(us));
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

// Ends a failed frame: releases the first `started` workers without letting
// them correct and joins them. When sync_mutex cannot be taken the release may
// be missed by a worker just about to wait, so keep waking them until each
// has returned.
void abort_workers(pthread_t *threads, uint32_t started) {
    g_frame.abort.store(1);
    if (pthread_mutex_lock(&sync_mutex) == 0) {
        skip_set_flag = 1;
        pthread_cond_broadcast(&sync_cv);
        pthread_mutex_unlock(&sync_mutex);
    } else {
        for (uint32_t b = 0; b < started; ++b) {
            while (g_frame.ended[b].load() == 0) {
                pthread_cond_broadcast(&sync_cv);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }
    for (uint32_t b = 0; b < started; ++b) pthread_join(threads[b], nullptr);
}

void join_workers(pthread_t *threads, uint32_t blocks) {
    for (uint32_t b = 0; b < blocks; ++b) pthread_join(threads[b], nullptr);
}

// Copies `rows` rows of `bytes` bytes, `stride` bytes apart in both planes.
void copy_rows(uint8_t *dst, const uint8_t *src, size_t stride, size_t rows, size_t bytes) {
    if (bytes == stride) {
        std::memcpy(dst, src, rows * bytes);
        return;
    }
    for (size_t r = 0; r < rows; ++r) std::memcpy(dst + r * stride, src + r * stride, bytes);
}

// The scratch copies of both planes' rows; and the restore that puts both
// frame planes back as they were when the frame started.
void copy_to_scratch(const cac_args_t &a) {
    copy_rows(a.pTmpC, a.pInC, a.C_stride, a.imageHeight / 2, cac::chroma_row_bytes(a.imageWidth));
    copy_rows(a.pTmpY, a.pInY, a.Y_stride, a.imageHeight, cac::luma_row_bytes(a.imageWidth));
}

void restore_planes(const cac_args_t &a) {
    copy_rows(a.pInC, a.pTmpC, a.C_stride, a.imageHeight / 2, cac::chroma_row_bytes(a.imageWidth));
    copy_rows(a.pInY, a.pTmpY, a.Y_stride, a.imageHeight, cac::luma_row_bytes(a.imageWidth));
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

    // From here on the workers read only these copies; corrections go to the frame.
    copy_to_scratch(a);

    cac_param_t params[kMaxBlocks];
    cac_threshold_t thresholds[kMaxBlocks];
    cac_thread_arg_t args[kMaxBlocks];
    pthread_t threads[kMaxBlocks];

    // Narrow frames are cut into fewer strips, so that every margin lies
    // inside the frame.
    const uint32_t blocks = cac::usable_blocks(a.imageWidth, a.numThreads);

    cac_param_t &p0 = params[0];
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
    if (build_gamma_tables(a, p0) != 0) {
        LOGE("Gamma error\n");
        return 1;
    }
    thresholds[0] = a.threshold;
    for (uint32_t b = 1; b < blocks; ++b) {
        params[b] = p0;
        thresholds[b] = thresholds[0];
    }
    for (uint32_t b = 0; b < blocks; ++b) {
        params[b].blockId = b;
        args[b].pCACParam = &params[b];
        args[b].pThreshold = &thresholds[b];
    }

    // No worker exists yet: no lock needed.
    for (uint32_t b = 0; b < blocks; ++b) sync_reach[b] = 0;
    thread_flags_num = 0;
    skip_set_flag = 0;
    cac::frame_status_reset();

    timeval t1, t2;
    gettimeofday(&t1, nullptr);

    for (uint32_t b = 0; b < blocks; ++b) {
        if (pthread_create(&threads[b], nullptr, cac_proc_thread, &args[b]) != 0) {
            LOGE("Chroma correction  thread failed");
            abort_workers(threads, b);
            return 1;
        }
    }

    // Barrier: every worker has counted its edges.
    int rc = pthread_mutex_lock(&main_mutex);
    if (rc != 0) {
        LOGE("main_mutex lock failed %d\n", rc);
        abort_workers(threads, blocks);
        return 1;
    }
    const int32_t all = int32_t((1u << blocks) - 1u);
    thread_flags_num = arrival_mask(blocks);
    while (thread_flags_num != all) {
        if (any_failed_early(blocks)) {
            pthread_mutex_unlock(&main_mutex);
            LOGE("CAC worker failed before the barrier\n");
            abort_workers(threads, blocks);
            return 1;
        }
        rc = pthread_cond_wait(&main_cv, &main_mutex);
        if (rc != 0) {
            LOGE("main cv cond wait failed %d\n", rc);
            pthread_mutex_unlock(&main_mutex);
            abort_workers(threads, blocks);
            return 1;
        }
        thread_flags_num = arrival_mask(blocks);
    }

    uint32_t total_count = 0;
    for (uint32_t b = 0; b < blocks; ++b) total_count += uint32_t(params[b].ori_count);
    const float density = cac::edge_density(total_count, a.imageWidth, a.imageHeight);
    const int decision = dynamic_edge_th_decision(density);
    LOGD("imageWidth %d, imageHeight %d\n", int(a.imageWidth), int(a.imageHeight));
    LOGD("total_count %d\n", int(total_count));
    LOGD("new edge threshold %d\n", decision);
    const int16_t installed = a.dynamicEdgeTH != 0 ? int16_t(decision) : thresholds[0].edgeTH;
    for (uint32_t b = 0; b < blocks; ++b) thresholds[b].edgeTH = installed;

    rc = pthread_mutex_unlock(&main_mutex);
    if (rc != 0) {
        LOGE("main_mutex unlock failed %d\n", rc);
        abort_workers(threads, blocks);
        return 1;
    }
    gettimeofday(&t2, nullptr);
    LOGD("CAC estimation time %d \n ", elapsed_us(t1, t2));

    // Release into the correction phase.
    gettimeofday(&t1, nullptr);
    rc = pthread_mutex_lock(&sync_mutex);
    if (rc != 0) {
        LOGE("sync_mutex lock failed %d\n", rc);
        abort_workers(threads, blocks);
        return 1;
    }
    skip_set_flag = 1;
    pthread_cond_broadcast(&sync_cv);
    rc = pthread_mutex_unlock(&sync_mutex);
    if (rc != 0) {
        LOGE("sync_mutex unlock failed %d\n", rc);
        join_workers(threads, blocks);
        restore_planes(a);
        return 1;
    }

    join_workers(threads, blocks);
    gettimeofday(&t2, nullptr);

    // A worker that failed after the barrier left its strip uncorrected: the
    // frame goes back to how it was rather than come out partly corrected.
    for (uint32_t b = 0; b < blocks; ++b) {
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

}  // extern "C"
