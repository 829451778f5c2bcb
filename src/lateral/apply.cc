// Realignment of one frame in place: validation, the plan, and runs of
// chroma rows on 1 to 8 threads.
//
// The threads first fill the plan's tables in slices, and none writes to the
// frame before every slice is filled. Every output row is computed from red
// and blue as they were before the call, whichever run or thread it falls to. A run makes the rows it needs
// from the frame just before it overwrites them, into a ring of 2 reach + 1
// rows. The rows within reach of a boundary between two runs, which both
// read, are made once into the plan's shared rows by whichever of the two
// starts first, before either writes. So the bytes do not depend on the
// number of threads or on who takes which run, and a thread that starts
// late, runs slow or cannot be started leaves its runs to the others.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/guard.h"
#include "common/log.h"
#include "cac_lateral.h"
#include "lateral/apply_plan.h"
#include "lateral/model.h"
#include "workers/workers.h"


namespace cac {
namespace lateral {

namespace {

constexpr const char *kWho = "cac_lateral_apply";
constexpr uint32_t kMaxSide = CAC_LATERAL_MAX_SIDE;  // the largest side frame_ok accepts

// Luma weights Kr, Kb and range of each CAC_LATERAL_* colour matrix.
struct MatrixDef {
    double kr, kb;
    bool fullRange;
};
constexpr MatrixDef kMatrices[] = {
    {0.299, 0.114, true},     {0.299, 0.114, false},    // BT.601
    {0.2126, 0.0722, true},   {0.2126, 0.0722, false},  // BT.709
    {0.2627, 0.0593, true},   {0.2627, 0.0593, false},  // BT.2020
};
constexpr uint32_t kMatrixCount = sizeof kMatrices / sizeof kMatrices[0];

const WarpMatrix &warp_matrix_of(uint32_t code) {
    static const struct Table {
        WarpMatrix m[kMatrixCount];
        Table() {
            for (uint32_t i = 0; i < kMatrixCount; ++i)
                m[i] = warp_matrix(kMatrices[i].kr, kMatrices[i].kb, kMatrices[i].fullRange);
        }
    } table;
    return table.m[code];
}

bool check_request(const cac_lateral_request_t *r) {
    if (r == nullptr) {
        LOGE("%s: request pointer error.\n", kWho);
        return false;
    }
    if (r->size != sizeof(cac_lateral_request_t)) {
        LOGE("%s: request size %u is not supported.\n", kWho, unsigned(r->size));
        return false;
    }
    if (!frame_ok(&r->frame, kWho)) return false;
    if (r->numThreads - 1u > 7u) {
        LOGE("%s: numThreads is %u, but only 1 to 8 are supported.\n", kWho, unsigned(r->numThreads));
        return false;
    }
    if (!model_ok(r->model, kWho)) return false;
    if (r->colorMatrix >= kMatrixCount) {
        LOGE("%s: colorMatrix is %u, but only 0 to %u are supported.\n", kWho, unsigned(r->colorMatrix),
             unsigned(kMatrixCount - 1));
        return false;
    }
    if (r->lumaDetail > 1) {
        LOGE("%s: lumaDetail is %u, but only 0 or 1 is supported.\n", kWho, unsigned(r->lumaDetail));
        return false;
    }
    if (r->pScratch != nullptr) {
        const size_t need = cac_lateral_scratch_bytes(r->frame.width, r->frame.height);
        if (r->scratchBytes < need) {
            LOGE("%s: scratch of %zu bytes, %zu needed.\n", kWho, r->scratchBytes, need);
            return false;
        }
    }
    return true;
}

// As cac_lateral_model_is_identity: no sample moves by 1/64 chroma pixel.
bool moves_nothing(const cac_lateral_model_t &m, uint32_t width, uint32_t height) {
    const double limit = 2.0 / kWarpPhases;  // in luma pixels
    return max_displacement(m, m.red, width, height) < limit &&
           max_displacement(m, m.blue, width, height) < limit;
}

// The tables are filled in this many slices per thread, by whichever thread
// is free.
constexpr int32_t kTablePartsPerThread = 2;

// The state of one call that its threads share.
struct Job {
    enum : int32_t { kFresh, kMaking, kMade };
    Plan *plan;
    const cac_lateral_model_t *model;
    const cac_lateral_frame_t *frame;
    const Kernels *kernels;
    const WarpMatrix *matrix;
    int32_t parts;                       // slices of the tables
    std::atomic<int32_t> nextPart{0};    // the next slice to fill
    std::atomic<int32_t> partsDone{0};
    std::atomic<bool> failed{false};     // a slice did not fit the plan
    std::atomic<int32_t> next{0};        // the next run to take
    std::atomic<int32_t> made[kMaxRuns];  // per run from 1: the rows about its top boundary
};

struct Worker {
    Job *job;
    int32_t index;
};

class RunRunner {
public:
    RunRunner(Job &job, int32_t index)
        : job_(job), p_(*job.plan), w_(job.plan->work[index]), f_(*job.frame),
          k_(*job.kernels), m_(*job.matrix), w2_(p_.d.w2) {}

    // Fills slices of the tables until none is left and waits for the other
    // threads' slices; then, unless a slice failed, takes runs until none is
    // left. So nothing is written before every table is known to be sound.
    void work() {
        for (int32_t i; (i = job_.nextPart.fetch_add(1, std::memory_order_relaxed)) < job_.parts;) {
            if (!fill_tables(*job_.plan, *job_.model, f_.width, f_.height, i, job_.parts))
                job_.failed.store(true, std::memory_order_relaxed);
            job_.partsDone.fetch_add(1, std::memory_order_release);
        }
        workers::wait_until([&] { return job_.partsDone.load(std::memory_order_acquire) >= job_.parts; });
        if (job_.failed.load(std::memory_order_relaxed)) return;
        for (int32_t r; (r = job_.next.fetch_add(1, std::memory_order_relaxed)) < p_.d.runs;) run(r);
    }

    // Run r of the frame's rows, once every table is filled.
    void run(int32_t r) {
        const int32_t j0 = run_start(p_.d, r), j1 = run_start(p_.d, r + 1);
        // The rows about the bottom boundary are needed from row j1 - 2 reach
        // on; by then the next run has usually made them.
        const int32_t bottom = r + 1 < p_.d.runs ? j1 - p_.d.reach : j1;
        if (r > 0) share(r);
        if (p_.d.full) point_rows(j0 - p_.d.reach, j1 - 1 + p_.d.reach);
        int32_t next = j0;
        for (int32_t j = j0; j < j1; ++j) {
            for (; next < j1 && next <= j + p_.d.reach; ++next) {
                if (next == bottom) share(r + 1);
                if (p_.slot[next] < 0) make(next, ring(next), ring_luma(next));
            }
            if (p_.d.linear)
                linear_row(j);
            else
                full_row(j);
        }
    }

    // The rows about the top boundary of run r, unless the run on the other
    // side of it has made them or is making them (then they are waited for).
    // Neither run writes a row before this returns, so they are made from the
    // frame as it was.
    void share(int32_t r) {
        std::atomic<int32_t> &state = job_.made[r];
        if (state.load(std::memory_order_acquire) == Job::kMade) return;
        int32_t fresh = Job::kFresh;
        if (state.compare_exchange_strong(fresh, Job::kMaking, std::memory_order_acq_rel)) {
            const int32_t b = run_start(p_.d, r);
            for (int32_t j = b - p_.d.reach; j < b + p_.d.reach; ++j) make(j, shared(j), shared_luma(j));
            state.store(Job::kMade, std::memory_order_release);
            return;
        }
        workers::wait_until([&] { return state.load(std::memory_order_acquire) == Job::kMade; });
    }

    int16_t *ring(int32_t r) const { return w_.ring + size_t(p_.ringIndex[r]) * 2 * w2_; }
    int16_t *shared(int32_t r) const { return p_.shared + size_t(p_.slot[r]) * 2 * w2_; }
    // 16R of chroma row r as it was before the call (with detail: its colour
    // difference); 16B follows it.
    const int16_t *row(int32_t r) const { return p_.slot[r] >= 0 ? shared(r) : ring(r); }
    // With detail: the luma rows 2r and 2r + 1 as they were before the call, at 64Y.
    int16_t *ring_luma(int32_t r) const {
        return p_.d.detail ? w_.ringLuma + size_t(p_.ringIndex[r]) * 4 * w2_ : nullptr;
    }
    int16_t *shared_luma(int32_t r) const {
        return p_.d.detail ? p_.sharedLuma + size_t(p_.slot[r]) * 4 * w2_ : nullptr;
    }
    const int16_t *luma_before(int32_t y) const {
        const int32_t r = y / 2;
        return (p_.slot[r] >= 0 ? shared_luma(r) : ring_luma(r)) + size_t(y % 2) * 2 * w2_;
    }
    uint8_t *luma(int32_t row) const { return f_.pY + size_t(row) * f_.Y_stride; }
    uint8_t *chroma(int32_t row) const { return f_.pC + size_t(row) * f_.C_stride; }

    // Red and blue of chroma row r into dst; with detail their colour
    // differences, and its luma rows at 64Y into lumaDst.
    void make(int32_t r, int16_t *dst, int16_t *lumaDst) const {
        const bool detail = p_.d.detail;
        k_.warp_rb(luma(2 * r), luma(2 * r + 1), chroma(r), w2_, int32_t(f_.chromaOrder), m_, detail ? 0 : 1,
                   dst, dst + w2_);
        if (detail)
            for (int32_t k = 0; k < 2; ++k) k_.warp_widen(luma(2 * r + k), 2 * w2_, lumaDst + size_t(k) * 2 * w2_);
    }

    // Row j of the frame; the last luma row of an odd height moves with the
    // last chroma row.
    WarpTarget target(int32_t j) const {
        WarpTarget t;
        t.m = &m_;
        t.r16 = row(j);
        t.b16 = t.r16 + w2_;
        t.y0 = luma(2 * j);
        t.y1 = luma(2 * j + 1);
        t.y2 = (f_.height & 1u) != 0 && j == p_.d.h2 - 1 ? luma(int32_t(f_.height) - 1) : nullptr;
        t.c = chroma(j);
        t.n = w2_;
        t.crFirst = int32_t(f_.chromaOrder);
        t.oddColumn = int32_t(f_.width & 1u);
        return t;
    }

    // Repeats the first and the last of n values over pad more on each side;
    // two fills of one value each, which the compiler turns into vector stores.
    static void extend(int16_t *v, int32_t n, int32_t pad) {
        std::fill(v - pad, v, v[0]);
        std::fill(v + n, v + n + pad, v[n - 1]);
    }

    void linear_row(int32_t j) const {
        int16_t *tmp[2] = {w_.tmpR, w_.tmpB}, *lum[2] = {w_.lumaR, w_.lumaB};
        const int32_t pad = p_.d.pad, lumaPad = 2 * pad, n = 2 * w2_;
        for (int c = 0; c < 2 && p_.d.detail; ++c) {
            const int32_t *tap = p_.ch[c].lumaTap + 5 * j;
            const int16_t *rows[5];
            for (int k = 0; k < 5; ++k) rows[k] = luma_before(tap[k]);
            int16_t *v = lum[c] + lumaPad;
            k_.warp_luma_vertical(rows, p_.ch[c].lumaW + 5 * j, n, v);
            extend(v, n, lumaPad);
        }
        for (int c = 0; c < 2; ++c) {
            const int32_t *tap = p_.ch[c].rowTap + 4 * j;
            int16_t *t = tmp[c] + pad;
            const size_t off = size_t(c) * w2_;
            k_.warp_vertical(row(tap[0]) + off, row(tap[1]) + off, row(tap[2]) + off,
                              row(tap[3]) + off, p_.ch[c].rowW + 4 * j, w2_, t);
            extend(t, w2_, pad);
        }
        WarpRow a;
        a.tR = tmp[0] + pad;
        a.tB = tmp[1] + pad;
        a.cR = {p_.ch[0].colBase, p_.ch[0].colW};
        a.cB = {p_.ch[1].colBase, p_.ch[1].colW};
        a.out = target(j);
        if (!p_.d.detail) {
            a.vR = a.vB = nullptr;
            a.lR = a.lB = {nullptr, nullptr};
            k_.warp_row(a);
            return;
        }
        a.vR = lum[0] + lumaPad;
        a.vB = lum[1] + lumaPad;
        a.lR = {p_.ch[0].lumaBase, p_.ch[0].lumaColW};
        a.lB = {p_.ch[1].lumaBase, p_.ch[1].lumaColW};
        k_.warp_detail_row(a);
    }

    // Q6 source positions of row j from the grid of Q8 nodes: down between
    // two node rows, then across between two nodes, in steps of 1 / 8.
    void positions(int32_t j, const int32_t *nodes, int32_t *nodeRow, int32_t *x, int32_t *y) const {
        constexpr int32_t step = 1 << kGridShift;
        const int32_t gx = p_.d.gx, gy = j >> kGridShift, fy = j & (step - 1);
        const int32_t *top = nodes + 2 * size_t(gy) * gx, *bottom = top + 2 * size_t(gx);
        for (int32_t n = 0; n < 2 * gx; ++n) nodeRow[n] = (step - fy) * top[n] + fy * bottom[n];
        k_.warp_grid_row(nodeRow, w2_, x, y);
    }

    // The thread's pointers to chroma rows lo to hi (clamped to the frame) as
    // they were, and with detail to their luma rows: where a row lies (the
    // shared rows or the thread's ring) is fixed for the call, so each is set
    // once per run, not once per output row within reach of it.
    void point_rows(int32_t lo, int32_t hi) const {
        lo = lo < 0 ? 0 : lo;
        hi = hi > p_.d.h2 - 1 ? p_.d.h2 - 1 : hi;
        const int16_t **winR = w_.win, **winB = winR + p_.d.h2, **winY = winB + p_.d.h2;
        for (int32_t r = lo; r <= hi; ++r) {
            winR[r] = row(r);
            winB[r] = winR[r] + w2_;
        }
        if (p_.d.detail)
            for (int32_t y = 2 * lo; y <= 2 * hi + 1; ++y) winY[y] = luma_before(y);
    }

    void full_row(int32_t j) const {
        const int32_t lo = j - p_.d.reach < 0 ? 0 : j - p_.d.reach;
        const int32_t hi = j + p_.d.reach > p_.d.h2 - 1 ? p_.d.h2 - 1 : j + p_.d.reach;
        const int16_t **winR = w_.win + lo, **winB = w_.win + p_.d.h2 + lo;
        const int16_t **winY = p_.d.detail ? w_.win + 2 * p_.d.h2 + 2 * lo : nullptr;
        int32_t *xR = w_.coords, *yR = xR + w2_, *xB = yR + w2_, *yB = xB + w2_;
        positions(j, p_.ch[0].nodes, w_.nodeRow, xR, yR);
        positions(j, p_.ch[1].nodes, w_.nodeRow + 2 * p_.d.gx, xB, yB);
        WarpFullRow a;
        a.wR = winR;
        a.wB = winB;
        a.lo = lo;
        a.hi = hi;
        a.h2 = p_.d.h2;
        a.xR = xR;
        a.yR = yR;
        a.xB = xB;
        a.yB = yB;
        a.wY = winY;
        a.out = target(j);
        if (p_.d.detail)
            k_.warp_full_detail_row(a);
        else
            k_.warp_full_row(a);
    }

private:
    Job &job_;
    const Plan &p_;
    const Work &w_;
    const cac_lateral_frame_t &f_;
    const Kernels &k_;
    const WarpMatrix &m_;
    const int32_t w2_;
};

void *worker_thread(void *arg) {
    const Worker &w = *static_cast<const Worker *>(arg);
    RunRunner(*w.job, w.index).work();
    return nullptr;
}

// On a context: each slice of the tables a chunk, then each run a chunk.
void part_chunk(void *arg, int32_t, int32_t part) {
    Job &job = *static_cast<Job *>(arg);
    if (!fill_tables(*job.plan, *job.model, job.frame->width, job.frame->height, part, job.parts))
        job.failed.store(true, std::memory_order_relaxed);
}

void run_chunk(void *arg, int32_t index, int32_t r) { RunRunner(*static_cast<Job *>(arg), index).run(r); }

// Starts the threads (or wakes the context's), then works on the calling
// thread too until every slice and run is taken, and waits for the threads.
// False if a table did not fit the plan (the frame is then as it was).
bool run_all(Plan &p, const cac_lateral_model_t &m, const cac_lateral_frame_t &f,
             const Kernels &kernels, const WarpMatrix &matrix, cac_workers_t *pool) {
    const int32_t n = p.d.threads;
    Job job;
    job.plan = &p;
    job.model = &m;
    job.frame = &f;
    job.kernels = &kernels;
    job.matrix = &matrix;
    job.parts = n > 1 ? kTablePartsPerThread * n : 1;
    for (std::atomic<int32_t> &state : job.made) state.store(Job::kFresh, std::memory_order_relaxed);
    if (pool != nullptr) {
        // The tables are filled before any run starts: nothing is written
        // unless every slice fits the plan.
        workers::run(pool, n, job.parts, part_chunk, &job);
        if (job.failed.load(std::memory_order_relaxed)) return false;
        workers::run(pool, n, p.d.runs, run_chunk, &job);
        return true;
    }
    Worker workers[kMaxThreads];
    pthread_t threads[kMaxThreads];
    bool started[kMaxThreads] = {};
    for (int32_t t = 1; t < n; ++t) {
        workers[t] = {&job, t};
        started[t] = pthread_create(&threads[t], nullptr, worker_thread, &workers[t]) == 0;
        if (!started[t])
            LOGW("%s: thread %d could not be started, the other threads take its rows.\n", kWho,
                 int(t));
    }
    RunRunner(job, 0).work();
    for (int32_t t = 1; t < n; ++t)
        if (started[t]) pthread_join(threads[t], nullptr);
    return !job.failed.load(std::memory_order_relaxed);
}

}  // namespace

int apply_with(const cac_lateral_request_t *request, const Kernels &kernels, cac_workers_t *pool) {
    if (!check_request(request)) return 1;
    const cac_lateral_frame_t &f = request->frame;
    const cac_lateral_model_t &m = *request->model;
    if (f.width / 2 == 0 || f.height / 2 == 0 || moves_nothing(m, f.width, f.height)) return 0;

    const Dims d = dims_for(m, f.width, f.height, request->numThreads, request->lumaDetail != 0);
    const size_t need = carve(d, nullptr, nullptr);
    uint8_t *base = static_cast<uint8_t *>(request->pScratch);
    // Freed on every way out, a log line that throws on the host included.
    struct Free {
        void operator()(void *p) const { std::free(p); }
    };
    std::unique_ptr<void, Free> owned;
    if (base == nullptr) {
        owned.reset(std::malloc(need));
        if (owned == nullptr) {
            LOGE("%s: scratch allocation of %zu bytes failed.\n", kWho, need);
            return 1;
        }
        base = static_cast<uint8_t *>(owned.get());
    }
    int rc = 1;
    Plan p;
    carve(d, base, &p);
    if (request->pScratch != nullptr && need > request->scratchBytes) {
        LOGE("%s: scratch of %zu bytes, %zu needed.\n", kWho, request->scratchBytes, need);
    } else {
        mark_shared(p);
        if (run_all(p, m, f, kernels, warp_matrix_of(request->colorMatrix), pool))
            rc = 0;
        else
            LOGE("%s: model tables exceed their reach.\n", kWho);
    }
    return rc;
}

}  // namespace lateral
}  // namespace cac

extern "C" {

CAC_API size_t cac_lateral_scratch_bytes(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > cac::lateral::kMaxSide ||
        height > cac::lateral::kMaxSide)
        return SIZE_MAX;  // refused by cac_lateral_apply
    if (width / 2 == 0 || height / 2 == 0) return 0;
    return cac::lateral::worst_scratch_bytes(width, height);
}

CAC_API int cac_lateral_apply(const cac_lateral_request_t *request) {
    return cac::guarded(cac::lateral::kWho, [&] { return cac::lateral::apply_with(request, cac::kernels()); });
}

CAC_API int cac_lateral_apply_on(cac_workers_t *workers, const cac_lateral_request_t *request) {
    return cac::guarded(cac::lateral::kWho,
                        [&] { return cac::lateral::apply_with(request, cac::kernels(), workers); });
}

}  // extern "C"
