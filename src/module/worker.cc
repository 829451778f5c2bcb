// Block worker: half-resolution luma and edge map of one strip, the count,
// the barrier, and the correction of the strip's own edge positions.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cac.h"
#include "common/log.h"
#include "kernels/correction_row.h"
#include "module/edge_scan.h"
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

// The kernel writes every code of the bufW x halfH map that is ever read: the
// bytes after the rows are neither written nor read.
void classify(const StripGeometry &g, const uint8_t *avgBuf, int16_t edgeTH, int8_t *edgeMap) {
    if (g.bufW == 0 || g.halfH == 0) return;
    cac_edge_filter2(avgBuf, int32_t(g.bufW), int32_t(g.halfH), int32_t(g.bufW), edgeTH, edgeMap);
}

}  // namespace

int32_t count_edges(const StripGeometry &g, const int8_t *edgeMap) {
    uint32_t count = 0;
    for (uint32_t y = 0; y < g.halfH; ++y)
        count += count_edges_row(edgeMap + size_t(y) * g.bufW + g.avgOffset, g.ownW);
    return int32_t(count);
}

// The rows a row's positions read and write are fetched this many rows ahead,
// in builds with the row kernel's AVX2 form: its gathers wait on every line
// that is not there yet (4000x3000 chart, one thread: edge correction 1.8x
// faster with it, 1.2x without). The ARM builds run the portable form, where
// the fetching costs 0.37 instructions per luma pixel of a photograph-like
// 640x480 frame (armv7), 6% of the frame; they go without.
#if defined(CAC_HAVE_AVX2)
constexpr uint32_t kAhead = 2;
#else
constexpr uint32_t kAhead = 0;
#endif

// Whether any of 32 codes is an edge: one whose top bit is clear.
inline bool any_edge32(const int8_t *p) {
    uint64_t w[4];
    std::memcpy(w, p, sizeof w);
    return (~(w[0] & w[1] & w[2] & w[3]) & 0x8080808080808080ull) != 0;
}

// Each row's own edge positions, in runs of up to kRun, through the row
// kernel (cac_correction_row): the positions' columns rise within a run.
void correct_strip(const StripGeometry &g, cac_param_t *param, cac_threshold_t *thr,
                   uint8_t *avgBuf, const int8_t *edgeMap) {
    constexpr uint32_t kRun = 256;
    int32_t xs[kRun + 16];
    int8_t codes[kRun + 16];
    CorrectionRow run{};
    run.p = param;
    run.th = thr;
    run.avg = avgBuf;
    run.base = ptrdiff_t(g.avgOffset) - ptrdiff_t(g.x0);
    run.avgStride = int32_t(g.bufW);
    run.xs = xs;
    run.codes = codes;
    const cac_param_t &p = *param;
    for (uint32_t y = 0; y < g.halfH; ++y) {
        // For every 32 own columns of row y + kAhead that hold an edge (64 bytes of
        // pairs), the lines its positions read (the luma buffer and scratch chroma of
        // the rows beside it too) and write (the chroma row and the two luma rows).
        // Written out here: a function made only of prefetches counts as free of
        // effects, and its calls may be dropped.
        if (const uint32_t a = y + kAhead; kAhead > 0 && a < g.halfH) {
            const int8_t *ahead = edgeMap + size_t(a) * g.bufW + g.avgOffset;
            const uint32_t below = a + 1 < g.halfH ? a + 1 : a;
            const uint8_t *avg[3] = {avgBuf + size_t(a - 1) * g.bufW + g.avgOffset,
                                     avgBuf + size_t(a) * g.bufW + g.avgOffset,
                                     avgBuf + size_t(below) * g.bufW + g.avgOffset};
            const uint8_t *tmpC[3] = {p.pTmpC + size_t(a - 1) * p.C_stride, p.pTmpC + size_t(a) * p.C_stride,
                                      p.pTmpC + size_t(below) * p.C_stride};
            const uint8_t *inC = p.pInC + size_t(a) * p.C_stride;
            const uint8_t *inY = p.pInY + 2 * size_t(a) * p.Y_stride;
            for (uint32_t i = 0; g.ownW - i >= 32; i += 32) {
                if (!any_edge32(ahead + i)) continue;
                const size_t c = 2 * (size_t(g.x0) + i);
                for (int k = 0; k < 3; ++k) {
                    __builtin_prefetch(avg[k] + i);
                    __builtin_prefetch(tmpC[k] + c);
                }
                __builtin_prefetch(inC + c, 1);
                __builtin_prefetch(inY + c, 1);
                __builtin_prefetch(inY + p.Y_stride + c, 1);
            }
        }
        run.y = int32_t(y);
        const int8_t *row = edgeMap + size_t(y) * g.bufW + g.avgOffset;
        uint32_t n = 0;
        auto add = [&](uint32_t i) {
            xs[n] = int32_t(g.x0 + i);
            codes[n] = row[i];
            ++n;
        };
        auto flush = [&] {
            run.n = int32_t(n);
            if (n != 0) cac_correction_row(&run);
            n = 0;
        };
        uint32_t i = 0;
        for (; g.ownW - i >= 16; i += 16) {
            for_each_edge16(row + i, [&](uint32_t k) { add(i + k); });  // at most 16 more
            if (n >= kRun) flush();
        }
        for (; i < g.ownW; ++i)
            if (row[i] >= 0) add(i);
        flush();
    }
}

// Chroma first: the luma, read again at once by the averaging, is then the
// more recently touched.
void copy_own_columns(const StripGeometry &g, const cac_param_t &p) {
    const RowSpan s = own_row_span(g, p.imageWidth, p.blockId == p.numThreads - 1);
    copy_rows(p.pTmpC + s.begin, p.pInC + s.begin, p.C_stride, p.imageHeight / 2,
              s.chromaEnd - s.begin);
    copy_rows(p.pTmpY + s.begin, p.pInY + s.begin, p.Y_stride, p.imageHeight, s.lumaEnd - s.begin);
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

// The scratch copy of the own columns, then the half-resolution luma (from
// the frame: nobody writes it before the barrier), classification with the
// initial threshold, and the count.
void estimate(Strip &s) {
    copy_own_columns(s.g, *s.param);
    LOGD("Running Neon code\n");
    if (s.g.bufW != 0 && s.g.halfH != 0) {
        cac_421_average(s.param->pInY + s.g.winX, int32_t(s.g.winW), int32_t(s.param->imageHeight),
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
