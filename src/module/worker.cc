// Block worker: half-resolution luma and edge map of one strip, the count,
// the barrier, and the correction of the strip's own edge positions.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cac.h"
#include "common/log.h"
#include "module/geometry.h"
#include "module/worker.h"

namespace cac {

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

namespace {

// One worker's strip: its records, geometry, buffers and initial threshold.
struct Strip {
    explicit Strip(cac_thread_arg_t *pArg)
        : param(pArg->pCACParam), thr(pArg->pThreshold), initialTH(thr->edgeTH),
          b(param->blockId),
          g(strip_geometry(param->imageWidth, param->imageHeight, param->numThreads, b)) {}
    cac_param_t *param;
    cac_threshold_t *thr;
    const int16_t initialTH;
    const uint32_t b;
    const StripGeometry g;
    uint8_t *avgBuf = nullptr;
    int8_t *edgeMap = nullptr;
};

// A frame without half-resolution rows needs no buffer: nothing to allocate
// is not an allocation failure.
int allocate_buffers(Strip &s) {
    if (s.g.bufBytes == 0) return 0;
    s.avgBuf = static_cast<uint8_t *>(malloc(s.g.bufBytes));
    if (s.avgBuf != nullptr) s.edgeMap = static_cast<int8_t *>(malloc(s.g.bufBytes));
    if (s.edgeMap != nullptr) return 0;
    report_failure(s.b, true);
    return 1;
}

// Half-resolution luma, classification with the initial threshold, the count.
void estimate(Strip &s) {
    LOGD("Running Neon code\n");
    if (s.g.bufW != 0 && s.g.halfH != 0) {
        cac_421_average(s.param->pTmpY + s.g.winX, int32_t(s.g.winW), int32_t(s.param->imageHeight),
                        int32_t(s.param->Y_stride), s.avgBuf, int32_t(s.g.bufW));
    }
    classify(s.g, s.avgBuf, s.initialTH, s.edgeMap);
    s.param->ori_count += count_edges(s.g, s.edgeMap);
    LOGD("blockId %d, pArg->pCACParam->ori_count %d\n", int(s.b), int(s.param->ori_count));
}

int report_to_barrier(const Strip &s) {
    int rc = pthread_mutex_lock(&main_mutex);
    if (rc != 0) {
        LOGE("main_mutex lock failed %d\n", rc);
        report_failure(s.b, false);
        return 1;
    }
    sync_reach[s.b] = 1;
    pthread_cond_signal(&main_cv);
    rc = pthread_mutex_unlock(&main_mutex);
    if (rc != 0) {
        LOGE("main_mutex unlock failed %d\n", rc);
        return 1;
    }
    return 0;
}

// Waits until the main thread has installed the frame's threshold, or has
// given up on the frame (then the strip is not corrected).
int wait_for_release(const Strip &s) {
    int rc = pthread_mutex_lock(&sync_mutex);
    if (rc != 0) {
        LOGE("sync_mutex lock failed %d\n", rc);
        return 1;
    }
    while (skip_set_flag == 0 && g_frame.abort.load() == 0) {
        rc = pthread_cond_wait(&sync_cv, &sync_mutex);
        if (rc != 0) {
            LOGE("sync cv cond wait failed %d\n", rc);
            pthread_mutex_unlock(&sync_mutex);
            return 1;
        }
    }
    rc = pthread_mutex_unlock(&sync_mutex);
    if (rc != 0) {
        LOGE("sync_mutex unlock failed %d\n", rc);
        return 1;
    }
    return g_frame.abort.load() != 0 ? 1 : 0;
}

// Re-classifies when the installed threshold differs (the count keeps the
// first classification's result), then corrects the strip.
void correct_after_release(const Strip &s) {
    const int16_t installedTH = s.thr->edgeTH;
    LOGD("blockId %d, pThreshold->edgeTH %d\n", int(s.b), int(installedTH));
    if (installedTH != s.initialTH) classify(s.g, s.avgBuf, installedTH, s.edgeMap);
    correct_strip(s.g, s.param, s.thr, s.avgBuf, s.edgeMap);
}

}  // namespace
}  // namespace cac

extern "C" {

CAC_API void cac_proc_buffer_free(uint8_t *avgBuf, int8_t *edgeMap) {
    if (avgBuf != nullptr) free(avgBuf);
    if (edgeMap != nullptr) free(edgeMap);
}

CAC_API int cac_proc(cac_thread_arg_t *pArg) {
    cac::Strip s(pArg);
    int rc = cac::allocate_buffers(s);
    if (rc == 0) {
        cac::estimate(s);
        rc = cac::report_to_barrier(s);
    }
    if (rc == 0) rc = cac::wait_for_release(s);
    if (rc == 0) cac::correct_after_release(s);
    cac_proc_buffer_free(s.avgBuf, s.edgeMap);
    return rc;
}

void *cac_proc_thread(void *arg) {
    auto *pArg = static_cast<cac_thread_arg_t *>(arg);
    const uint32_t b = pArg->pCACParam->blockId;
    const int result = cac_proc(pArg);
    if (b < uint32_t(cac::kMaxBlocks)) {
        cac::g_frame.result[b].store(result);
        cac::g_frame.ended[b].store(1);
    }
    return nullptr;
}

}  // extern "C"
