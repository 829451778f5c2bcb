// Worker thread entry and the per-frame status beside the barrier globals.
#pragma once

#include <atomic>
#include <cstdint>

#include "cac.h"
#include "module/geometry.h"

extern "C" {
// Thread entry of a block worker: runs cac_proc on its cac_thread_arg_t.
void *cac_proc_thread(void *arg);
}

namespace cac {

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

// The worker's passes over its own columns: the scratch copy of both planes,
// the edge count, and the correction of every own edge position, row by row,
// left to right.
void copy_own_columns(const StripGeometry &g, const cac_param_t &param);
int32_t count_edges(const StripGeometry &g, const int8_t *edgeMap);
void correct_strip(const StripGeometry &g, cac_param_t *param, cac_threshold_t *thr,
                   uint8_t *avgBuf, const int8_t *edgeMap);

}  // namespace cac
