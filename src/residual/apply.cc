// The residual stage (cac_residual.h): bands of chroma rows on 1 to 8 threads.
//
// Every decision reads the frame as it was. Each band keeps copies of its own
// rows (the guide and the chroma pairs) three at a time, taking row r + 1
// before it writes row r; the rows just outside a band, which a neighbouring
// band may write at any time, are copied by the calling thread before any
// band starts. So the bytes written do not depend on the number of threads or
// on their timing.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cac_residual.h"
#include "common/guard.h"
#include "common/log.h"
#include "kernels/kernels.h"
#include "lateral/model.h"
#include "residual/residual.h"
#include "workers/workers.h"

namespace cac {
namespace residual {
namespace {

constexpr const char *kWho = "cac_residual_apply";
constexpr int32_t kMaxThreads = 8;
// On a context's threads the rows are cut into up to this many bands per
// thread, taken as threads come free: a thread that the processor runs late
// holds up only its current band.
constexpr int32_t kBandsPerThread = 4;
constexpr int32_t kMaxBands = kBandsPerThread * kMaxThreads;
constexpr uint32_t kMatrixCount = 6;

// Luma weights Kr, Kb and range of each CAC_LATERAL_* colour matrix.
struct MatrixDef {
    double kr, kb;
    bool fullRange;
};
constexpr MatrixDef kMatrices[kMatrixCount] = {
    {0.299, 0.114, true},   {0.299, 0.114, false},   // BT.601
    {0.2126, 0.0722, true}, {0.2126, 0.0722, false},  // BT.709
    {0.2627, 0.0593, true}, {0.2627, 0.0593, false},  // BT.2020
};

int32_t q16(double v) { return int32_t(v * 65536 + (v < 0 ? -0.5 : 0.5)); }

bool check(const cac_residual_request_t *r) {
    if (r == nullptr) {
        LOGE("%s: request pointer error.\n", kWho);
        return false;
    }
    if (r->size != sizeof(cac_residual_request_t)) {
        LOGE("%s: request size %u is not supported.\n", kWho, unsigned(r->size));
        return false;
    }
    if (!lateral::frame_ok(&r->frame, kWho)) return false;
    if (r->numThreads - 1u > 7u) {
        LOGE("%s: numThreads is %u, but only 1 to 8 are supported.\n", kWho, unsigned(r->numThreads));
        return false;
    }
    if (r->colorMatrix >= kMatrixCount) {
        LOGE("%s: colorMatrix is %u, but only 0 to %u are supported.\n", kWho, unsigned(r->colorMatrix),
             unsigned(kMatrixCount - 1));
        return false;
    }
    const cac_residual_options_t &o = r->options;
    if (o.size != sizeof(cac_residual_options_t)) {
        LOGE("%s: options size %u is not supported.\n", kWho, unsigned(o.size));
        return false;
    }
    if (o.edgeStep - 1u > 254u || o.lineDepth > 255u || o.overshoot > 255u) {
        LOGE("%s: edgeStep %u, lineDepth %u or overshoot %u out of range.\n", kWho, unsigned(o.edgeStep),
             unsigned(o.lineDepth), unsigned(o.overshoot));
        return false;
    }
    return true;
}

}  // namespace

Params params_of(const cac_residual_request_t &r) {
    const MatrixDef &m = kMatrices[r.colorMatrix];
    const double kg = 1 - m.kr - m.kb, sb = 2 * (1 - m.kb), sr = 2 * (1 - m.kr);
    // Limited range: luma levels per chroma level.
    const double scale = m.fullRange ? 1.0 : 219.0 / 224.0;
    // G = Y - (Kb sb Cb' + Kr sr Cr') / Kg: the luma change that keeps it.
    const double yB = m.kb * sb / kg * scale, yR = m.kr * sr / kg * scale;
    Params p;
    p.edge4 = int32_t(4 * r.options.edgeStep);
    p.line4 = int32_t(4 * r.options.lineDepth);
    p.over = int32_t(r.options.overshoot);
    p.yB = q16(yB);
    p.yR = q16(yR);
    p.rgB = q16(yB);               // R - G = sr Cr' + (G's part)
    p.rgR = q16(sr * scale + yR);
    p.bgB = q16(sb * scale + yB);  // B - G = sb Cb' + (G's part)
    p.bgR = q16(yR);
    return p;
}

namespace {

// A copy of one chroma row as it was: its guide and its pairs.
struct RowCopy {
    uint16_t *g;
    uint8_t *c;
};

struct Job {
    const cac_lateral_frame_t *f;
    const Kernels *k;
    Params p;
    int32_t w2, h2, bands;
    int32_t start[kMaxBands + 1];
    RowCopy above[kMaxBands], below[kMaxBands];  // the rows just outside each band
    RowCopy own[kMaxBands][3];                   // each band's ring of its own rows
};

void copy_row(const Job &j, int32_t r, const RowCopy &dst) {
    const cac_lateral_frame_t &f = *j.f;
    j.k->residual_guide(f.pY + size_t(2 * r) * f.Y_stride, f.pY + size_t(2 * r + 1) * f.Y_stride, j.w2, dst.g);
    std::memcpy(dst.c, f.pC + size_t(r) * f.C_stride, size_t(2 * j.w2));
}

void run_band(const Job &j, int32_t b) {
    const cac_lateral_frame_t &f = *j.f;
    const int32_t y0 = j.start[b], y1 = j.start[b + 1];
    if (y0 >= y1) return;
    ResidualRow a;
    a.n = j.w2;
    a.oddColumn = int32_t(f.width & 1u);
    a.crFirst = int32_t(f.chromaOrder);
    a.edge4 = j.p.edge4;
    a.line4 = j.p.line4;
    a.over = j.p.over;
    a.yB = j.p.yB, a.yR = j.p.yR, a.rgB = j.p.rgB, a.rgR = j.p.rgR, a.bgB = j.p.bgB, a.bgR = j.p.bgR;
    const RowCopy *ring = j.own[b];
    copy_row(j, y0, ring[0]);
    const RowCopy *prev = y0 > 0 ? &j.above[b] : &ring[0], *cur = &ring[0];
    for (int32_t r = y0; r < y1; ++r) {
        const RowCopy *next;
        if (r + 1 < y1) {
            next = &ring[(r + 1 - y0) % 3];
            copy_row(j, r + 1, *next);
        } else {
            next = r + 1 < j.h2 ? &j.below[b] : cur;
        }
        a.g[0] = prev->g, a.g[1] = cur->g, a.g[2] = next->g;
        a.c[0] = prev->c, a.c[1] = cur->c, a.c[2] = next->c;
        a.outC = f.pC + size_t(r) * f.C_stride;
        a.outY[0] = f.pY + size_t(2 * r) * f.Y_stride;
        a.outY[1] = f.pY + size_t(2 * r + 1) * f.Y_stride;
        a.outY[2] = r == j.h2 - 1 && (f.height & 1u) ? f.pY + size_t(2 * r + 2) * f.Y_stride : nullptr;
        j.k->residual_row(a);
        prev = cur;
        cur = next;
    }
}

struct Worker {
    const Job *job;
    int32_t band;
};

void *worker_thread(void *arg) {
    const Worker &w = *static_cast<const Worker *>(arg);
    run_band(*w.job, w.band);
    return nullptr;
}

// On a context's threads: bands go to whichever thread asks first.
struct Shared {
    const Job *job;
    std::atomic<int32_t> next{0};
};

void shared_body(void *arg, int32_t) {
    Shared &s = *static_cast<Shared *>(arg);
    for (int32_t b; (b = s.next.fetch_add(1, std::memory_order_relaxed)) < s.job->bands;) run_band(*s.job, b);
}

}  // namespace

int apply_with(const cac_residual_request_t *request, const Kernels &kernels, cac_workers_t *pool) {
    if (!check(request)) return 1;
    const cac_lateral_frame_t &f = request->frame;
    const int32_t w2 = int32_t(f.width / 2), h2 = int32_t(f.height / 2);
    if (w2 == 0 || h2 == 0) return 0;
    Job j;
    j.f = &f;
    j.k = &kernels;
    j.p = params_of(*request);
    j.w2 = w2, j.h2 = h2;
    // Per-call threads take one band each.
    const int32_t bands =
        int32_t(request->numThreads) * (pool != nullptr && request->numThreads > 1 ? kBandsPerThread : 1);
    j.bands = bands < h2 ? bands : h2;
    for (int32_t b = 0; b <= j.bands; ++b) j.start[b] = int32_t(int64_t(h2) * b / j.bands);
    // Per band: its ring of three rows and the rows above and below it.
    const size_t row = size_t(w2) * 2 /* guide */ + size_t(w2) * 2 /* pairs */;
    const size_t need = row * 5 * size_t(j.bands);
    uint8_t *base = static_cast<uint8_t *>(std::malloc(need));
    if (base == nullptr) {
        LOGE("%s: scratch allocation of %zu bytes failed.\n", kWho, need);
        return 1;
    }
    uint8_t *at = base;
    auto carve = [&](RowCopy &rc) {
        rc.g = reinterpret_cast<uint16_t *>(at);
        rc.c = at + size_t(w2) * 2;
        at += row;
    };
    for (int32_t b = 0; b < j.bands; ++b) {
        carve(j.above[b]);
        carve(j.below[b]);
        for (RowCopy &rc : j.own[b]) carve(rc);
        if (j.start[b] > 0) copy_row(j, j.start[b] - 1, j.above[b]);
        if (j.start[b + 1] < h2) copy_row(j, j.start[b + 1], j.below[b]);
    }
    // Freed on every way out.
    struct Free {
        uint8_t *p;
        ~Free() { std::free(p); }
    } owned{base};
    if (pool != nullptr) {
        Shared s;
        s.job = &j;
        workers::run(pool, j.bands, shared_body, &s);
        return 0;
    }
    Worker workers[kMaxThreads];
    pthread_t threads[kMaxThreads];
    bool started[kMaxThreads] = {};
    for (int32_t b = 1; b < j.bands; ++b) {
        workers[b] = {&j, b};
        started[b] = pthread_create(&threads[b], nullptr, worker_thread, &workers[b]) == 0;
        if (!started[b])
            LOGW("%s: thread %d could not be started, the calling thread takes its rows.\n", kWho, int(b));
    }
    run_band(j, 0);
    for (int32_t b = 1; b < j.bands; ++b) {
        if (started[b]) pthread_join(threads[b], nullptr);
        else run_band(j, b);
    }
    return 0;
}

}  // namespace residual
}  // namespace cac

extern "C" {

CAC_API int cac_residual_options_default(cac_residual_options_t *options) {
    if (options == nullptr) {
        LOGE("cac_residual_options_default: options pointer error.\n");
        return 1;
    }
    options->size = sizeof(cac_residual_options_t);
    options->edgeStep = 40;
    options->lineDepth = 50;
    options->overshoot = 3;
    return 0;
}

CAC_API int cac_residual_apply(const cac_residual_request_t *request) {
    return cac::residual::apply_with(request, cac::kernels());
}

CAC_API int cac_residual_apply_on(cac_workers_t *workers, const cac_residual_request_t *request) {
    return cac::guarded("cac_residual_apply",
                        [&] { return cac::residual::apply_with(request, cac::kernels(), workers); });
}

}  // extern "C"
