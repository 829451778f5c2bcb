// The residual stage (cac_residual.h): bands of chroma rows on 1 to 8 threads.
//
// Every decision reads the frame as it was. Each band keeps copies of its own
// rows (the guide and the chroma pairs) three at a time, taking row r + 1
// before it writes row r; the rows just outside a band, which a neighbouring
// band may write at any time, are copied by the calling thread before any
// band starts. So the bytes written do not depend on the number of threads or
// on their timing.
//
// The fringe median, before or after the clamp, runs in two steps over the
// same bands: copies of the whole frame's guide and chroma, with the guide's
// edge flags, then every band's rows from those copies alone.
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
    if (o.medianBefore > 255u || o.medianAfter > 255u) {
        LOGE("%s: medianBefore %u or medianAfter %u out of range.\n", kWho, unsigned(o.medianBefore),
             unsigned(o.medianAfter));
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

// Cuts h2 rows into bands as the clamp does: per-call threads take one band each.
int32_t cut(const cac_residual_request_t &request, cac_workers_t *pool, int32_t h2, int32_t *start) {
    const int32_t bands =
        int32_t(request.numThreads) * (pool != nullptr && request.numThreads > 1 ? kBandsPerThread : 1);
    const int32_t n = bands < h2 ? bands : h2;
    for (int32_t b = 0; b <= n; ++b) start[b] = int32_t(int64_t(h2) * b / n);
    return n;
}

// Runs body(arg, b) for every band b, on up to numThreads of the context's
// threads or on threads of its own (the calling thread taking band 0 and any
// band whose thread failed).
void run_bands(cac_workers_t *pool, int32_t numThreads, int32_t bands, void (*body)(const void *, int32_t),
               const void *arg) {
    struct Each {
        void (*body)(const void *, int32_t);
        const void *arg;
    } each{body, arg};
    if (pool != nullptr) {
        workers::run(
            pool, numThreads, bands,
            [](void *p, int32_t, int32_t b) {
                const Each &e = *static_cast<const Each *>(p);
                e.body(e.arg, b);
            },
            &each);
        return;
    }
    struct One {
        const Each *each;
        int32_t band;
    } ones[kMaxThreads];
    pthread_t threads[kMaxThreads];
    bool started[kMaxThreads] = {};
    for (int32_t b = 1; b < bands; ++b) {
        ones[b] = {&each, b};
        started[b] = pthread_create(
                         &threads[b], nullptr,
                         [](void *p) -> void * {
                             const One &o = *static_cast<const One *>(p);
                             o.each->body(o.each->arg, o.band);
                             return nullptr;
                         },
                         &ones[b]) == 0;
        if (!started[b])
            LOGW("%s: thread %d could not be started, the calling thread takes its rows.\n", kWho, int(b));
    }
    body(arg, 0);
    for (int32_t b = 1; b < bands; ++b) {
        if (started[b]) pthread_join(threads[b], nullptr);
        else body(arg, b);
    }
}

// The fringe median's copies and bands.
struct MedianJob {
    const cac_lateral_frame_t *f;
    const Kernels *k;
    FringeMedianRow a;  // the row's constant fields
    int32_t w2, h2, bands;
    int32_t start[kMaxBands + 1];
    uint16_t *g;      // the guide, w2 per row
    uint8_t *c;       // the chroma pairs, 2 w2 per row
    uint8_t *edge;    // 1 where the guide steps by 64 or more to the right or below, w2 per row
    uint8_t *spare;   // per band: a guide row (2 w2 bytes), then its column and band flags (2 w2 bytes)
};

constexpr int32_t kEdge4 = 64;  // the band's guide step (16 levels)

uint8_t *spare_of(const MedianJob &j, int32_t b) { return j.spare + size_t(b) * 4 * size_t(j.w2); }

// (The loops without a condition inside, so that the compiler can vectorise them.)
void edge_row(const MedianJob &j, const uint16_t *g, const uint16_t *below, uint8_t *e) {
    const int32_t last = j.w2 - 1;
    if (below == nullptr) {
        for (int32_t x = 0; x < last; ++x) e[x] = uint8_t(std::abs(int32_t(g[x + 1]) - int32_t(g[x])) >= kEdge4);
        e[last] = 0;
        return;
    }
    for (int32_t x = 0; x < last; ++x)
        e[x] = uint8_t((std::abs(int32_t(g[x + 1]) - int32_t(g[x])) >= kEdge4) |
                       (std::abs(int32_t(below[x]) - int32_t(g[x])) >= kEdge4));
    e[last] = uint8_t(std::abs(int32_t(below[last]) - int32_t(g[last])) >= kEdge4);
}

// Step 1 of a band: its rows' guide and chroma, then their edge flags (the last
// row's from a guide of the next band's first row of its own).
void median_copy(const void *arg, int32_t b) {
    const MedianJob &j = *static_cast<const MedianJob *>(arg);
    const cac_lateral_frame_t &f = *j.f;
    const int32_t y0 = j.start[b], y1 = j.start[b + 1];
    for (int32_t r = y0; r < y1; ++r) {
        j.k->residual_guide(f.pY + size_t(2 * r) * f.Y_stride, f.pY + size_t(2 * r + 1) * f.Y_stride, j.w2,
                            j.g + size_t(r) * j.w2);
        std::memcpy(j.c + size_t(r) * 2 * j.w2, f.pC + size_t(r) * f.C_stride, size_t(2 * j.w2));
    }
    for (int32_t r = y0; r < y1; ++r) {
        const uint16_t *below = j.g + size_t(r + 1) * j.w2;
        if (r + 1 == y1) {
            below = nullptr;
            if (y1 < j.h2) {
                uint16_t *own = reinterpret_cast<uint16_t *>(spare_of(j, b));
                j.k->residual_guide(f.pY + size_t(2 * y1) * f.Y_stride, f.pY + size_t(2 * y1 + 1) * f.Y_stride, j.w2,
                                    own);
                below = own;
            }
        }
        edge_row(j, j.g + size_t(r) * j.w2, below, j.edge + size_t(r) * j.w2);
    }
}

// Step 2 of a band: each row's band flags (an edge within 4 above or left, 3
// below or right) and the kernel on the copies.
void median_rows(const void *arg, int32_t b) {
    const MedianJob &j = *static_cast<const MedianJob *>(arg);
    const cac_lateral_frame_t &f = *j.f;
    uint8_t *col = spare_of(j, b) + 2 * size_t(j.w2), *band = col + j.w2;
    FringeMedianRow a = j.a;
    a.band = band;
    auto clampRow = [&](int32_t r) { return r < 0 ? 0 : r >= j.h2 ? j.h2 - 1 : r; };
    for (int32_t r = j.start[b]; r < j.start[b + 1]; ++r) {
        const int32_t e0 = r - 4 < 0 ? 0 : r - 4, e1 = r + 3 < j.h2 ? r + 3 : j.h2 - 1;
        // col[x]: any edge flag of rows e0 .. e1 at x, eight columns to a word.
        const uint8_t *rows = j.edge + size_t(e0) * j.w2;
        int32_t x = 0;
        for (; x + 8 <= j.w2; x += 8) {
            uint64_t any = 0, v;
            for (int32_t y = 0; y <= e1 - e0; ++y) std::memcpy(&v, rows + size_t(y) * j.w2 + x, 8), any |= v;
            std::memcpy(col + x, &any, 8);
        }
        for (; x < j.w2; ++x) {
            uint8_t any = 0;
            for (int32_t y = 0; y <= e1 - e0; ++y) any |= rows[size_t(y) * j.w2 + x];
            col[x] = any;
        }
        // band[x]: any col in [x - 4, x + 3], the eight bytes of a word inside the row, the
        // row's ends apart.
        for (x = 4; x + 3 < j.w2; ++x) {
            uint64_t v;
            std::memcpy(&v, col + x - 4, 8);
            band[x] = uint8_t(v != 0);
        }
        for (x = 0; x < j.w2; x = x == 3 && j.w2 > 7 ? j.w2 - 3 : x + 1) {
            uint8_t any = 0;
            for (int32_t i = x - 4 < 0 ? 0 : x - 4; i <= x + 3 && i < j.w2; ++i) any |= col[i];
            band[x] = any;
        }
        for (int32_t k = 0; k < 5; ++k) {
            const int32_t y = clampRow(r - 2 + k);
            a.g[k] = j.g + size_t(y) * j.w2;
            a.c[k] = j.c + size_t(y) * 2 * j.w2;
        }
        a.outC = f.pC + size_t(r) * f.C_stride;
        a.outY[0] = f.pY + size_t(2 * r) * f.Y_stride;
        a.outY[1] = f.pY + size_t(2 * r + 1) * f.Y_stride;
        a.outY[2] = r == j.h2 - 1 && (f.height & 1u) ? f.pY + size_t(2 * r + 2) * f.Y_stride : nullptr;
        j.k->fringe_median_row(a);
    }
}

// The scratch of median_pass: the copies and every band's spare rows.
size_t median_scratch(const cac_lateral_frame_t &f, int32_t bands) {
    const size_t w2 = f.width / 2, h2 = f.height / 2;
    return (w2 * h2 * 5 + size_t(bands) * 4 * w2 + 15) & ~size_t(15);  // the clamp's scratch follows
}

// The fringe median at a least luma range of `range` levels.
void median_pass(const cac_residual_request_t *request, const Kernels &kernels, cac_workers_t *pool,
                 const Params &p, uint32_t range, uint8_t *base) {
    const cac_lateral_frame_t &f = request->frame;
    MedianJob j;
    j.f = &f;
    j.k = &kernels;
    j.w2 = int32_t(f.width / 2), j.h2 = int32_t(f.height / 2);
    j.bands = cut(*request, pool, j.h2, j.start);
    FringeMedianRow &a = j.a;
    a.n = j.w2;
    a.oddColumn = int32_t(f.width & 1u);
    a.crFirst = int32_t(f.chromaOrder);
    a.range4 = int32_t(4 * range);
    a.u16 = 5;
    a.minVar = 4;
    a.yB = p.yB, a.yR = p.yR;
    const size_t plane = size_t(j.w2) * size_t(j.h2);
    j.g = reinterpret_cast<uint16_t *>(base);
    j.spare = base + 2 * plane;
    j.c = j.spare + size_t(j.bands) * 4 * size_t(j.w2);
    j.edge = j.c + 2 * plane;
    const int32_t threads = int32_t(request->numThreads);
    run_bands(pool, threads, j.bands, median_copy, &j);
    run_bands(pool, threads, j.bands, median_rows, &j);
}

// The scratch of clamp_pass: per band, its ring of three rows and the rows above and below it.
size_t clamp_scratch(const cac_lateral_frame_t &f, int32_t bands) {
    return (size_t(f.width / 2) * 4) * 5 * size_t(bands);
}

void clamp_pass(const cac_residual_request_t *request, const Kernels &kernels, cac_workers_t *pool, uint8_t *base) {
    const cac_lateral_frame_t &f = request->frame;
    const int32_t w2 = int32_t(f.width / 2), h2 = int32_t(f.height / 2);
    Job j;
    j.f = &f;
    j.k = &kernels;
    j.p = params_of(*request);
    j.w2 = w2, j.h2 = h2;
    j.bands = cut(*request, pool, h2, j.start);
    // Per band: its ring of three rows and the rows above and below it.
    const size_t row = size_t(w2) * 2 /* guide */ + size_t(w2) * 2 /* pairs */;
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
    run_bands(pool, int32_t(request->numThreads), j.bands,
              [](const void *job, int32_t b) { run_band(*static_cast<const Job *>(job), b); }, &j);
}

}  // namespace

int apply_with(const cac_residual_request_t *request, const Kernels &kernels, cac_workers_t *pool) {
    if (!check(request)) return 1;
    const cac_lateral_frame_t &f = request->frame;
    if (f.width / 2 == 0 || f.height / 2 == 0) return 0;
    const Params p = params_of(*request);
    const cac_residual_options_t &o = request->options;
    // All scratch before anything is written: the median's and the clamp's, one after the other.
    int32_t start[kMaxBands + 1];
    const int32_t bands = cut(*request, pool, int32_t(f.height / 2), start);
    const size_t median = o.medianBefore != 0 || o.medianAfter != 0 ? median_scratch(f, bands) : 0;
    const size_t need = median + clamp_scratch(f, bands);
    uint8_t *base = static_cast<uint8_t *>(std::malloc(need));
    if (base == nullptr) {
        LOGE("%s: scratch allocation of %zu bytes failed.\n", kWho, need);
        return 1;
    }
    // Freed on every way out.
    struct Free {
        uint8_t *p;
        ~Free() { std::free(p); }
    } owned{base};
    if (o.medianBefore != 0) median_pass(request, kernels, pool, p, o.medianBefore, base);
    clamp_pass(request, kernels, pool, base + median);
    if (o.medianAfter != 0) median_pass(request, kernels, pool, p, o.medianAfter, base);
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
    options->medianBefore = 0;
    options->medianAfter = 0;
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
