// The plan of one realignment: source positions and weights of every row and
// column (linear model) or a coarse grid of source positions (full model), the
// rows that threads share, and the scratch they all live in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cac_lateral.h"
#include "kernels/kernels.h"

namespace cac {
namespace lateral {

constexpr int kGridShift = kWarpGridShift;  // the full model's grid: a node every 8 chroma pixels
constexpr int kMaxThreads = 8;
// Threads take runs of rows as they come free, so that a thread that starts
// late or runs slow holds no one up; up to this many runs per thread.
constexpr int kRunsPerThread = 4;
constexpr int kMaxRuns = kRunsPerThread * kMaxThreads;

// Sizes that decide the scratch.
struct Dims {
    int32_t w2 = 0, h2 = 0;   // chroma columns and rows
    int32_t reach = 0;        // rows a source sample lies from its output row, at most
    int32_t pad = 0;          // columns of replicated border around a vertical pass
                              // (twice as many luma columns around a luma pass)
    int32_t threads = 1;
    int32_t runs = 1;         // runs of rows, each at least 4 reach long
    int32_t shared = 0;       // rows within reach of a boundary between runs
    int32_t gx = 0, gy = 0;   // grid nodes across and down
    bool linear = false, full = false;
    bool detail = false;      // luma resampled at full resolution
    bool edgeScale = false;   // full, small frame: the nodes past it scaled at its edge
};

// Tables of one channel.
struct Channel {
    int32_t *rowTap = nullptr;  // linear: 4 clamped source rows per output row
    int16_t *rowW = nullptr;    //         4 weights per output row
    int32_t *colBase = nullptr; // linear: per block of 8 columns
    int16_t *colW = nullptr;    //         48 weights per block
    int32_t *lumaTap = nullptr; // linear with detail: 5 clamped source luma rows per output row
    int16_t *lumaW = nullptr;   //               5 Q15 weights per output row
    int32_t *lumaBase = nullptr;//               per block of 8 columns, in luma columns
    int16_t *lumaColW = nullptr;//               48 weights per block
    int32_t *nodes = nullptr;   // full: Q8 chroma x, y of each grid node
};

// One thread's working rows.
struct Work {
    int16_t *ring = nullptr;    // (2 reach + 1) rows (at most h2) of 16R then 16B (with
                                // detail: their colour differences)
    int16_t *tmpR = nullptr;    // linear: vertical passes with their borders
    int16_t *tmpB = nullptr;
    int16_t *ringLuma = nullptr;// detail: the two luma rows of each ring row at 64Y, 2 w2 each
    int16_t *lumaR = nullptr;   // linear with detail: luma passes with their borders
    int16_t *lumaB = nullptr;
    int32_t *coords = nullptr;  // full: xR, yR, xB, yB of one row
    int32_t *nodeRow = nullptr; // full: the grid interpolated to one row, 4 x gx
    const int16_t **win = nullptr;  // full: the thread's pointers to every chroma row as it
                                    // was, 16R (h2) then 16B (h2), with detail the 2 h2 luma
                                    // rows at 64Y; a row's window is a slice of them
};

struct Plan {
    Dims d;
    int32_t ringRows = 0;
    Channel ch[2];              // red, blue
    int32_t *slot = nullptr;    // per chroma row: its row in `shared`, or -1
    int32_t *ringIndex = nullptr;  // per chroma row: its row in a thread's ring (row % ringRows,
                                   // made once: 32-bit ARM divides by a library call)
    int16_t *shared = nullptr;  // rows within reach of a boundary between runs
    int16_t *sharedLuma = nullptr;  // detail: their luma rows at 64Y
    Work work[kMaxThreads];
};

// Lays the plan's arrays out from `base` (null: only counts) and returns the
// bytes used, 64-byte alignment of `base` included.
size_t carve(const Dims &d, uint8_t *base, Plan *plan);

// Dims of a request before the tables exist: sizes, threads, the kind of model,
// and worst-case reach and padding for the model's own values.
Dims dims_for(const cac_lateral_model_t &m, uint32_t width, uint32_t height, uint32_t threads,
              bool lumaDetail);

// First row of run `r` (r = runs: the end of the frame).
inline int32_t run_start(const Dims &d, int32_t r) { return int32_t(int64_t(r) * d.h2 / d.runs); }

// Fills slice `part` of `parts` of every table of the carved plan (the
// slices can be filled at once on different threads); false if a table needs
// more reach or padding than the plan has (which the limits on accepted
// models rule out).
bool fill_tables(Plan &p, const cac_lateral_model_t &m, uint32_t width, uint32_t height,
                 int32_t part = 0, int32_t parts = 1);

// Marks the rows that neighbouring runs share.
void mark_shared(Plan &p);

// The worst case over every accepted model and 1 to 8 threads.
size_t worst_scratch_bytes(uint32_t width, uint32_t height);

// cac_lateral_apply with the given table of row kernels; with workers, the
// context's threads instead of threads of its own (cac_lateral_apply_on).
int apply_with(const cac_lateral_request_t *request, const Kernels &kernels,
               cac_workers_t *workers = nullptr);

}  // namespace lateral
}  // namespace cac
