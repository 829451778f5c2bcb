// The frame path as it stood before the frame's phases were reworked for
// speed: the oracle that the library's frames are held against. Its scratch
// copies are whole planes on the main thread, its workers average from the
// scratch luma, fill the edge map with "no edge" before each classification
// and count in a pass of their own. It has its own barrier state, so that it
// never meets the library's; the kernels, the gamma builders, the decision and
// the per-pixel correction are the library's exported functions.
#include "reference_frame.h"

#include <android/log.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#define LOG_TAG "cac_oem"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__)
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__)

namespace cac_ref {

pthread_mutex_t main_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t main_cv = PTHREAD_COND_INITIALIZER;
pthread_mutex_t sync_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t sync_cv = PTHREAD_COND_INITIALIZER;
int32_t sync_reach[8] = {0, 0, 0, 0, 0, 0, 0, 0};
int32_t skip_set_flag = 0;
int32_t thread_flags_num = 0;

void *proc_thread(void *arg);

// Columns of margin towards each neighbouring strip.
constexpr uint32_t kMargin = 3;

struct StripGeometry {
    uint32_t halfW, halfH;  // half-resolution size of the frame
    uint32_t stripW;        // width of every strip but the last
    uint32_t ownW;          // columns the block owns
    uint32_t x0;            // first own column
    uint32_t bufW;          // row length of the strip's buffers
    uint32_t avgOffset;     // buffer column of x0
    uint32_t winX;          // first luma column of the averaging window
    uint32_t winW;          // luma columns of the averaging window
    size_t bufBytes;        // size of each buffer: halfH x (ownW + 6)
};

inline StripGeometry strip_geometry(uint32_t imageWidth, uint32_t imageHeight,
                                    uint32_t numThreads, uint32_t blockId) {
    StripGeometry g{};
    g.halfW = imageWidth / 2;
    g.halfH = imageHeight / 2;
    g.stripW = g.halfW / numThreads;
    g.x0 = blockId * g.stripW;
    const bool last = blockId == numThreads - 1;
    g.ownW = last ? g.halfW - g.x0 : g.stripW;
    if (numThreads == 1) {
        g.bufW = g.halfW;
        g.avgOffset = 0;
        g.winX = 0;
        g.winW = imageWidth;  // its half, rounded down, is halfW
    } else {
        if (blockId == 0) {
            g.bufW = g.stripW + kMargin;
            g.avgOffset = 0;
        } else if (!last) {
            g.bufW = g.stripW + 2 * kMargin;
            g.avgOffset = kMargin;
        } else {
            g.bufW = g.ownW + kMargin;
            g.avgOffset = kMargin;
        }
        g.winX = 2 * (g.x0 - g.avgOffset);
        g.winW = 2 * g.bufW;
    }
    g.bufBytes = size_t(g.halfH) * (g.ownW + 2 * kMargin);
    return g;
}

// Blocks actually used for a frame: with several blocks every strip must be at
// least kMargin columns wide so that the margins stay inside the frame. Takes
// the largest count up to numThreads that allows it, or a single block.
inline uint32_t usable_blocks(uint32_t imageWidth, uint32_t numThreads) {
    const uint32_t halfW = imageWidth / 2;
    uint32_t n = numThreads;
    while (n > 1 && halfW / n < kMargin) --n;
    return n;
}

constexpr int kMaxBlocks = 8;

// What the barrier globals cannot carry: a worker that ends before it reports,
// a worker's result, and the main thread's order to stop without correcting.
// Atomics, because a worker whose lock failed still has to be heard, and the
// main thread must be able to stop workers when its own lock fails.
struct FrameStatus {
    std::atomic<int32_t> failed_early[kMaxBlocks];  // ended without reporting
    std::atomic<int32_t> result[kMaxBlocks];        // cac_proc's result
    std::atomic<int32_t> ended[kMaxBlocks];         // the worker has returned
    std::atomic<int32_t> abort;                     // release without correcting
};

extern FrameStatus g_frame;

// Called by the main thread before any worker of the frame exists.
void frame_status_reset();

// The worker's loops over its own columns: the edge count, and the correction
// of every own edge position, row by row, left to right.
int32_t count_edges(const StripGeometry &g, const int8_t *edgeMap);
void correct_strip(const StripGeometry &g, cac_param_t *param, cac_threshold_t *thr,
                   uint8_t *avgBuf, const int8_t *edgeMap);

FrameStatus g_frame;

void frame_status_reset() {
    for (int b = 0; b < kMaxBlocks; ++b) {
        g_frame.failed_early[b].store(0);
        g_frame.result[b].store(0);
        g_frame.ended[b].store(0);
    }
    g_frame.abort.store(0);
}

namespace {

// Tells the main thread that block b will never report. With main_mutex held
// the flag cannot be missed between the main thread's check and its wait;
// without it, keep waking the main thread until it has given up on the frame.
void report_failure(uint32_t b, bool try_lock) {
    g_frame.failed_early[b].store(1);
    if (try_lock && pthread_mutex_lock(&main_mutex) == 0) {
        pthread_cond_signal(&main_cv);
        pthread_mutex_unlock(&main_mutex);
        return;
    }
    while (g_frame.abort.load() == 0) {
        pthread_cond_broadcast(&main_cv);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void classify(const StripGeometry &g, const uint8_t *avgBuf, int16_t edgeTH, int8_t *edgeMap) {
    if (g.bufBytes != 0) std::memset(edgeMap, 0xFF, g.bufBytes);
    if (g.bufW == 0 || g.halfH == 0) return;
    cac_edge_filter2(avgBuf, int32_t(g.bufW), int32_t(g.halfH), int32_t(g.bufW), edgeTH, edgeMap);
}

// Non-edge codes are -1: eight of them in a row read as all ones.
inline bool all_no_edge(const int8_t *p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w == ~uint64_t(0);
}

}  // namespace

int32_t count_edges(const StripGeometry &g, const int8_t *edgeMap) {
    int32_t count = 0;
    for (uint32_t y = 0; y < g.halfH; ++y) {
        const int8_t *row = edgeMap + size_t(y) * g.bufW + g.avgOffset;
        int32_t n = 0;
        for (uint32_t i = 0; i < g.ownW; ++i) n += row[i] >= 0;
        count += n;
    }
    return count;
}

void correct_strip(const StripGeometry &g, cac_param_t *param, cac_threshold_t *thr,
                   uint8_t *avgBuf, const int8_t *edgeMap) {
    const auto fix = param->chromaOrder == 0 ? cac_correction_cbcr : cac_correction_crcb;
    cac_pixel_pos_t pos{};
    pos.pAvgY = avgBuf;
    pos.avgOffset = int32_t(g.avgOffset);
    pos.avgStride = int32_t(g.bufW);
    for (uint32_t y = 0; y < g.halfH; ++y) {
        pos.y = int32_t(y);
        const int8_t *row = edgeMap + size_t(y) * g.bufW + g.avgOffset;
        uint32_t i = 0;
        while (i < g.ownW) {
            if (i + 8 <= g.ownW && all_no_edge(row + i)) {
                i += 8;
                continue;
            }
            const int8_t code = row[i];
            if (code >= 0) {
                pos.x = int32_t(g.x0 + i);
                fix(code, param, &pos, thr);
            }
            ++i;
        }
    }
}

void proc_buffer_free(uint8_t *avgBuf, int8_t *edgeMap) {
    if (avgBuf != nullptr) free(avgBuf);
    if (edgeMap != nullptr) free(edgeMap);
}

int proc(cac_thread_arg_t *pArg) {
    cac_param_t *param = pArg->pCACParam;
    cac_threshold_t *thr = pArg->pThreshold;
    const int16_t initialTH = thr->edgeTH;
    const uint32_t b = param->blockId;
    const StripGeometry g =
        strip_geometry(param->imageWidth, param->imageHeight, param->numThreads, b);

    // A frame without half-resolution rows needs no buffer: nothing to allocate
    // is not an allocation failure.
    uint8_t *avgBuf = nullptr;
    int8_t *edgeMap = nullptr;
    if (g.bufBytes != 0) {
        avgBuf = static_cast<uint8_t *>(malloc(g.bufBytes));
        if (avgBuf == nullptr) {
            report_failure(b, true);
            return 1;
        }
        edgeMap = static_cast<int8_t *>(malloc(g.bufBytes));
        if (edgeMap == nullptr) {
            proc_buffer_free(avgBuf, nullptr);
            report_failure(b, true);
            return 1;
        }
    }

    LOGD("Running Neon code\n");
    if (g.bufW != 0 && g.halfH != 0) {
        cac_421_average(param->pTmpY + g.winX, int32_t(g.winW), int32_t(param->imageHeight),
                        int32_t(param->Y_stride), avgBuf, int32_t(g.bufW));
    }
    classify(g, avgBuf, initialTH, edgeMap);
    param->ori_count += count_edges(g, edgeMap);
    LOGD("blockId %d, pArg->pCACParam->ori_count %d\n", int(b), int(param->ori_count));

    // Report to the barrier.
    int rc = pthread_mutex_lock(&main_mutex);
    if (rc != 0) {
        LOGE("main_mutex lock failed %d\n", rc);
        proc_buffer_free(avgBuf, edgeMap);
        report_failure(b, false);
        return 1;
    }
    sync_reach[b] = 1;
    pthread_cond_signal(&main_cv);
    rc = pthread_mutex_unlock(&main_mutex);
    if (rc != 0) {
        LOGE("main_mutex unlock failed %d\n", rc);
        proc_buffer_free(avgBuf, edgeMap);
        return 1;
    }

    // Wait for the release.
    rc = pthread_mutex_lock(&sync_mutex);
    if (rc != 0) {
        LOGE("sync_mutex lock failed %d\n", rc);
        proc_buffer_free(avgBuf, edgeMap);
        return 1;
    }
    while (skip_set_flag == 0 && g_frame.abort.load() == 0) {
        rc = pthread_cond_wait(&sync_cv, &sync_mutex);
        if (rc != 0) {
            LOGE("sync cv cond wait failed %d\n", rc);
            pthread_mutex_unlock(&sync_mutex);
            proc_buffer_free(avgBuf, edgeMap);
            return 1;
        }
    }
    rc = pthread_mutex_unlock(&sync_mutex);
    if (rc != 0) {
        LOGE("sync_mutex unlock failed %d\n", rc);
        proc_buffer_free(avgBuf, edgeMap);
        return 1;
    }
    if (g_frame.abort.load() != 0) {  // the frame failed elsewhere: correct nothing
        proc_buffer_free(avgBuf, edgeMap);
        return 1;
    }

    const int16_t installedTH = thr->edgeTH;
    LOGD("blockId %d, pThreshold->edgeTH %d\n", int(b), int(installedTH));
    // The count keeps the first classification's result.
    if (installedTH != initialTH) classify(g, avgBuf, installedTH, edgeMap);

    correct_strip(g, param, thr, avgBuf, edgeMap);
    proc_buffer_free(avgBuf, edgeMap);
    return 0;
}

void *proc_thread(void *arg) {
    auto *pArg = static_cast<cac_thread_arg_t *>(arg);
    const uint32_t b = pArg->pCACParam->blockId;
    const int result = proc(pArg);
    if (b < uint32_t(kMaxBlocks)) {
        g_frame.result[b].store(result);
        g_frame.ended[b].store(1);
    }
    return nullptr;
}

namespace {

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

// Puts both frame planes back as they were when the frame started.
void restore_planes(const cac_args_t &a) {
    std::memcpy(a.pInC, a.pTmpC, size_t(uint32_t((a.imageHeight / 2) * a.C_stride)));
    std::memcpy(a.pInY, a.pTmpY, size_t(uint32_t(a.imageHeight * a.Y_stride)));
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

int module_init(void) {
    pthread_mutex_init(&sync_mutex, nullptr);
    pthread_mutex_init(&main_mutex, nullptr);
    pthread_cond_init(&sync_cv, nullptr);
    pthread_cond_init(&main_cv, nullptr);
    return 0;
}

int module_deinit(void) {
    pthread_mutex_destroy(&sync_mutex);
    pthread_mutex_destroy(&main_mutex);
    pthread_cond_destroy(&sync_cv);
    pthread_cond_destroy(&main_cv);
    return 0;
}

int module_process(cac_args_t *p_args) {
    if (cac_check_config(p_args) != 0) {
        LOGE("Input parameter error.\n");
        return 1;
    }
    const cac_args_t &a = *p_args;

    // From here on the workers read only these copies; corrections go to the frame.
    std::memcpy(a.pTmpC, a.pInC, size_t(uint32_t((a.imageHeight / 2) * a.C_stride)));
    std::memcpy(a.pTmpY, a.pInY, size_t(uint32_t(a.imageHeight * a.Y_stride)));

    cac_param_t params[kMaxBlocks];
    cac_threshold_t thresholds[kMaxBlocks];
    cac_thread_arg_t args[kMaxBlocks];
    pthread_t threads[kMaxBlocks];

    // Narrow frames are cut into fewer strips, so that every margin lies
    // inside the frame.
    const uint32_t blocks = usable_blocks(a.imageWidth, a.numThreads);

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
    frame_status_reset();

    timeval t1, t2;
    gettimeofday(&t1, nullptr);

    for (uint32_t b = 0; b < blocks; ++b) {
        if (pthread_create(&threads[b], nullptr, proc_thread, &args[b]) != 0) {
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
    const int32_t area = int32_t(a.imageWidth * a.imageHeight);
    const double quotient =
        double(float(total_count)) * 4.0 / double(float(area));
    const float density = float(quotient);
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

}  // namespace cac_ref
