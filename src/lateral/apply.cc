// Realignment of one frame in place: validation, the plan, and bands of
// chroma rows on 1 to 8 threads.
//
// Every output row is computed from red and blue as they were before the
// call, whichever band or thread it falls to. A band makes the rows it needs
// from the frame just before it overwrites them, into a ring of 2 reach + 1
// rows; the rows near a boundary between bands, which its neighbour reads
// too, are made on the calling thread before any band starts. So the bytes
// do not depend on the number of threads, and bands need not wait for each
// other: a band whose thread cannot be started runs on the calling thread.
#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "cac_lateral.h"
#include "lateral/apply_plan.h"
#include "lateral/model.h"


namespace cac {
namespace lateral {

namespace {

constexpr const char *kWho = "cac_lateral_apply";
constexpr uint32_t kMaxSide = 1u << 15;  // the largest side frame_ok accepts

// The record's earlier forms, before colorMatrix and before lumaDetail, which
// callers built for them may still pass.
constexpr size_t kFirstRequestSize = offsetof(cac_lateral_request_t, colorMatrix);
constexpr size_t kSecondRequestSize = offsetof(cac_lateral_request_t, lumaDetail);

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

uint32_t color_matrix(const cac_lateral_request_t &r) {
    return r.size == kFirstRequestSize ? CAC_LATERAL_BT601_FULL : r.colorMatrix;
}
uint32_t luma_detail(const cac_lateral_request_t &r) { return r.size < sizeof r ? 0 : r.lumaDetail; }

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
    if (r->size != sizeof(cac_lateral_request_t) && r->size != kFirstRequestSize &&
        r->size != kSecondRequestSize) {
        LOGE("%s: request size %u is not supported.\n", kWho, unsigned(r->size));
        return false;
    }
    if (!frame_ok(&r->frame, kWho)) return false;
    if (r->numThreads - 1u > 7u) {
        LOGE("%s: numThreads is %u, but only 1 to 8 are supported.\n", kWho, unsigned(r->numThreads));
        return false;
    }
    if (!model_ok(r->model, kWho)) return false;
    if (color_matrix(*r) >= kMatrixCount) {
        LOGE("%s: colorMatrix is %u, but only 0 to %u are supported.\n", kWho, unsigned(color_matrix(*r)),
             unsigned(kMatrixCount - 1));
        return false;
    }
    if (luma_detail(*r) > 1) {
        LOGE("%s: lumaDetail is %u, but only 0 or 1 is supported.\n", kWho, unsigned(luma_detail(*r)));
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

struct Band {
    const Plan *plan;
    const cac_lateral_frame_t *frame;
    const Kernels *kernels;
    const WarpMatrix *matrix;
    int32_t index, j0, j1;
};

class BandRunner {
public:
    explicit BandRunner(const Band &b)
        : b_(b), p_(*b.plan), w_(b.plan->work[b.index]), f_(*b.frame), w2_(p_.d.w2) {}

    // The band's rows that other bands read too, before any band writes.
    void make_shared() const {
        for (int32_t r = b_.j0; r < b_.j1; ++r)
            if (p_.slot[r] >= 0) make(r);
    }

    void run() {
        int32_t next = b_.j0;
        for (int32_t j = b_.j0; j < b_.j1; ++j) {
            for (; next < b_.j1 && next <= j + p_.d.reach; ++next)
                if (p_.slot[next] < 0) make(next);
            if (p_.d.linear)
                linear_row(j);
            else
                full_row(j);
        }
    }

private:
    // 16R of chroma row r as it was before the call (with detail: its colour
    // difference); 16B follows it.
    int16_t *row(int32_t r) const {
        return p_.slot[r] >= 0 ? p_.shared + size_t(p_.slot[r]) * 2 * w2_
                               : w_.ring + size_t(r % p_.ringRows) * 2 * w2_;
    }
    // With detail: luma row y as it was before the call (rows 2r and 2r + 1
    // are kept with chroma row r).
    uint8_t *luma_before(int32_t y) const {
        const int32_t r = y / 2;
        uint8_t *pair = p_.slot[r] >= 0 ? p_.sharedLuma + size_t(p_.slot[r]) * 4 * w2_
                                              : w_.ringLuma + size_t(r % p_.ringRows) * 4 * w2_;
        return pair + size_t(y % 2) * 2 * w2_;
    }
    uint8_t *luma(int32_t row) const { return f_.pY + size_t(row) * f_.Y_stride; }
    uint8_t *chroma(int32_t row) const { return f_.pC + size_t(row) * f_.C_stride; }

    void make(int32_t r) const {
        int16_t *dst = row(r);
        const bool detail = p_.d.detail;
        b_.kernels->warp_rb(luma(2 * r), luma(2 * r + 1), chroma(r), w2_, int32_t(f_.chromaOrder), *b_.matrix,
                            detail ? 0 : 1, dst, dst + w2_);
        if (detail)
            for (int32_t y = 2 * r; y <= 2 * r + 1; ++y)
                std::memcpy(luma_before(y), luma(y), size_t(2 * w2_));
    }

    // Row j of the frame; the last luma row of an odd height moves with the
    // last chroma row.
    WarpTarget target(int32_t j) const {
        WarpTarget t;
        t.m = b_.matrix;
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

    void linear_row(int32_t j) const {
        int16_t *tmp[2] = {w_.tmpR, w_.tmpB}, *lum[2] = {w_.lumaR, w_.lumaB};
        const int32_t pad = p_.d.pad, lumaPad = 2 * pad, n = 2 * w2_;
        for (int c = 0; c < 2 && p_.d.detail; ++c) {
            const int32_t *tap = p_.ch[c].lumaTap + 5 * j;
            const uint8_t *rows[5];
            for (int k = 0; k < 5; ++k) rows[k] = luma_before(tap[k]);
            int16_t *v = lum[c] + lumaPad;
            b_.kernels->warp_luma_vertical(rows, p_.ch[c].lumaW + 5 * j, n, v);
            for (int32_t x = 1; x <= lumaPad; ++x) {
                v[-x] = v[0];
                v[n - 1 + x] = v[n - 1];
            }
        }
        for (int c = 0; c < 2; ++c) {
            const int32_t *tap = p_.ch[c].rowTap + 4 * j;
            int16_t *t = tmp[c] + pad;
            const size_t off = size_t(c) * w2_;
            b_.kernels->warp_vertical(row(tap[0]) + off, row(tap[1]) + off, row(tap[2]) + off,
                              row(tap[3]) + off, p_.ch[c].rowW + 4 * j, w2_, t);
            for (int32_t x = 1; x <= pad; ++x) {
                t[-x] = t[0];
                t[w2_ - 1 + x] = t[w2_ - 1];
            }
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
            b_.kernels->warp_row(a);
            return;
        }
        a.vR = lum[0] + lumaPad;
        a.vB = lum[1] + lumaPad;
        a.lR = {p_.ch[0].lumaBase, p_.ch[0].lumaColW};
        a.lB = {p_.ch[1].lumaBase, p_.ch[1].lumaColW};
        b_.kernels->warp_detail_row(a);
    }

    // Q6 source positions of row j from the grid of Q8 nodes: down between
    // two node rows, then across between two nodes, in steps of 1 / 8.
    void positions(int32_t j, const int32_t *nodes, int32_t *nodeRow, int32_t *x, int32_t *y) const {
        constexpr int32_t step = 1 << kGridShift;
        const int32_t gx = p_.d.gx, gy = j >> kGridShift, fy = j & (step - 1);
        const int32_t *top = nodes + 2 * size_t(gy) * gx, *bottom = top + 2 * size_t(gx);
        for (int32_t n = 0; n < 2 * gx; ++n) nodeRow[n] = (step - fy) * top[n] + fy * bottom[n];
        b_.kernels->warp_grid_row(nodeRow, w2_, x, y);
    }

    void full_row(int32_t j) const {
        const int32_t lo = j - p_.d.reach < 0 ? 0 : j - p_.d.reach;
        const int32_t hi = j + p_.d.reach > p_.d.h2 - 1 ? p_.d.h2 - 1 : j + p_.d.reach;
        const int16_t **winR = w_.win, **winB = w_.win + (2 * p_.d.reach + 1);
        for (int32_t r = lo; r <= hi; ++r) {
            winR[r - lo] = row(r);
            winB[r - lo] = row(r) + w2_;
        }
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
        a.out = target(j);
        b_.kernels->warp_full_row(a);
    }

    const Band &b_;
    const Plan &p_;
    const Work &w_;
    const cac_lateral_frame_t &f_;
    const int32_t w2_;
};

void *band_thread(void *arg) {
    BandRunner(*static_cast<const Band *>(arg)).run();
    return nullptr;
}

// Runs the bands, band 0 and any band whose thread cannot be started on the
// calling thread, after the rows they share.
void run_bands(const Plan &p, const cac_lateral_frame_t &f, const Kernels &kernels, const WarpMatrix &matrix) {
    const int32_t n = p.d.threads;
    Band bands[kMaxThreads];
    pthread_t threads[kMaxThreads];
    bool started[kMaxThreads] = {};
    for (int32_t t = 0; t < n; ++t)
        bands[t] = {&p, &f, &kernels, &matrix, t, int32_t(int64_t(t) * p.d.h2 / n),
                    int32_t(int64_t(t + 1) * p.d.h2 / n)};
    for (int32_t t = 0; t < n; ++t) BandRunner(bands[t]).make_shared();
    for (int32_t t = 1; t < n; ++t) {
        started[t] = pthread_create(&threads[t], nullptr, band_thread, &bands[t]) == 0;
        if (!started[t])
            LOGW("%s: thread %d could not be started, its rows run on the calling thread.\n", kWho,
                 int(t));
    }
    BandRunner(bands[0]).run();
    for (int32_t t = 1; t < n; ++t)
        if (!started[t]) BandRunner(bands[t]).run();
    for (int32_t t = 1; t < n; ++t)
        if (started[t]) pthread_join(threads[t], nullptr);
}

}  // namespace

int apply_with(const cac_lateral_request_t *request, const Kernels &kernels) {
    if (!check_request(request)) return 1;
    const cac_lateral_frame_t &f = request->frame;
    const cac_lateral_model_t &m = *request->model;
    if (f.width / 2 == 0 || f.height / 2 == 0 || moves_nothing(m, f.width, f.height)) return 0;

    const Dims d = dims_for(m, f.width, f.height, request->numThreads, luma_detail(*request) != 0);
    const size_t need = carve(d, nullptr, nullptr);
    uint8_t *base = static_cast<uint8_t *>(request->pScratch);
    void *owned = nullptr;
    if (base == nullptr) {
        owned = std::malloc(need);
        if (owned == nullptr) {
            LOGE("%s: scratch allocation of %zu bytes failed.\n", kWho, need);
            return 1;
        }
        base = static_cast<uint8_t *>(owned);
    }
    int rc = 1;
    Plan p;
    carve(d, base, &p);
    if (request->pScratch != nullptr && need > request->scratchBytes) {
        LOGE("%s: scratch of %zu bytes, %zu needed.\n", kWho, request->scratchBytes, need);
    } else if (!fill_tables(p, m, f.width, f.height)) {
        LOGE("%s: model tables exceed their reach.\n", kWho);
    } else {
        run_bands(p, f, kernels, warp_matrix_of(color_matrix(*request)));
        rc = 0;
    }
    std::free(owned);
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
    return cac::lateral::apply_with(request, cac::kernels());
}

}  // extern "C"
